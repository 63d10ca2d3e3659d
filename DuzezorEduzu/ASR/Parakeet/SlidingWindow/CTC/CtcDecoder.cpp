#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"

#include <limits>
#include <string_view>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcScoreArray.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

constexpr std::string_view ctcWordBoundaryMarker = "\u2581";

// Emits a frame's best class unless it is the blank or repeats the previous frame's class.
struct CtcGreedyCollapse {
    explicit CtcGreedyCollapse(int blank) : blankId(blank) {}

    int blankId;
    int previous = -1;
    std::vector<int> emitted;

    void frame(int best) {
        if (best != blankId && best != previous)
            emitted.push_back(best);
        previous = best;
    }
};

} // namespace

std::string ctcGreedyDecode(std::span<const std::vector<float>> logProbs,
                            const CtcTokenVocabulary &vocabulary, int blankId) {
    CtcGreedyCollapse collapse(blankId);
    for (const std::vector<float> &row : logProbs) {
        if (row.empty())
            continue;
        std::size_t best = 0;
        for (std::size_t c = 1; c < row.size(); ++c)
            if (row[c] > row[best])
                best = c;
        collapse.frame(static_cast<int>(best));
    }
    return decodeCtcTokenIds(collapse.emitted, vocabulary);
}

std::string ctcGreedyDecode(const platform::coreml::MLMultiArray &logProbs,
                            const CtcTokenVocabulary &vocabulary, int blankId) {
    if (logProbs.shape().size() < 3)
        return {};
    const CtcScoreArray scores(logProbs, 1, 2);
    CtcGreedyCollapse collapse(blankId);
    for (int64_t t = 0; t < scores.frames(); ++t) {
        float bestScore = -std::numeric_limits<float>::infinity();
        int64_t best = 0;
        for (int64_t c = 0; c < scores.classes(); ++c) {
            const float score = scores(t, c);
            if (score > bestScore) {
                bestScore = score;
                best = c;
            }
        }
        collapse.frame(static_cast<int>(best));
    }
    return decodeCtcTokenIds(collapse.emitted, vocabulary);
}

std::string decodeCtcTokenIds(std::span<const int> tokenIds, const CtcTokenVocabulary &vocabulary) {
    std::string joined;
    for (int id : tokenIds)
        if (auto entry = vocabulary.find(id); entry != vocabulary.end())
            joined += entry->second;
    std::string text;
    text.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (std::string_view(joined).substr(i).starts_with(ctcWordBoundaryMarker)) {
            text += ' ';
            i += ctcWordBoundaryMarker.size();
        } else {
            text += joined[i++];
        }
    }
    return platform::text::UnicodeText::trimmedBlanks(text);
}

} // namespace DuzezorEduzu
