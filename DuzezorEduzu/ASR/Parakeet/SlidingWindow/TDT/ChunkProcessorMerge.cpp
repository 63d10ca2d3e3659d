#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkPieceText.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace DuzezorEduzu {

// A token of an overlap window with its place in the full list and its times in seconds.
struct ChunkProcessor::IndexedToken {
    std::size_t index = 0;
    ChunkToken token;
    double start = 0;
    double end = 0;
};

namespace {

// Token times of the merge are computed exactly so, in double precision: a left list ending at frame
// 5 and a right list starting at frame 6 then count as overlapping.
constexpr double mergeFrameSeconds = 0.08;

double mergeStartSeconds(const ChunkToken &token) {
    return static_cast<double>(token.timestamp) * mergeFrameSeconds;
}

// One id, or two ids of one case-variant group.
bool sameMergeToken(std::int64_t a, std::int64_t b,
                    const std::optional<ChunkProcessor::CanonicalIdMap> &caseVariantCanonicalIds) {
    if (a == b)
        return true;
    if (!caseVariantCanonicalIds || caseVariantCanonicalIds->empty())
        return false;
    const auto ca = caseVariantCanonicalIds->find(a);
    const auto cb = caseVariantCanonicalIds->find(b);
    return ca != caseVariantCanonicalIds->end() && cb != caseVariantCanonicalIds->end() &&
           ca->second == cb->second;
}

bool isSpliceSafeToken(const ChunkProcessor::TokenIdSet &safeIds, const ChunkToken &token) {
    return safeIds.contains(token.token);
}

void appendChunkTokens(std::vector<ChunkToken> &to, const std::vector<ChunkToken> &from, std::size_t begin,
                       std::size_t end) {
    if (begin < end)
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
                  from.begin() + static_cast<std::ptrdiff_t>(end));
}

// The first index from `begin` whose token may start a cut, if any.
std::optional<std::size_t> firstSpliceSafe(const std::vector<ChunkToken> &tokens, std::size_t begin,
                                           const ChunkProcessor::TokenIdSet &safeIds) {
    for (std::size_t i = begin; i < tokens.size(); ++i)
        if (isSpliceSafeToken(safeIds, tokens[i]))
            return i;
    return std::nullopt;
}

} // namespace

std::optional<ChunkProcessor::TokenIdSet> ChunkProcessor::spliceSafeTokenIds(const Vocabulary &vocabulary) {
    if (vocabulary.empty())
        return std::nullopt;
    TokenIdSet ids;
    for (const auto &[id, piece] : vocabulary)
        if (!piece.empty() &&
            (ChunkPieceText::startsWord(piece) || ChunkPieceText::isPunctuationOrSymbolOnly(piece)))
            ids.insert(id);
    return ids;
}

std::optional<ChunkProcessor::CanonicalIdMap>
ChunkProcessor::caseVariantCanonicalIds(const Vocabulary &vocabulary) {
    if (vocabulary.empty())
        return std::nullopt;
    // Keys are composed so that canonically equivalent pieces fall in one group.
    std::map<std::string, std::vector<std::int64_t>> groups;
    for (const auto &[id, piece] : vocabulary)
        groups[ChunkPieceText::composed(ChunkPieceText::lowercased(piece))].push_back(id);

    CanonicalIdMap canonical;
    for (auto &[key, ids] : groups) {
        if (ids.size() < 2)
            continue;
        std::sort(ids.begin(), ids.end());
        const auto alreadyLower = std::find_if(ids.begin(), ids.end(), [&](std::int64_t id) {
            return ChunkPieceText::composed(vocabulary.at(static_cast<int>(id))) == key;
        });
        const std::int64_t chosen = alreadyLower != ids.end() ? *alreadyLower : ids.front();
        for (std::int64_t id : ids)
            canonical[id] = chosen;
    }
    if (canonical.empty())
        return std::nullopt;
    return canonical;
}

std::vector<ChunkToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<ChunkToken> tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i)
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    return tokens;
}

