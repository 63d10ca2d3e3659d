#pragma once
// A rescorer over the letter tokenizer and synthetic CTC matrices, for the driver, rescue and evidence
// tests: terms get their CTC token ids from the same tokenizer, and a matrix "hears" exactly the tokens a
// test puts in it.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu::rescoring_run {

inline constexpr int blank = 30; // letterBpeTokenizer has ids 0 to 29
inline constexpr double frameSeconds = 0.04;

// `seconds` of frames in which only the blank is likely.
inline CtcKeywordSpotter::LogProbMatrix silentMatrix(double seconds) {
    std::vector<float> row(blank + 1, -100.0f);
    row[blank] = 0.0f;
    return CtcKeywordSpotter::LogProbMatrix(static_cast<std::size_t>(seconds / frameSeconds + 0.5), row);
}

// The tokens heard one after another (each with log-probability `logProb`) on frames spread evenly from
// `from` to `to` seconds.
inline void hear(CtcKeywordSpotter::LogProbMatrix &matrix, double from, double to,
                 const std::vector<int> &tokens, float logProb = 0.0f) {
    const int first = static_cast<int>(from / frameSeconds + 0.5);
    const int last = static_cast<int>(to / frameSeconds + 0.5);
    const int count = static_cast<int>(tokens.size());
    for (int k = 0; k < count; ++k) {
        const int frame = count == 1 ? first : first + (last - first) * k / (count - 1);
        std::vector<float> &row = matrix[static_cast<std::size_t>(frame)];
        std::fill(row.begin(), row.end(), -100.0f);
        row[static_cast<std::size_t>(tokens[static_cast<std::size_t>(k)])] = logProb;
    }
}

struct TimedWord {
    std::string word;
    double start;
    double end;
};

// One "▁word" token per word.
inline std::vector<TokenTiming> tokensOf(const std::vector<TimedWord> &words) {
    std::vector<TokenTiming> tokens;
    for (const TimedWord &word : words)
        tokens.push_back({"\u2581" + word.word, 0, word.start, word.end, 1.0f});
    return tokens;
}

// The transcript's words, the i-th from 0.5 i + 0.05 s to 0.5 i + 0.45 s.
inline std::vector<TokenTiming> evenlyTimed(const std::string &transcript) {
    std::istringstream in(transcript);
    std::vector<TimedWord> words;
    for (std::string word; in >> word;) {
        const double start = 0.5 * static_cast<double>(words.size());
        words.push_back({word, start + 0.05, start + 0.45});
    }
    return tokensOf(words);
}

struct TermSpec {
    std::string text;
    std::optional<std::vector<std::string>> aliases = std::nullopt;
    std::optional<float> minSimilarity = std::nullopt;
};

inline VocabularyRescorer::Config configWithRescue(bool enabled, float single = 0.0f, float multi = 0.0f) {
    return {true, 3, 1, 2.0f, single, multi, enabled};
}

class RescoringRun {
public:
    RescoringRun() { test_support::writeBpeTokenizerJson(folder.path(), test_support::letterBpeTokenizer()); }

    std::vector<int> encode(const std::string &text) const {
        return CtcTokenizer::load(folder.path())->encode(text);
    }

    CustomVocabularyTerm term(const TermSpec &spec) const {
        return CustomVocabularyTerm(spec.text, std::nullopt, spec.aliases, std::nullopt, encode(spec.text),
                                    spec.minSimilarity);
    }

    VocabularyRescorer rescorer(const std::vector<TermSpec> &specs,
                                VocabularyRescorer::Config config = configWithRescue(false)) const {
        std::vector<CustomVocabularyTerm> terms;
        for (const TermSpec &spec : specs)
            terms.push_back(term(spec));
        return VocabularyRescorer::create(
            CtcKeywordSpotter(CtcModels{}, blank),
            CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.5f, 0.54f, 3), config, folder.path());
    }

    test_support::TempFolder folder{"rescoring"};
};

inline std::vector<std::string>
phrasesOf(const VocabularyRescorer::CandidateEvidenceOutput &output,
          std::optional<VocabularyRescorer::CandidateOrigin> origin = std::nullopt) {
    std::vector<std::string> phrases;
    for (const auto &candidate : output.candidates)
        if (!origin || candidate.origin == *origin)
            phrases.push_back(candidate.basePhrase);
    return phrases;
}

inline bool holdsPhrase(const std::vector<std::string> &phrases, const std::string &phrase) {
    return std::find(phrases.begin(), phrases.end(), phrase) != phrases.end();
}

} // namespace DuzezorEduzu::rescoring_run
