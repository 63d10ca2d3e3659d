// The lexicon caches of the Kokoro front ends: the first byte picks the French or Spanish cache
// (KokoroAneLexicon) or the English one (LexiconAssetCache), the rest is the file. A file that loads
// then goes through its front end with its own words as the text, so hostile keys and phoneme
// strings reach the rules that consume them.
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"
#include "DuzezorEduzu/TTS/Shared/TTSError.h"
#include "FuzzScratchFolder.h"

#include <cstdint>
#include <string>

using namespace DuzezorEduzu;

namespace {

const harkener_fuzz::ScratchFolder &lexiconScratch() {
    static const harkener_fuzz::ScratchFolder folder("fuzz-kokoro-lexicon");
    return folder;
}

// The first keys of a map joined by spaces, with a fixed phrase, as the text to say.
template <typename Map> std::string lexiconWordsText(const Map &map) {
    std::string text = "le chat, el perro; the cat's hat.";
    std::size_t taken = 0;
    for (const auto &entry : map) {
        if (++taken > 24)
            break;
        text += ' ';
        text += entry.first;
    }
    return text;
}

void fuzzFrenchOrSpanish(bool french, std::string_view file) {
    const auto path = lexiconScratch().write(french ? "fr_lexicon_cache.json" : "es_lexicon_cache.json", file);
    KokoroAneLexicon lexicon;
    try {
        lexicon = KokoroAneLexicon::load(path);
    } catch (const KokoroAneError &) {
        return;
    }
    std::string text = lexiconWordsText(lexicon.lower) + lexiconWordsText(lexicon.caseSensitive);
    for (const std::string &word : lexicon.hAspireWords)
        text += " " + word;
    if (french) {
        FrenchG2P g2p(std::move(lexicon),
                      [](const std::string &, std::stop_token) -> std::optional<std::string> { return "bɔ̃"; });
        (void)g2p.phonemize(text, {});
    } else {
        (void)SpanishG2P::phonemize(text, lexicon);
    }
}

void fuzzEnglish(std::string_view file) {
    lexiconScratch().write(std::string(LexiconAssetCache::fileName), file);
    LexiconAssetCache cache;
    try {
        cache.ensureLoaded(lexiconScratch().path(), {"k", "æ", "t", "h", "ˈ", "s", "ð", "ə", "ɪ", "z", " "});
    } catch (const TTSError &) {
        return;
    }
    const LexiconAssetCache::Lexicons lexicons = cache.lexicons();
    KokoroAneEnglishPhonemizer phonemizer;
    for (const auto &[word, symbols] : lexicons.word)
        phonemizer.wordToPhonemes.insertOrAssign(word, symbols);
    for (const auto &[word, symbols] : lexicons.caseSensitive)
        phonemizer.caseSensitiveWordToPhonemes.insertOrAssign(word, symbols);
    phonemizer.allowedPunctuation = CanonicalStringSet({".", ",", "'"});
    std::string text = lexiconWordsText(lexicons.word) + lexiconWordsText(lexicons.caseSensitive);
    try {
        (void)phonemizer.phonemize(text, [](const std::string &) -> std::optional<std::vector<std::string>> {
            return std::vector<std::string>{"ə"};
        });
    } catch (const KokoroAneError &) {
    }
}

} // namespace

// Load messages would go to the system log once per input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    AppLogger::setMinimumLevel(AppLogger::Level::fault);
    AppLogger::setMirrorsToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view file = harkener_fuzz::inputText(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        fuzzFrenchOrSpanish(true, file);
        break;
    case 1:
        fuzzFrenchOrSpanish(false, file);
        break;
    default:
        fuzzEnglish(file);
        break;
    }
    return 0;
}
