#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <array>
#include <cmath>
#include <mutex>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/WordBoundaryMarker.h"
#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

constexpr std::array<std::string_view, 4> candidateOriginNames{"wordCentric", "termCentricSingleWord",
                                                               "termCentricMultiWord", "spotterRescue"};
constexpr std::array<std::string_view, 4> legacyOutcomeNames{"applied", "rejectedByComparison",
                                                             "unavailableEvidence", "supersededByOverlap"};

template <typename Enum, std::size_t N>
std::optional<Enum> rescorerCaseNamed(const std::array<std::string_view, N> &names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw)
            return static_cast<Enum>(i);
    return std::nullopt;
}

} // namespace

const VocabularyRescorer::Config &VocabularyRescorer::Config::defaultConfig() {
    static std::once_flag once;
    static Config config;
    std::call_once(once, [] {
        namespace Constants = ContextBiasingConstants;
        config = Config{true,
                        Constants::defaultReferenceTokenCount,
                        Constants::defaultShortTermCbwTaperPivot(),
                        Constants::defaultShortTermCbwTaperExponent(),
                        Constants::defaultSpotterRescueMinSimilarity(),
                        Constants::defaultSpotterRescueMultiWordMinSimilarity(),
                        Constants::defaultSpotterRescueEnabled()};
    });
    return config;
}

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, int tokenCount) const {
    // The weight is added to a term's score: one that is not finite (given, or grown past the float
    // range) would decide every comparison by itself.
    const platform::sys::NumberCheck check("VocabularyRescorer");
    check.finite(baseCbw, "baseCbw");
    const float weight = [&] {
        if (!useAdaptiveThresholds)
            return baseCbw;
        const int64_t pivot = shortTermCbwTaperPivot;
        if (pivot >= 2 && tokenCount < pivot)
            return baseCbw * std::pow(static_cast<float>(std::max(tokenCount, 1)) / static_cast<float>(pivot),
                                      shortTermCbwTaperExponent);
        if (tokenCount > referenceTokenCount)
            return baseCbw * (1.0f + 0.3f * std::log2(static_cast<float>(tokenCount) /
                                                      static_cast<float>(referenceTokenCount)));
        return baseCbw;
    }();
    if (!std::isfinite(weight))
        check.refuse("baseCbw", platform::sys::numberText(baseCbw),
                     "one whose weight for " + std::to_string(tokenCount) + " tokens is finite");
    return weight;
}

std::string_view VocabularyRescorer::rawValue(CandidateOrigin origin) {
    return candidateOriginNames[static_cast<std::size_t>(origin)];
}

std::string_view VocabularyRescorer::rawValue(LegacyApplicationOutcome outcome) {
    return legacyOutcomeNames[static_cast<std::size_t>(outcome)];
}

std::optional<VocabularyRescorer::CandidateOrigin>
VocabularyRescorer::candidateOriginFromRawValue(std::string_view raw) {
    return rescorerCaseNamed<CandidateOrigin>(candidateOriginNames, raw);
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome>
VocabularyRescorer::legacyApplicationOutcomeFromRawValue(std::string_view raw) {
    return rescorerCaseNamed<LegacyApplicationOutcome>(legacyOutcomeNames, raw);
}

namespace {

// A reference count below 1 makes the growth of the boost infinite (0) or NaN (below 0), and a NaN
// exponent or floor turns every comparison it enters false: such a setting is refused here, once.
VocabularyRescorer::Config checkedConfig(const VocabularyRescorer::Config &config) {
    const platform::sys::NumberCheck check("VocabularyRescorer.Config");
    check.atLeast(config.referenceTokenCount, 1, "referenceTokenCount");
    // A negative exponent would give short terms a larger boost than long ones, up to infinity.
    check.nonNegative(config.shortTermCbwTaperExponent, "shortTermCbwTaperExponent");
    check.finite(config.spotterRescueMinSimilarity, "spotterRescueMinSimilarity");
    check.finite(config.spotterRescueMultiWordMinSimilarity, "spotterRescueMultiWordMinSimilarity");
    return config;
}

} // namespace

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config)
    : logger_("VocabularyRescorer"), spotter_(std::move(spotter)), vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)), config_(checkedConfig(config)) {}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path> &ctcModelDirectory) {
    checkedConfig(config); // before any file is read
    std::shared_ptr<const CtcTokenizer> tokenizer =
        ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

std::vector<VocabularyRescorer::WordTiming>
VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming> &tokenTimings) {
    struct WordInProgress {
        std::string text;
        double startTime;
        double endTime;
        int firstIndex;
        int endIndex;
        bool contiguous;
        bool gapPending = false; // a skipped token since the last token of the word
    };
    std::vector<WordTiming> words;
    std::optional<WordInProgress> current;
    auto finish = [&] {
        if (!current)
            return;
        std::string text = platform::text::UnicodeText::trimmedBlanks(current->text);
        if (!text.empty()) {
            std::optional<IndexRange> range;
            if (current->contiguous)
                range = IndexRange{current->firstIndex, current->endIndex};
            words.push_back({std::move(text), current->startTime, current->endTime, range});
        }
        current.reset();
    };
    for (std::size_t i = 0; i < tokenTimings.size(); ++i) {
        const TokenTiming &token = tokenTimings[i];
        const int index = static_cast<int>(i);
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") {
            // A gap only counts when the word goes on after it.
            if (current)
                current->gapPending = true;
            continue;
        }
        if (isWordBoundary(token.token)) {
            finish();
            current = WordInProgress{stripWordBoundaryPrefix(token.token),
                                     token.startTime,
                                     token.endTime,
                                     index,
                                     index + 1,
                                     true,
                                     false};
        } else if (current && !current->text.empty()) {
            current->text += token.token;
            current->contiguous = current->contiguous && !current->gapPending;
            current->gapPending = false;
            current->endTime = token.endTime;
            current->endIndex = index + 1;
        } else {
            finish();
            current =
                WordInProgress{token.token, token.startTime, token.endTime, index, index + 1, true, false};
        }
    }
    finish();
    return words;
}

} // namespace DuzezorEduzu
