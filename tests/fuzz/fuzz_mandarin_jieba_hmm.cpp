// The jieba HMM tables ("jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"): after a
// mode byte come 16 bytes of start scores, 64 of transitions and the emission records. An even mode
// byte cuts the records to whole ones so most inputs load; an odd one takes the next two bytes as
// the start file's length, so every size check is reached too. Tables that load segment a text of
// their own characters, alone and inside the Mandarin front end; hostile scores (NaN, infinities)
// included.
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"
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
    if (size < 1)
        return 0;
    const bool hostileSizes = data[0] & 1;
    std::span<const uint8_t> rest(data + 1, std::min<std::size_t>(size - 1, 64 * 1024));
    std::size_t startLength = 16;
    if (hostileSizes) {
        if (rest.size() < 2)
            return 0;
        startLength = rest[0] | (rest[1] & 0x1F) << 8;
        rest = rest.subspan(2);
    }
    startLength = std::min(startLength, rest.size());
    const auto start = rest.first(startLength);
    rest = rest.subspan(startLength);
    const auto trans = rest.first(std::min<std::size_t>(64, rest.size()));
    auto emit = rest.subspan(trans.size());
    if (!hostileSizes)
        emit = emit.first(emit.size() / 20 * 20);

    std::optional<MandarinJiebaHmm> hmm;
    try {
        hmm.emplace(MandarinJiebaHmmTables(start, trans, emit));
    } catch (const MandarinJiebaHmmTables::LoadError &) {
        return 0;
    }
    // The table's own characters in file order (twice, so runs longer than one word form), then the
    // sentence and the dictionary's characters.
    std::string text;
    for (std::size_t offset = 0; offset + 4 <= emit.size() && offset < 20 * 24; offset += 20) {
        const char32_t codePoint = emit[offset] | emit[offset + 1] << 8 | emit[offset + 2] << 16 |
                                   static_cast<char32_t>(emit[offset + 3]) << 24;
        if (codePoint < 0x110000 && (codePoint < 0xD800 || codePoint > 0xDFFF) && codePoint != 0)
            UnicodeUtf8::appendScalar(text, codePoint);
    }
    text += text + harkener_fuzz::mandarinBaseText() + "中国银行行长你好世界";
    volatile std::size_t sink = 0;
    for (const std::string &word : hmm->segment(text))
        sink = sink + word.size();
    const MandarinG2P g2p(harkener_fuzz::mandarinSmallDict(), std::move(hmm));
    try {
        (void)g2p.phonemize(text);
    } catch (const KokoroAneError &) {
    }
    return 0;
}
