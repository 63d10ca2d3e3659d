// A NeuTTS preset speaker's reference file (samples/<speaker>.json: codec codes and transcript), read as
// the synthesizer reads it and laid out into a prompt. A file that cannot be used must fail with the
// JSON library's errors (parse, type or a missing key); a usable one that is too long with PromptError.
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsPrompt.h"
#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"
#include "tests/fuzz/TtsFuzzFiles.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

using DuzezorEduzu::NeuTtsBpeTokenizer;
using DuzezorEduzu::NeuTtsPrompt;
using DuzezorEduzu::NeuTtsPromptError;

namespace {

const tts_fuzz::ScratchFolder &speakerFolder() {
    static const tts_fuzz::ScratchFolder folder("fuzz-neutts-speaker");
    return folder;
}

// Byte symbols, one merge, and the prompt's special tokens as added tokens.
const NeuTtsBpeTokenizer &speakerTokenizer() {
    static const NeuTtsBpeTokenizer tokenizer(speakerFolder().write("tokenizer.json", R"({
  "model": {"vocab": {"H": 0, "e": 1, "l": 2, "o": 3, "\u0120": 4, "t": 5, "h": 6, "r": 7, ".": 8, "He": 9},
            "merges": ["H e"]},
  "added_tokens": [
    {"id": 100, "content": "<|TEXT_PROMPT_START|>"}, {"id": 101, "content": "<|TEXT_PROMPT_END|>"},
    {"id": 102, "content": "<|SPEECH_GENERATION_START|>"}, {"id": 103, "content": "<|SPEECH_GENERATION_END|>"},
    {"id": 104, "content": "<|HAPPY|>"}, {"id": 200, "content": "<|speech_0|>"}
  ]
})"));
    return tokenizer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const auto &tokenizer = speakerTokenizer();
    const auto file = speakerFolder().write("samples/fuzz.json", tts_fuzz::inputText(data, size));
    try {
        const auto reference = NeuTtsPrompt::SpeakerReference::fromJsonText(DuzezorEduzu::readFileContents(file));
        // What was read writes back to the same reference.
        if (NeuTtsPrompt::SpeakerReference::fromJson(reference.toJson()) != reference)
            __builtin_trap();
        for (const std::string_view emotion : {"neutral", "happy"}) {
            try {
                const auto ids = NeuTtsPrompt::buildIds(tokenizer, "Hello there.", reference, emotion);
                (void)NeuTtsPrompt::extractCodes(tokenizer, ids);
            } catch (const NeuTtsPromptError &) {
            }
        }
    } catch (const nlohmann::json::exception &) {
    }
    return 0;
}
