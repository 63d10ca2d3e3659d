#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsConstants.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cstdint>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace DuzezorEduzu::LuxTtsContinuation {

namespace {

int luxWindowSamples(int sampleRate) {
    return sampleRate >= 100 ? sampleRate / 100 : 1;
}

// 50 ms: a shorter voiced stretch is not speech.
int luxMinimumRunWindows(int sampleRate, int window) {
    return std::max(
        1, static_cast<int>(std::ceil(static_cast<double>(sampleRate) * 0.05 / static_cast<double>(window))));
}

int luxMinimumGapWindows(int sampleRate, int window) {
    return std::max(
        1, static_cast<int>(std::ceil(static_cast<double>(sampleRate) * LuxTtsConstants::pauseMinimumSeconds /
                                      static_cast<double>(window))));
}

} // namespace

int maxSpanTokens(int promptFrames, int promptTokenCount, double speed) {
    // In 64 bits: any count the caller passes leaves a room that fits, however far below zero.
    const std::int64_t room = std::int64_t{LuxTtsConstants::maxTokens} - 1 - promptTokenCount;
    int budget = static_cast<int>(std::min<std::int64_t>(room, LuxTtsConstants::continuationSpanTokens));
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        const double byFrames =
            std::floor(speed * static_cast<double>(LuxTtsConstants::continuationSpanFrameBudget) / framesPerToken);
        if (byFrames < static_cast<double>(budget))
            budget = static_cast<int>(byFrames);
    }
    return std::max(budget, 1);
}

std::vector<std::vector<int>> chunks(std::span<const int> tokenIds, int maxTokens,
                                     const TokenSet &boundaryTokenIds) {
    const int n = static_cast<int>(tokenIds.size());
    const int budget = std::max(maxTokens, 1);
    if (n <= budget) {
        if (n == 0)
            return {};
        return {std::vector<int>(tokenIds.begin(), tokenIds.end())};
    }
    const int spanCount = (n + budget - 1) / budget;
    const int radius = budget >= 4 ? budget / 4 : 1;
    std::vector<std::vector<int>> spans;
    int start = 0;
    for (int i = 0; i < spanCount - 1; ++i) {
        const int remaining = spanCount - i;
        const int after = remaining - 1;
        // Halves go away from zero, as std::round does.
        const int target =
            start + static_cast<int>(std::round(static_cast<double>(n - start) / static_cast<double>(remaining)));
        const int lo = std::max(start + 1, n - after * budget);
        const int hi = std::min(start + budget, n - after);
        int cut = -1;
        for (int j = std::max(target - radius, lo); j <= std::min(target + radius, hi); ++j) {
            if (!boundaryTokenIds.contains(tokenIds[static_cast<std::size_t>(j) - 1]))
                continue;
            if (cut < 0 || std::abs(j - target) < std::abs(cut - target))
                cut = j;
        }
        if (cut < 0)
            cut = std::min(hi, std::max(lo, target));
        spans.emplace_back(tokenIds.begin() + start, tokenIds.begin() + cut);
        start = cut;
    }
    spans.emplace_back(tokenIds.begin() + start, tokenIds.end());
    return spans;
}

int expectedPauseCount(std::span<const int> tokens, const TokenSet &pauseTokenIds,
                       const TokenSet &boundaryTokenIds) {
    std::size_t end = tokens.size();
    while (end > 0 && boundaryTokenIds.contains(tokens[end - 1]))
        --end;
    int count = 0;
    for (std::size_t i = 0; i < end; ++i)
        if (pauseTokenIds.contains(tokens[i]))
            ++count;
    return count;
}

std::vector<double> textPausePositions(std::string_view text) {
    const std::vector<std::string_view> characters = UnicodeUtf8::characters(text);
    const std::size_t count = characters.size();
    std::vector<double> positions;
    static const std::string_view marks[] = {"\u2026", "\"", "(", ")", "[", "]", "\u00AB", "\u00BB"};
    std::size_t i = 0;
    while (i < count) {
        const std::string_view character = characters[i];
        const double position = static_cast<double>(i) / static_cast<double>(count);
        if (character == "." && i + 2 < count && characters[i + 1] == "." && characters[i + 2] == ".") {
            positions.push_back(position);
            i += 3;
            continue;
        }
        if (std::find(std::begin(marks), std::end(marks), character) != std::end(marks))
            positions.push_back(position);
        ++i;
    }
    return positions;
}

std::vector<int> spanPauseAllowances(std::span<const int> spanLengths, std::span<const double> positions) {
    std::vector<int> allowances(spanLengths.size(), 0);
    if (spanLengths.empty())
        return allowances;
    // Where each span ends, so a position finds its span by binary search: a long text with a pause
    // every few characters and thousands of spans once cost seconds before the first span.
    std::vector<long long> ends(spanLengths.size());
    long long total = 0;
    for (std::size_t s = 0; s < spanLengths.size(); ++s)
        ends[s] = total += spanLengths[s];
    if (total <= 0)
        return allowances;
    for (const double position : positions) {
        // Truncated in range only: a position at or past the end (even infinite) falls to the last span,
        // one before the start (or NaN) to the first, and neither converts out of range.
        const double product = position * static_cast<double>(total);
        const long long mark = product >= static_cast<double>(total) ? total
                               : product > -1.0                      ? static_cast<long long>(product)
                                                                     : -1;
        // The first span ending past the mark; past the last one, the last span.
        const auto found = std::upper_bound(ends.begin(), ends.end(), mark);
        ++allowances[found == ends.end() ? ends.size() - 1 : static_cast<std::size_t>(found - ends.begin())];
    }
    return allowances;
}

