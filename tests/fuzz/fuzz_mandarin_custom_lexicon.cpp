// The user's Mandarin lexicon file (one word per line, then pinyin or "@" Bopomofo tokens), read
// from a file of this process as the service reads it. A lexicon that loads is put into a front end
// over a small dictionary, which then says the lexicon's words and a fixed sentence.
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "FuzzScratchFolder.h"
#include "MandarinFuzzText.h"

#include <cstdint>
#include <filesystem>
#include <string>

using namespace DuzezorEduzu;

// Dropped syllables are logged as warnings, once or more per input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    AppLogger::setMinimumLevel(AppLogger::Level::fault);
    AppLogger::setMirrorsToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const harkener_fuzz::ScratchFolder folder("fuzz-mandarin-custom-lexicon");
    const auto path = folder.write("lexicon.txt", harkener_fuzz::inputText(data, size));
    std::optional<MandarinCustomLexicon> lexicon;
    try {
        lexicon = MandarinCustomLexicon::load(path);
    } catch (const KokoroAneError &) {
        return 0;
    }
    const std::string text = harkener_fuzz::mandarinKeysText(lexicon->entries, 24) + harkener_fuzz::mandarinBaseText();
    const MandarinG2P g2p(harkener_fuzz::mandarinSmallDict(), std::move(*lexicon));
    try {
        (void)g2p.phonemize(text);
    } catch (const KokoroAneError &) {
    }
    return 0;
}
