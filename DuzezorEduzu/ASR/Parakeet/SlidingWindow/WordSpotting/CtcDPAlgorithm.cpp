#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcDPAlgorithm.h"

#include <algorithm>
#include <utility>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"

namespace DuzezorEduzu::CtcDPAlgorithm {

namespace {

// Below half of NEG a predecessor counts as unreachable, so emissions never overflow it.
constexpr float dpUnreachableCutoff = NEG / 2.0f;

struct ExpandedSymbol {
    enum class Kind { token, blank, wildcard };
    Kind kind;
    int tokenId = 0;
};

// blank, x1, blank, x2, ..., xN, blank
std::vector<ExpandedSymbol> buildExpandedSequence(std::span<const int> keywordTokens) {
    std::vector<ExpandedSymbol> sequence;
    sequence.reserve(2 * keywordTokens.size() + 1);
    sequence.push_back({ExpandedSymbol::Kind::blank});
    for (int token : keywordTokens) {
        if (token == ContextBiasingConstants::wildcardTokenId)
            sequence.push_back({ExpandedSymbol::Kind::wildcard});
        else
            sequence.push_back({ExpandedSymbol::Kind::token, token});
        sequence.push_back({ExpandedSymbol::Kind::blank});
    }
    return sequence;
}

bool dpSkipAllowed(const std::vector<ExpandedSymbol> &sequence, std::size_t s) {
    if (s < 2)
        return false;
    const ExpandedSymbol &here = sequence[s];
    const ExpandedSymbol &before = sequence[s - 2];
    if (here.kind == ExpandedSymbol::Kind::token)
        return before.kind == ExpandedSymbol::Kind::wildcard ||
               (before.kind == ExpandedSymbol::Kind::token && before.tokenId != here.tokenId);
    if (here.kind == ExpandedSymbol::Kind::wildcard)
        return before.kind != ExpandedSymbol::Kind::wildcard;
    return false;
}

float dpEmission(const ExpandedSymbol &symbol, const std::vector<float> &row, int blankId) {
    switch (symbol.kind) {
    case ExpandedSymbol::Kind::blank:
        return blankId >= 0 && static_cast<std::size_t>(blankId) < row.size() ? row[blankId] : 0.0f;
    case ExpandedSymbol::Kind::wildcard:
        return 0.0f;
    case ExpandedSymbol::Kind::token:
        return symbol.tokenId >= 0 && static_cast<std::size_t>(symbol.tokenId) < row.size()
                   ? row[symbol.tokenId]
                   : NEG;
    }
    return NEG;
}

} // namespace

std::size_t nonWildcardCount(std::span<const int> keywordTokens) {
    return static_cast<std::size_t>(std::count_if(keywordTokens.begin(), keywordTokens.end(), [](int token) {
        return token != ContextBiasingConstants::wildcardTokenId;
    }));
}

DPTables fillDPTable(std::span<const std::vector<float>> logProbs, std::span<const int> keywordTokens,
                     int blankId) {
    const std::size_t frames = logProbs.size();
    const std::size_t keywordLength = keywordTokens.size();
    DPTables result{Table<float>(frames + 1, keywordLength + 1, NEG),
                    Table<int>(frames + 1, keywordLength + 1, 0),
                    Table<int>(frames + 1, keywordLength + 1, 0)};
    for (std::size_t j = 0; j <= frames; ++j)
        result.dp(j, 0) = 0.0f;
    if (keywordLength == 0)
        return result;

    const std::vector<ExpandedSymbol> sequence = buildExpandedSequence(keywordTokens);
    const std::size_t states = sequence.size();
    Table<float> alpha(frames + 1, states, NEG);
    Table<int> start(frames + 1, states, 0);
    Table<int> lastEmission(frames + 1, states, 0);
    std::vector<bool> skipAllowed(states);
    for (std::size_t s = 0; s < states; ++s)
        skipAllowed[s] = dpSkipAllowed(sequence, s);
    for (std::size_t j = 0; j <= frames; ++j) {
        alpha(j, 0) = 0.0f;
        start(j, 0) = static_cast<int>(j);
    }

    enum class Move { stay, advance, skip };
    for (std::size_t j = 1; j <= frames; ++j) {
        const int t = static_cast<int>(j - 1);
        const std::vector<float> &row = logProbs[j - 1];
        for (std::size_t s = 1; s < states; ++s) {
            const float emission = dpEmission(sequence[s], row, blankId);
            const float stay = alpha(j - 1, s);
            const float advance = alpha(j - 1, s - 1);
            const float skip = skipAllowed[s] ? alpha(j - 1, s - 2) : NEG;
            Move move;
            float best;
            if (stay >= advance && stay >= skip) {
                move = Move::stay;
                best = stay;
            } else if (skip > advance) {
                move = Move::skip;
                best = skip;
            } else {
                move = Move::advance;
                best = advance;
            }
            if (best <= dpUnreachableCutoff) {
                alpha(j, s) = NEG;
                continue;
            }
            alpha(j, s) = emission + best;
            const std::size_t from = move == Move::stay ? s : move == Move::advance ? s - 1 : s - 2;
            start(j, s) = move == Move::advance && from == 0 ? t : start(j - 1, from);
            lastEmission(j, s) = sequence[s].kind == ExpandedSymbol::Kind::blank ? lastEmission(j - 1, from)
                                                                                 : static_cast<int>(j);
        }
    }

    for (std::size_t j = 0; j <= frames; ++j)
        for (std::size_t i = 1; i <= keywordLength; ++i) {
            const std::size_t symbolState = 2 * i - 1;
            const std::size_t blankState = 2 * i;
            const std::size_t winner =
                alpha(j, blankState) > alpha(j, symbolState) ? blankState : symbolState;
            result.dp(j, i) = alpha(j, winner);
            result.backtrack(j, i) = start(j, winner);
            result.lastMatch(j, i) = lastEmission(j, winner);
        }
    return result;
}

std::vector<Detection> mergeOverlaps(std::vector<Detection> detections) {
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection &a, const Detection &b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const Detection &detection : detections) {
        if (!merged.empty() && detection.startFrame <= merged.back().endFrame) {
            Detection &last = merged.back();
            if (detection.score > last.score)
                last.startFrame = detection.startFrame;
            last.score = std::max(last.score, detection.score);
            last.endFrame = std::max(last.endFrame, detection.endFrame);
        } else {
            merged.push_back(detection);
        }
    }
    return merged;
}