std::vector<ChunkToken>
ChunkProcessor::mergeChunks(std::vector<ChunkToken> left, const std::vector<ChunkToken> &right,
                            const std::optional<TokenIdSet> &spliceSafeTokenIds,
                            const std::optional<CanonicalIdMap> &caseVariantCanonicalIds) const {
    if (left.empty())
        return right;
    if (right.empty())
        return left;

    const double leftEnd = mergeStartSeconds(left.back()) + mergeFrameSeconds;
    const double rightStart = mergeStartSeconds(right.front());
    if (leftEnd <= rightStart) {
        // The seam's word heard by both chunks, by the right one a frame later: kept once.
        const bool heardTwice =
            right.front().timestamp - left.back().timestamp == 1 &&
            sameMergeToken(left.back().token, right.front().token, caseVariantCanonicalIds);
        appendChunkTokens(left, right, heardTwice ? 1 : 0, right.size());
        return left;
    }

    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double start = mergeStartSeconds(left[i]);
        const double end = start + mergeFrameSeconds;
        if (end > rightStart - overlapSeconds)
            overlapLeft.push_back({i, left[i], start, end});
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t j = 0; j < right.size(); ++j) {
        const double start = mergeStartSeconds(right[j]);
        if (start < leftEnd + overlapSeconds)
            overlapRight.push_back({j, right[j], start, start + mergeFrameSeconds});
    }

    // Even a one-token window is matched: a word the right chunk places a frame earlier than the left
    // would otherwise fall on the wrong side of the time cut in both lists.
    if (!overlapLeft.empty() && !overlapRight.empty()) {
        const double tolerance = overlapSeconds / 2;
        auto tokensMatch = [&](const IndexedToken &a, const IndexedToken &b) {
            return sameMergeToken(a.token.token, b.token.token, caseVariantCanonicalIds) &&
                   std::abs(a.start - b.start) < tolerance;
        };

        // The longest run of consecutive matches. Among equal lengths the run whose pairs lie closest in
        // time wins: a word said twice within the tolerance must pair each copy with its own, or one of
        // them is lost. Equally close runs leave it to the first found.
        std::size_t bestLeft = 0, bestRight = 0, bestLength = 0;
        std::int64_t bestDistance = 0;
        for (std::size_t i = 0; i < overlapLeft.size(); ++i)
            for (std::size_t j = 0; j < overlapRight.size(); ++j) {
                std::size_t length = 0;
                std::int64_t distance = 0;
                while (i + length < overlapLeft.size() && j + length < overlapRight.size() &&
                       tokensMatch(overlapLeft[i + length], overlapRight[j + length])) {
                    distance += std::abs(overlapLeft[i + length].token.timestamp -
                                         overlapRight[j + length].token.timestamp);
                    ++length;
                }
                if (length > bestLength || (length > 0 && length == bestLength && distance < bestDistance)) {
                    bestLeft = i;
                    bestRight = j;
                    bestLength = length;
                    bestDistance = distance;
                }
            }

        std::vector<SequenceMatch> matches;
        if (bestLength > 0 && bestLength >= overlapLeft.size() / 2) {
            for (std::size_t t = 0; t < bestLength; ++t)
                matches.push_back(
                    {static_cast<std::int64_t>(bestLeft + t), static_cast<std::int64_t>(bestRight + t), 1});
        } else {
            matches = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, tokensMatch);
        }
        if (!matches.empty())
            return mergeUsingMatches(matches, overlapLeft, overlapRight, std::move(left), right,
                                     spliceSafeTokenIds);
    }

    // Time cut at the middle of the overlap, each side moved on to a word start when the ids are known.
    const double cut = (leftEnd + rightStart) / 2;
    auto firstAtOrAfterCut = [cut](const std::vector<ChunkToken> &tokens) {
        const auto found = std::find_if(tokens.begin(), tokens.end(), [cut](const ChunkToken &token) {
            return mergeStartSeconds(token) >= cut;
        });
        return static_cast<std::size_t>(found - tokens.begin());
    };
    std::size_t keepLeft = firstAtOrAfterCut(left);
    std::size_t rightFrom = firstAtOrAfterCut(right);
    if (spliceSafeTokenIds) {
        if (keepLeft > 0 && keepLeft < left.size())
            keepLeft = firstSpliceSafe(left, keepLeft, *spliceSafeTokenIds).value_or(left.size());
        if (rightFrom < right.size())
            rightFrom = firstSpliceSafe(right, rightFrom, *spliceSafeTokenIds).value_or(rightFrom);
    }
    // Two lists that disagree on every word may put all of the left after the cut and all of the right
    // before it; the list merged so far is kept rather than nothing.
    if (keepLeft == 0 && rightFrom == right.size())
        return left;
    left.resize(keepLeft);
    appendChunkTokens(left, right, rightFrom, right.size());
    return left;
}

