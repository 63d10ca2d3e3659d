// The LuxTTS model folder's tokens.txt ("token<TAB>id" per line) and the phoneme lookups over it. A
// file that cannot be used must fail with LuxTtsError only.
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"
#include "tests/fuzz/TtsFuzzFiles.h"

#include <cstdint>
#include <string>
#include <vector>

using DuzezorEduzu::LuxTtsError;
using DuzezorEduzu::LuxTtsTokenizer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const tts_fuzz::ScratchFolder folder("fuzz-luxtts-tokens");
    const std::string_view text = tts_fuzz::inputText(data, size);
    const auto file = folder.write("tokens.txt", text);
    try {
        const LuxTtsTokenizer tokenizer(file);
        if (tokenizer.tokenToId().at("_") != tokenizer.padId())
            __builtin_trap();
        (void)tokenizer.tokenIds("h\u0259l\u02C8o\u028A w\u02C8\u025C\u02D0ld_");
        (void)tokenizer.tokenIds(text.substr(0, 256));
        (void)tokenizer.tokenIds(std::vector<std::string>{"_", "a", std::string(text.substr(0, 4))});
    } catch (const LuxTtsError &) {
    }
    return 0;
}