std::vector<Detection> ctcWordSpotMultiple(std::span<const std::vector<float>> logProbs,
                                           std::span<const int> keywordTokens, float minScore,
                                           bool mergeOverlap, int blankId) {
    const std::size_t frames = logProbs.size();
    const std::size_t keywordLength = keywordTokens.size();
    // A keyword longer than the matrix can end nowhere: refused before the tables are filled, so a long
    // term costs nothing against a short stretch of audio.
    if (frames == 0 || keywordLength == 0 || frames < keywordLength)
        return {};
    const DPTables tables = fillDPTable(logProbs, keywordTokens, blankId);
    const std::size_t counted = nonWildcardCount(keywordTokens);
    const float divisor = counted == 0 ? 1.0f : static_cast<float>(counted);

    const std::size_t n = keywordLength;
    auto normalised = [&](std::size_t row) { return tables.dp(row, n) / divisor; };
    auto detectionAt = [&](std::size_t row) {
        return Detection{normalised(row), tables.backtrack(row, n), tables.lastMatch(row, n)};
    };
    std::vector<Detection> detections;
    for (std::size_t r = n; r <= frames; ++r) {
        const float here = normalised(r);
        const float previous = r > n ? normalised(r - 1) : NEG;
        const float next = r < frames ? normalised(r + 1) : NEG;
        if (previous <= here && next < here && here >= minScore)
            detections.push_back(detectionAt(r));
    }
    if (detections.empty()) {
        std::size_t bestRow = n;
        for (std::size_t r = n + 1; r <= frames; ++r)
            if (normalised(r) > normalised(bestRow))
                bestRow = r;
        if (normalised(bestRow) >= minScore)
            detections.push_back(detectionAt(bestRow));
    }
    if (!mergeOverlap)
        return detections;

    return mergeOverlaps(std::move(detections));
}

} // namespace DuzezorEduzu::CtcDPAlgorithm
