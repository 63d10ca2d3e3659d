#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The French front end of the Kokoro engine: the French rules over a lexicon, with a slow fallback
// for the words the lexicon lacks, asked once per distinct word and remembered for the object's life.
//
// One call at a time, except while a call waits for the fallback: the lock is held for the rule
// passes and for each cache update and released around each fallback call, so another call may run
// meanwhile and read or extend the cache.
class FrenchG2P {
public:
    // One word to raw phonemes (nothing when it cannot say it); may throw, and may block until the
    // calling request's stop.
    using Fallback = std::function<std::optional<std::string>(const std::string &word, std::stop_token stop)>;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);

    // The text (already in spoken form) as phonemes. Throws only what the fallback throws; answers
    // stored before the failure stay cached. `stop` is the calling request's, handed to the fallback.
    std::string phonemize(std::string_view text, std::stop_token stop);

private:
    bool isLexiconEntry(std::string_view word) const;

    const KokoroAneLexicon lexicon_;
    const Fallback fallback_;
    CanonicalStringMap<std::string> fallbackCache_; // "" for a word the fallback could not say
    std::mutex mutex_;
};

} // namespace DuzezorEduzu