std::vector<ChunkToken> ChunkProcessor::mergeUsingMatches(
    const std::vector<SequenceMatch> &matches, const std::vector<IndexedToken> &overlapLeft,
    const std::vector<IndexedToken> &overlapRight, std::vector<ChunkToken> left,
    const std::vector<ChunkToken> &right, const std::optional<TokenIdSet> &spliceSafeTokenIds) const {
    auto leftIndex = [&](const SequenceMatch &match) {
        return overlapLeft[static_cast<std::size_t>(match.leftStartIndex)].index;
    };
    auto rightIndex = [&](const SequenceMatch &match) {
        return overlapRight[static_cast<std::size_t>(match.rightStartIndex)].index;
    };

    // Matched tokens come from the left list; between two matches the longer unmatched side wins,
    // the left one on equal lengths.
    std::vector<ChunkToken> matched;
    for (std::size_t p = 0; p < matches.size(); ++p) {
        matched.push_back(left[leftIndex(matches[p])]);
        if (p + 1 == matches.size())
            break;
        const std::size_t leftGapBegin = leftIndex(matches[p]) + 1, leftGapEnd = leftIndex(matches[p + 1]);
        const std::size_t rightGapBegin = rightIndex(matches[p]) + 1,
                          rightGapEnd = rightIndex(matches[p + 1]);
        const std::size_t leftGap = leftGapEnd > leftGapBegin ? leftGapEnd - leftGapBegin : 0;
        const std::size_t rightGap = rightGapEnd > rightGapBegin ? rightGapEnd - rightGapBegin : 0;
        if (rightGap > leftGap)
            appendChunkTokens(matched, right, rightGapBegin, rightGapEnd);
        else
            appendChunkTokens(matched, left, leftGapBegin, leftGapEnd);
    }

    const std::size_t lastLeft = leftIndex(matches.back());
    const std::size_t lastRight = rightIndex(matches.back());
    const std::size_t tailStart = lastRight + 1;
    const bool tailContinuesWord = tailStart < right.size() && spliceSafeTokenIds &&
                                   !isSpliceSafeToken(*spliceSafeTokenIds, right[tailStart]);
    // The rest of the left chunk's last word, kept for the fallback below.
    std::vector<ChunkToken> leftWordRest;
    if (tailContinuesWord)
        for (std::size_t i = lastLeft + 1;
             i < left.size() && !isSpliceSafeToken(*spliceSafeTokenIds, left[i]); ++i)
            leftWordRest.push_back(left[i]);

    const std::size_t leftCount = left.size();
    std::vector<ChunkToken> merged = std::move(left);
    merged.resize(leftIndex(matches.front()));
    merged.insert(merged.end(), matched.begin(), matched.end());
    if (tailStart >= right.size())
        return merged;
    if (!tailContinuesWord) {
        appendChunkTokens(merged, right, tailStart, right.size());
        return merged;
    }

    // The word that straddles the seam is taken whole from the right chunk.
    const TokenIdSet &safeIds = *spliceSafeTokenIds;
    if (const auto wordStart = wordInitialIndex(right, lastRight, safeIds);
        wordStart && popSeamWord(merged, safeIds)) {
        appendChunkTokens(merged, right, *wordStart, right.size());
        return merged;
    }
    // A left chunk that ends at the last match holds nothing of the word past it: the rest comes
    // from the right chunk, which alone heard it.
    if (lastLeft + 1 == leftCount) {
        appendChunkTokens(merged, right, tailStart, right.size());
        return merged;
    }
    // Otherwise the left chunk finishes the word and the right chunk goes on from its next word.
    merged.insert(merged.end(), leftWordRest.begin(), leftWordRest.end());
    appendChunkTokens(merged, right, firstSpliceSafe(right, tailStart, safeIds).value_or(tailStart),
                      right.size());
    return merged;
}

std::optional<std::size_t> ChunkProcessor::wordInitialIndex(const std::vector<ChunkToken> &in,
                                                            std::size_t endingAt, const TokenIdSet &safeIds) {
    for (std::size_t i = std::min(endingAt + 1, in.size()); i-- > 0;)
        if (isSpliceSafeToken(safeIds, in[i]))
            return i;
    return std::nullopt;
}

bool ChunkProcessor::popSeamWord(std::vector<ChunkToken> &from, const TokenIdSet &safeIds) {
    for (std::size_t i = from.size(); i-- > 0;)
        if (isSpliceSafeToken(safeIds, from[i])) {
            from.resize(i);
            return true;
        }
    return false;
}

} // namespace DuzezorEduzu
