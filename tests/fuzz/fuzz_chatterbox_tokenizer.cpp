// The multilingual Chatterbox tokenizer JSON (vocabulary, added tokens, merges) and its grapheme BPE.
// Input: the file, then after a NUL byte a text to encode. A file that cannot be used must fail with
// ChatterboxError or the JSON parser's own errors.
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"
#include "tests/fuzz/TtsFuzzFiles.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

using DuzezorEduzu::ChatterboxError;
using DuzezorEduzu::ChatterboxTokenizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const tts_fuzz::ScratchFolder folder("fuzz-chatterbox-tokenizer");
    const auto parts = tts_fuzz::nulSeparated(tts_fuzz::inputText(data, size), 2);
    const auto file = folder.write("tokenizer.json", parts[0]);
    try {
        const ChatterboxTokenizer tokenizer(file);
        try {
            tokenizer.validate(DuzezorEduzu::ChatterboxConstants::textVocabSize);
        } catch (const ChatterboxError &) {
        }
        const std::string text = ChatterboxTokenizer::puncNorm(parts[1].substr(0, 256));
        (void)tokenizer.encode(text, "en");
        (void)tokenizer.encode("Hello [SPACE] world [UNK]", parts[1].substr(0, 8));
    } catch (const ChatterboxError &) {
    } catch (const nlohmann::json::exception &error) {
        if (!tts_fuzz::fromJsonParser(error))
            throw;
    }
    return 0;
}
