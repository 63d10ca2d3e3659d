#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace DuzezorEduzu {
namespace {

auto sameChar = [](char a, char b) { return a == b; };

std::vector<char> charsOf(const std::string &text) {
    return {text.begin(), text.end()};
}

TEST(SequenceMatcherTest, LongestCommonSubsequence) {
    struct Case {
        std::string left, right;
        std::vector<SequenceMatch> expected;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}},
        // One of two equally long alignments: the walk back keeps the later left element.
        {"AB", "BA", {{1, 0, 1}}},
        {"aXbYc", "abZc", {{0, 0, 1}, {2, 1, 1}, {4, 3, 1}}},
        {"abc", "xyz", {}},
        {"", "abc", {}},
        {"abc", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(charsOf(c.left), charsOf(c.right), sameChar),
                  c.expected)
            << c.left << " / " << c.right;
}

TEST(SequenceMatcherTest, SuffixPrefixMatch) {
    struct Case {
        std::string previous, current;
        std::int64_t maxOverlap;
        std::optional<SequenceMatch> expected;
    };
    const std::vector<Case> cases = {
        {"xab", "aby", 12, SequenceMatch{1, 0, 2}},
        {"xb", "by", 12, std::nullopt}, // a one-element overlap never counts
        {"abab", "abab", 12, SequenceMatch{0, 0, 4}},
        {"abab", "abab", 3, SequenceMatch{2, 0, 2}}, // the cap rules out the whole list
        {"xab", "aby", 1, std::nullopt},
        {"xab", "aby", -5, std::nullopt},
        {"", "aby", 12, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(charsOf(c.previous), charsOf(c.current),
                                                         c.maxOverlap, sameChar),
                  c.expected)
            << c.previous << " / " << c.current << " max " << c.maxOverlap;
}

TEST(SequenceMatcherTest, BoundedSubstringMatch) {
    struct Case {
        std::string previous, current;
        std::int64_t maxSearchLength, boundarySearchFrames;
        std::optional<SequenceMatch> expected;
    };
    const std::vector<Case> cases = {
        // "qr" recurs at 0 and "pqr" at 3: longer runs win once position 3 is searched.
        {"pqr", "qrzpqr", 15, 4, SequenceMatch{0, 3, 3}},
        {"pqr", "qrzpqr", 15, 3, SequenceMatch{1, 0, 2}},
        {"pqr", "qrzpqr", 15, 0, std::nullopt},
        {"pqr", "qrzpqr", 15, -1, std::nullopt},
        {"pqr", "qrzpqr", 1, 4, std::nullopt},
        // Only the last maxSearchLength elements of previous are searched.
        {"abxyz", "abc", 3, 4, std::nullopt},
        {"abxyz", "abc", 5, 4, SequenceMatch{0, 0, 2}},
        {"a", "aa", 15, 4, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(charsOf(c.previous), charsOf(c.current),
                                                             c.maxSearchLength, c.boundarySearchFrames,
                                                             sameChar),
                  c.expected)
            << c.previous << " / " << c.current;
}

TEST(SequenceMatcherTest, PredicateGetsTheFirstSequenceFirst) {
    const std::vector<int> numbers{1, 2, 3};
    const std::vector<std::string> words{"2", "3", "4"};
    auto sameNumber = [](int number, const std::string &word) { return std::to_string(number) == word; };
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(numbers, words, 12, sameNumber),
              (SequenceMatch{1, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(numbers, words, sameNumber).size(), 2u);
}

// The overlap search of the recogniser as it stood before it used the matcher, kept as the reference
// the matcher-based search must agree with.
TokenPostProcessing::DeduplicationResult
referenceOverlapRemoval(const std::vector<int> &previous, const std::vector<int> &current, int maxOverlap,
                        const std::optional<std::vector<int>> &previousTimestamps,
                        const std::optional<std::vector<int>> &currentTimestamps, int frameTolerance,
                        const std::optional<std::set<int>> &punctuationTokens, int boundarySearchFrames) {
    if (previous.empty() || current.empty())
        return {current, 0};
    std::vector<int> rest = current;
    std::optional<std::vector<int>> restTimestamps = currentTimestamps;
    int skipped = 0;
    if (previous.back() == current.front() && punctuationTokens &&
        punctuationTokens->contains(current.front())) {
        rest.erase(rest.begin());
        if (restTimestamps && !restTimestamps->empty())
            restTimestamps->erase(restTimestamps->begin());
        skipped = 1;
    }
    auto frameOf = [](const std::optional<std::vector<int>> &frames, std::size_t count, std::size_t i) {
        return frames && frames->size() == count ? (*frames)[i] : -1;
    };
    auto runsMatch = [&](std::size_t leftStart, std::size_t rightStart, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            if (previous[leftStart + i] != rest[rightStart + i])
                return false;
            const int a = frameOf(previousTimestamps, previous.size(), leftStart + i);
            const int b = frameOf(restTimestamps, rest.size(), rightStart + i);
            if (a >= 0 && b >= 0 && std::llabs(static_cast<long long>(a) - b) > frameTolerance)
                return false;
        }
        return true;
    };
    const long long longest = std::min<long long>(
        {static_cast<long long>(previous.size()), static_cast<long long>(rest.size()), maxOverlap});
    for (long long length = longest; length >= 2; --length) {
        const auto l = static_cast<std::size_t>(length);
        if (runsMatch(previous.size() - l, 0, l))
            return {std::vector<int>(rest.begin() + static_cast<long>(l), rest.end()),
                    skipped + static_cast<int>(l)};
    }
    if (previous.size() >= 2 && rest.size() >= 2) {
        const std::size_t searchLength = std::min<std::size_t>(previous.size(), 15);
        for (std::size_t l = std::min(rest.size(), searchLength); l >= 2; --l)
            for (std::size_t j = previous.size() - searchLength; j + l <= previous.size(); ++j)
                for (std::size_t k = 0;
                     static_cast<long long>(k) < boundarySearchFrames && k + l <= rest.size(); ++k)
                    if (runsMatch(j, k, l))
                        return {std::vector<int>(rest.begin() + static_cast<long>(k + l), rest.end()),
                                skipped + static_cast<int>(k + l)};
    }
    return {rest, skipped};
}

TEST(SequenceMatcherTest, OverlapRemovalAgreesWithTheEarlierSearchOnGeneratedLists) {
    AppLogger logger("ASR");
    std::mt19937 generator(23);
    auto uniform = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(generator);
    };
    // A small alphabet and lists cut from one stream make overlaps and near repeats common.
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<int> stream(static_cast<std::size_t>(uniform(0, 40)));
        std::vector<int> frames(stream.size());
        int frame = 0;
        for (std::size_t i = 0; i < stream.size(); ++i) {
            stream[i] = uniform(0, 4);
            frame += uniform(0, 3);
            frames[i] = frame;
        }
        const auto cutA = static_cast<std::size_t>(uniform(0, static_cast<int>(stream.size())));
        const auto cutB = static_cast<std::size_t>(uniform(0, static_cast<int>(stream.size())));
        const std::size_t previousEnd = std::max(cutA, cutB), currentStart = std::min(cutA, cutB);
        const std::vector<int> previous(stream.begin(), stream.begin() + static_cast<long>(previousEnd));
        std::vector<int> current(stream.begin() + static_cast<long>(currentStart), stream.end());
        std::vector<int> previousFrames(frames.begin(), frames.begin() + static_cast<long>(previousEnd));
        std::vector<int> currentFrames(frames.begin() + static_cast<long>(currentStart), frames.end());
        if (uniform(0, 3) == 0 && !current.empty())
            current[static_cast<std::size_t>(uniform(0, static_cast<int>(current.size()) - 1))] =
                uniform(0, 4);
        for (int &f : currentFrames)
            f += uniform(-3, 3);
        if (uniform(0, 5) == 0 && !currentFrames.empty())
            currentFrames.pop_back(); // mismatched lengths: times are ignored

        const int timing = uniform(0, 3);
        const std::optional<std::vector<int>> previousTimes =
            timing & 1 ? std::optional(previousFrames) : std::nullopt;
        const std::optional<std::vector<int>> currentTimes =
            timing & 2 ? std::optional(currentFrames) : std::nullopt;
        const int maxOverlap = uniform(-1, 14);
        const int tolerance = uniform(0, 4);
        const std::optional<std::set<int>> punctuation =
            uniform(0, 1) ? std::optional(std::set<int>{0, 1}) : std::nullopt;
        const int boundary = uniform(-1, 22);

        const auto expected = referenceOverlapRemoval(previous, current, maxOverlap, previousTimes,
                                                      currentTimes, tolerance, punctuation, boundary);
        const auto actual = TokenPostProcessing::removeDuplicateTokenSequence(
            logger, previous, current, maxOverlap, previousTimes, currentTimes, tolerance, punctuation,
            boundary);
        ASSERT_EQ(actual.deduped, expected.deduped) << "trial " << trial;
        ASSERT_EQ(actual.removedCount, expected.removedCount) << "trial " << trial;
    }
}

} // namespace
} // namespace DuzezorEduzu
