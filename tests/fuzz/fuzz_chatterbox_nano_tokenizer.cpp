// The Chatterbox Nano tokenizer files: vocab.json, merges.txt and added_tokens.json, and the byte-level
// BPE over them. Input: the three files and a text to encode, separated by NUL bytes. Files that cannot
// be used must fail with ChatterboxError or the JSON parser's own errors.
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.h"
#include "tests/fuzz/TtsFuzzFiles.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

using DuzezorEduzu::ChatterboxError;
using DuzezorEduzu::ChatterboxNanoTokenizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const tts_fuzz::ScratchFolder folder("fuzz-chatterbox-nano-tokenizer");
    const auto parts = tts_fuzz::nulSeparated(tts_fuzz::inputText(data, size), 4);
    const auto vocab = folder.write("vocab.json", parts[0]);
    const auto merges = folder.write("merges.txt", parts[1]);
    const auto added = folder.write("added_tokens.json", parts[2]);
    try {
        const ChatterboxNanoTokenizer tokenizer(vocab, merges, added);
        try {
            tokenizer.validate(DuzezorEduzu::ChatterboxConstants::textVocabSize);
        } catch (const ChatterboxError &) {
        }
        (void)tokenizer.encode(ChatterboxNanoTokenizer::puncNorm(parts[3].substr(0, 256)));
        (void)tokenizer.encode("Hello world! It's 2024 \xe2\x80\x94 caf\xc3\xa9<|endoftext|>");
    } catch (const ChatterboxError &) {
    } catch (const nlohmann::json::exception &error) {
        if (!tts_fuzz::fromJsonParser(error))
            throw;
    }
    return 0;
}
