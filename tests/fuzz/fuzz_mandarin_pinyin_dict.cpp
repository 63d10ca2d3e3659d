// The Mandarin pinyin dictionaries ("singles" and "phrases" record files): the first two bytes say
// where the singles file ends, the rest is the phrases file. Both go through the parsers the model
// store uses, and a dictionary that loads is laid out as the reading index and says its own words.
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "MandarinFuzzText.h"

#include <cstdint>
#include <span>
#include <string>

using namespace DuzezorEduzu;

// Dropped syllables are logged as warnings, once or more per input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    AppLogger::setMinimumLevel(AppLogger::Level::fault);
    AppLogger::setMirrorsToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::span<const uint8_t> files(data + 2, std::min<std::size_t>(size - 2, 64 * 1024));
    const std::size_t split = std::min<std::size_t>(data[0] | data[1] << 8, files.size());
    std::optional<MandarinPinyinDict> dict;
    try {
        auto singles = MandarinPinyinDict::parseSingles(files.first(split));
        auto phrases = MandarinPinyinDict::parsePhrases(files.subspan(split));
        dict.emplace(std::move(phrases), std::move(singles));
    } catch (const MandarinPinyinDict::LoadError &) {
        return 0;
    }
    std::string text = harkener_fuzz::mandarinBaseText() + harkener_fuzz::mandarinKeysText(dict->phrases(), 16);
    std::size_t taken = 0;
    for (const auto &[codePoint, readings] : dict->singles()) {
        if (++taken > 16)
            break;
        if (codePoint < 0x110000 && (codePoint < 0xD800 || codePoint > 0xDFFF))
            UnicodeUtf8::appendScalar(text, static_cast<char32_t>(codePoint));
    }
    const MandarinG2P g2p(std::move(*dict));
    try {
        (void)g2p.phonemize(text);
    } catch (const KokoroAneError &) {
    }
    return 0;
}