void fitPromptLength(std::vector<float> &samples, int frames) {
    // A prompt is a few seconds; a frame count near INT_MAX would size gigabytes of samples.
    platform::sys::NumberCheck("LuxTtsContinuation.fitPromptLength")
        .atMost(frames, (1 << 24) / LuxTtsConstants::hopLength, "frames");
    samples.resize(static_cast<std::size_t>(std::max(frames, 0)) * LuxTtsConstants::hopLength, 0.0f);
}

bool endsWithPausePunctuation(std::span<const int> tokens, const TokenSet &pauseTokenIds,
                              const TokenSet &boundaryTokenIds) {
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        const bool pause = pauseTokenIds.contains(*it);
        if (boundaryTokenIds.contains(*it) && !pause)
            continue;
        return pause;
    }
    return false;
}

SpeechRuns speechRuns(std::span<const float> samples, int sampleRate) {
    if (sampleRate <= 0 || samples.empty())
        return {{}, 1};
    const int window = luxWindowSamples(sampleRate);
    const std::size_t windowSize = static_cast<std::size_t>(window);
    if (samples.size() < windowSize)
        return {{}, window};
    double peak = 0.0;
    for (const float sample : samples)
        peak = std::max(peak, std::abs(static_cast<double>(sample)));
    if (!(peak > 0.0))
        return {{}, window};
    const int minimumRun = luxMinimumRunWindows(sampleRate, window);
    // 45 dB below the peak, as a mean square. Squared in double: a clip whose peak is 1e19 or more would
    // square to infinity in single precision and be heard as silence throughout.
    const double threshold = peak * peak * static_cast<double>(3.1622778e-5f);
    const int windows = static_cast<int>(samples.size() / windowSize);
    SpeechRuns result{{}, window};
    int open = -1;
    for (int i = 0; i <= windows; ++i) {
        bool voiced = false;
        if (i < windows) {
            const float *begin = samples.data() + static_cast<std::size_t>(i) * windowSize;
            voiced = platform::dsp::sumOfSquaresInDouble(begin, windowSize) / static_cast<double>(window) > threshold;
        }
        if (voiced) {
            if (open < 0)
                open = i;
        } else if (open >= 0) {
            if (i - open >= minimumRun)
                result.runs.emplace_back(open, i);
            open = -1;
        }
    }
    return result;
}

int innerPauseCount(const SpeechRuns &runs, int sampleRate) {
    if (runs.runs.size() < 2)
        return 0;
    const int window = std::max(runs.windowSize, 1);
    const int minimumGap = luxMinimumGapWindows(sampleRate, window);
    int count = 0;
    for (std::size_t i = 1; i < runs.runs.size(); ++i)
        if (runs.runs[i].first - runs.runs[i - 1].second >= minimumGap)
            ++count;
    return count;
}

int mostInnerPauses(std::size_t sampleCount, int sampleRate) {
    if (sampleRate <= 0)
        return 0;
    const int window = luxWindowSamples(sampleRate);
    const std::size_t windows = sampleCount / static_cast<std::size_t>(window);
    const std::size_t run = static_cast<std::size_t>(luxMinimumRunWindows(sampleRate, window));
    const std::size_t gap = static_cast<std::size_t>(luxMinimumGapWindows(sampleRate, window));
    if (windows < run)
        return 0;
    // One run more than pauses, every run and every pause as short as still counts.
    return static_cast<int>(std::min<std::size_t>((windows - run) / (run + gap), INT_MAX));
}

void appendWithCrossfade(std::span<const float> piece, std::vector<float> &output, int crossfadeSamples) {
    if (output.empty()) {
        output.assign(piece.begin(), piece.end());
        return;
    }
    if (piece.empty())
        return;
    const long long overlap = std::min<long long>(
        {static_cast<long long>(piece.size()), static_cast<long long>(output.size()), crossfadeSamples});
    if (overlap < 1) {
        output.insert(output.end(), piece.begin(), piece.end());
        return;
    }
    const std::size_t n = static_cast<std::size_t>(overlap);
    float *tail = output.data() + (output.size() - n);
    if (n == 1) {
        // Halved first (exactly): the sum of two samples near the float range's end would overflow.
        tail[0] = tail[0] * 0.5f + piece[0] * 0.5f;
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const float w = static_cast<float>(i) / static_cast<float>(n - 1);
            tail[i] = (1.0f - w) * tail[i] + w * piece[i];
        }
    }
    output.insert(output.end(), piece.begin() + static_cast<std::ptrdiff_t>(n), piece.end());
}

} // namespace DuzezorEduzu::LuxTtsContinuation
