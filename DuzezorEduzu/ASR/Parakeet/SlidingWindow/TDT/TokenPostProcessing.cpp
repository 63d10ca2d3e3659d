#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <numeric>

namespace DuzezorEduzu::TokenPostProcessing {

namespace {

// UTF-8 forms of the horizontal whitespace trimmed off text: the tab and the Unicode space separators.
constexpr std::array<std::string_view, 18> horizontalSpaces{"\t",           " ",
                                                            "\xC2\xA0",     "\xE1\x9A\x80",
                                                            "\xE2\x80\x80", "\xE2\x80\x81",
                                                            "\xE2\x80\x82", "\xE2\x80\x83",
                                                            "\xE2\x80\x84", "\xE2\x80\x85",
                                                            "\xE2\x80\x86", "\xE2\x80\x87",
                                                            "\xE2\x80\x88", "\xE2\x80\x89",
                                                            "\xE2\x80\x8A", "\xE2\x80\xAF",
                                                            "\xE2\x81\x9F", "\xE3\x80\x80"};

size_t leadingSpaceLength(std::string_view text) {
    for (auto space : horizontalSpaces)
        if (text.starts_with(space))
            return space.size();
    return 0;
}

size_t trailingSpaceLength(std::string_view text) {
    for (auto space : horizontalSpaces)
        if (text.ends_with(space))
            return space.size();
    return 0;
}

std::string trimHorizontalSpaces(std::string_view text) {
    while (size_t n = leadingSpaceLength(text))
        text.remove_prefix(n);
    while (size_t n = trailingSpaceLength(text))
        text.remove_suffix(n);
    return std::string(text);
}

struct TimedToken {
    int token;
    int frame; // -1: no time known
};

std::vector<TimedToken> paired(const std::vector<int> &tokens,
                               const std::optional<std::vector<int>> &frames) {
    std::vector<TimedToken> result;
    result.reserve(tokens.size());
    bool timed = frames && frames->size() == tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i)
        result.push_back({tokens[i], timed ? (*frames)[i] : -1});
    return result;
}

// Same token, and close in time when both times are known.
auto timedTokensMatch(int frameTolerance) {
    return [frameTolerance](const TimedToken &a, const TimedToken &b) {
        if (a.token != b.token)
            return false;
        if (a.frame < 0 || b.frame < 0)
            return true;
        return std::llabs(static_cast<long long>(a.frame) - b.frame) <= frameTolerance;
    };
}

} // namespace

std::string normalizedTimingToken(std::string_view piece) {
    std::string result;
    result.reserve(piece.size());
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    while (!piece.empty()) {
        if (piece.starts_with(marker)) {
            result += ' ';
            piece.remove_prefix(marker.size());
        } else {
            result += piece.front();
            piece.remove_prefix(1);
        }
    }
    return result;
}

std::string convertTokensToText(const Vocabulary &vocabulary, const std::vector<int> &tokenIds) {
    if (tokenIds.empty())
        return {};
    std::string joined;
    for (int id : tokenIds) {
        auto it = vocabulary.find(id);
        if (it != vocabulary.end())
            joined += it->second;
    }
    return trimHorizontalSpaces(normalizedTimingToken(joined));
}

int emissionDelayFrames() {
    const char *raw = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (!raw)
        return 1;
    std::string_view text(raw);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return 1;
    std::int64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size())
        return 1;
    // Beyond the frame range the delay is meaningless; keep the arithmetic below in range.
    magnitude = std::min<std::int64_t>(magnitude, 1'000'000'000);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::vector<TokenTiming> createTokenTimings(const Vocabulary &vocabulary, const std::vector<int> &tokenIds,
                                            const std::vector<int> &timestamps,
                                            const std::vector<float> &confidences,
                                            const std::vector<int> &tokenDurations) {
    const size_t n = tokenIds.size();
    if (n == 0 || timestamps.size() != n || confidences.size() != n)
        return {};
    const bool durationsGiven = !tokenDurations.empty();
    const size_t count = durationsGiven ? std::min(n, tokenDurations.size()) : n;

    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return timestamps[a] < timestamps[b]; });

    const std::int64_t delay = emissionDelayFrames();
    const double frameSeconds = ASRConstants::secondsPerEncoderFrame;
    auto startTimeOf = [&](size_t index) {
        std::int64_t startFrame = std::max<std::int64_t>(timestamps[index] - delay, 0);
        return static_cast<double>(startFrame) * frameSeconds;
    };

    std::vector<TokenTiming> timings;
    timings.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t index = order[i];
        const double start = startTimeOf(index);
        const int duration = durationsGiven ? tokenDurations[index] : 0;
        double end;
        if (durationsGiven && duration >= 1)
            end = start + std::max(duration * frameSeconds, frameSeconds);
        else if (i + 1 < count)
            end = std::max(startTimeOf(order[i + 1]), start + frameSeconds);
        else
            end = start + frameSeconds;
        const int id = tokenIds[index];
        auto piece = vocabulary.find(id);
        std::string text = piece != vocabulary.end() ? normalizedTimingToken(piece->second)
                                                     : normalizedTimingToken("token_" + std::to_string(id));
        timings.push_back(TokenTiming{std::move(text), id, start, end, confidences[index]});
    }
    return timings;
}

float calculateConfidence(const AppLogger &logger, int tokenCount, bool isEmpty,
                          const std::vector<float> &tokenConfidences) {
    if (isEmpty)
        return ASRConstants::minConfidence;
    if (tokenConfidences.empty() || tokenConfidences.size() != static_cast<size_t>(tokenCount)) {
        logger.warning("Expected token confidences but got none - this should not happen");
        return 0.5f;
    }
    float sum = 0.0f;
    for (float c : tokenConfidences)
        sum += c;
    float mean = sum / static_cast<float>(tokenCount);
    return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

DeduplicationResult removeDuplicateTokenSequence(const AppLogger &logger, const std::vector<int> &previous,
                                                 const std::vector<int> &current, int maxOverlap,
                                                 const std::optional<std::vector<int>> &previousTimestamps,
                                                 const std::optional<std::vector<int>> &currentTimestamps,
                                                 int frameTolerance,
                                                 const std::optional<std::set<int>> &punctuationTokens,
                                                 int boundarySearchFrames) {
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

    const std::vector<TimedToken> p = paired(previous, previousTimestamps);
    const std::vector<TimedToken> c = paired(rest, restTimestamps);

    const auto match = timedTokensMatch(frameTolerance);
    auto withoutFirst = [&](std::int64_t count) {
        return DeduplicationResult{std::vector<int>(rest.begin() + count, rest.end()),
                                   skipped + static_cast<int>(count)};
    };

    // Exact overlap: the longest suffix of previous equal to a prefix of current.
    if (auto overlap = SequenceMatcher::findSuffixPrefixMatch(p, c, maxOverlap, match)) {
        logger.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        return withoutFirst(overlap->length);
    }

    // Nearby repeat: a run near the end of previous found near the start of current.
    const auto searchLength = std::min<std::int64_t>(static_cast<std::int64_t>(p.size()), 15);
    if (auto repeat =
            SequenceMatcher::findBoundedSubstringMatch(p, c, searchLength, boundarySearchFrames, match)) {
        logger.debug("Found duplicate sequence length=" + std::to_string(repeat->length) +
                     " at currStart=" + std::to_string(repeat->rightStartIndex) +
                     " (boundarySearch=" + std::to_string(boundarySearchFrames) + ")");
        return withoutFirst(repeat->rightStartIndex + repeat->length);
    }
    return {rest, skipped};
}

} // namespace DuzezorEduzu::TokenPostProcessing
