// The NeuTTS tokenizer.json (vocabulary, merges, added tokens, a Split pre-tokenizer's pattern) and the
// byte-level BPE and prompt layout over it. Input: the file, then after a NUL byte a text to encode.
// A file that cannot be used must fail with the tokenizer's own error, the JSON parser's own errors or,
// for a split pattern that does not compile, std::invalid_argument; a text the split pattern cannot cut
// within its step limit fails with std::length_error; prompts may fail with PromptError.
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsPrompt.h"
#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"
#include "tests/fuzz/TtsFuzzFiles.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

using DuzezorEduzu::NeuTtsBpeTokenizer;
using DuzezorEduzu::NeuTtsPrompt;
using DuzezorEduzu::NeuTtsPromptError;
using DuzezorEduzu::NeuTtsTokenizerError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const tts_fuzz::ScratchFolder folder("fuzz-neutts-tokenizer");
    const auto parts = tts_fuzz::nulSeparated(tts_fuzz::inputText(data, size), 2);
    const auto file = folder.write("tokenizer.json", parts[0]);
    try {
        const NeuTtsBpeTokenizer tokenizer(file);
        const std::string text(parts[1].substr(0, 256));
        for (const int64_t id : tokenizer.encode(text))
            if (id >= tokenizer.idCount())
                __builtin_trap();
        const NeuTtsPrompt::SpeakerReference reference{{0, 1, 65535}, "Hello there."};
        for (const std::string_view emotion : {"neutral", "happy"}) {
            try {
                const auto ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
                (void)NeuTtsPrompt::extractCodes(tokenizer, ids);
            } catch (const NeuTtsPromptError &) {
            }
        }
    } catch (const NeuTtsTokenizerError &) {
    } catch (const nlohmann::json::exception &error) {
        if (!tts_fuzz::fromJsonParser(error))
            throw;
    } catch (const std::invalid_argument &) {
    } catch (const std::length_error &) {
    }
    return 0;
}
