#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"

#include <utility>
#include <vector>

namespace DuzezorEduzu {

namespace FrenchG2PDetail {

// Only plain words go to the fallback: a miss with an apostrophe, a hyphen or anything else that is
// no letter is split by the rules, and its parts are asked for on their own.
bool onlyLetters(std::string_view word) {
    bool letters = !word.empty();
    UnicodeUtf8::forEachCharacter(
        word, [&](std::string_view character) { letters = letters && UnicodeUtf8::isLetter(character); });
    return letters;
}

} // namespace FrenchG2PDetail

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

bool FrenchG2P::isLexiconEntry(std::string_view word) const {
    return lexicon_.caseSensitive.contains(word) || lexicon_.lower.contains(UnicodeUtf8::lowercased(word));
}

std::string FrenchG2P::phonemize(std::string_view text, std::stop_token stop) {
    const FrenchPhonology::IsLexiconEntry isEntry = [this](std::string_view word) {
        return isLexiconEntry(word);
    };
    // Tokens depend on the text alone; the lock guards the cache the passes read.
    const std::vector<FrenchPhonology::Token> tokens = FrenchPhonology::normalizedTokens(text);
    std::unique_lock lock(mutex_);

    // Pass 1: which words neither the citation forms nor the lexicon can say. The answers are kept:
    // pass 2 asks for the same words in the same order (only plain words gain fallback answers, and
    // plain words are never split further), so it replays them instead of searching the lexicon again.
    struct Asked {
        std::string word;
        std::optional<FrenchPhonology::Pronunciation> found;
    };
    std::vector<Asked> asked;
    asked.reserve(tokens.size());
    FrenchPhonology::phonemizeTokens(tokens, isEntry, [&](std::string_view word) {
        asked.push_back({std::string(word), FrenchPhonology::lookup(word, lexicon_)});
        return asked.back().found;
    });

    // The fallback, one word at a time and without the lock: a call waiting here must not hold up
    // the others. Each answer goes into the cache in one step.
    for (const Asked &miss : asked) {
        const std::string &word = miss.word;
        if (miss.found || fallbackCache_.contains(word) || !FrenchG2PDetail::onlyLetters(word))
            continue;
        lock.unlock();
        std::optional<std::string> answer = fallback_(word, stop);
        lock.lock();
        fallbackCache_.insertOrAssign(word, answer.value_or(std::string()));
    }

    // Pass 2: the same rules with the cached answers as raw pronunciations. A word out of step with
    // pass 1 is simply looked up afresh.
    std::size_t replayed = 0;
    return FrenchPhonology::phonemizeTokens(tokens, isEntry, [&](std::string_view word) {
        std::optional<FrenchPhonology::Pronunciation> found;
        if (replayed < asked.size() && asked[replayed].word == word)
            found = std::move(asked[replayed++].found);
        else
            found = FrenchPhonology::lookup(word, lexicon_);
        if (found)
            return found;
        const std::string *cached = fallbackCache_.find(word);
        if (cached && !cached->empty())
            return std::optional(FrenchPhonology::Pronunciation::raw(*cached));
        return std::optional<FrenchPhonology::Pronunciation>();
    });
}

} // namespace DuzezorEduzu
