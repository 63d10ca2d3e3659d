#include "DuzezorEduzu/ASR/Paraformer/ParaformerConfig.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

namespace {

constexpr std::string_view timestampWordStart = "\xE2\x96\x81"; // "▁"
constexpr std::string_view timestampContinued = "@@";
constexpr double timestampFireStep = 0.02;  // one upsampled weight
constexpr double timestampFrameStep = 0.01; // one envelope value
constexpr float timestampFireThreshold = 0.9999f;
constexpr float timestampQuietFloor = 0.0001f;

struct TimestampRecord {
    std::string text;
    double start = 0;
    double end = 0;
};

std::vector<std::pair<int64_t, int64_t>> voicedRuns(const std::vector<float> &envelope, int64_t first,
                                                    int64_t last, float threshold) {
    std::vector<std::pair<int64_t, int64_t>> runs;
    int64_t frame = first;
    while (frame <= last) {
        if (!(envelope[static_cast<std::size_t>(frame)] > threshold)) {
            ++frame;
            continue;
        }
        const int64_t start = frame;
        while (frame <= last && envelope[static_cast<std::size_t>(frame)] > threshold)
            ++frame;
        if (frame - start >= 3)
            runs.emplace_back(start, frame - 1);
    }
    return runs;
}

std::vector<TimestampedSegment> joinContinuedPieces(const std::vector<TimestampRecord> &records) {
    std::vector<TimestampedSegment> segments;
    std::size_t j = 0;
    while (j < records.size()) {
        std::string text = records[j].text;
        const double start = records[j].start;
        double end = records[j].end;
        while (text.ends_with(timestampContinued)) {
            text.resize(text.size() - timestampContinued.size());
            ++j;
            if (j < records.size()) {
                std::string_view next = records[j].text;
                if (next.starts_with(timestampWordStart))
                    next.remove_prefix(timestampWordStart.size());
                text += next;
                end = records[j].end;
            }
        }
        if (text.starts_with(timestampWordStart))
            text.erase(0, timestampWordStart.size());
        if (!text.empty())
            segments.push_back(TimestampedSegment{std::max(start, 0.0), end, std::move(text)});
        ++j;
    }
    return segments;
}

} // namespace

std::vector<int> ParaformerManager::cifWoHiddenFireIndices(const std::vector<float> &alphas,
                                                           float threshold) {
    // The running sum in double: its rounding over a long run would otherwise move a fire that lands
    // within a few millionths of the threshold.
    std::vector<int> fires;
    double sum = 0.0;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        sum += alphas[i];
        if (sum >= threshold) {
            fires.push_back(static_cast<int>(i));
            sum -= 1.0;
        }
    }
    return fires;
}

std::vector<float> ParaformerManager::energyEnvelope(std::span<const float> audio, double sampleRate,
                                                     double hopSec) {
    const double product = sampleRate * hopSec;
    if (std::isnan(product))
        platform::sys::NumberCheck("ParaformerManager.energyEnvelope")
            .refuse("sampleRate * hopSec", platform::sys::numberText(product), "a number");
    // Compared before the cut to an integer: a product past the integers has no value as one.
    if (product >= static_cast<double>(audio.size()))
        return {};
    const std::size_t hop = product < 2 ? 1 : static_cast<std::size_t>(product);
    if (hop >= audio.size())
        return {};
    std::vector<float> envelope(audio.size() / hop);
    // In double: the square of a finite sample beyond about 1.8e19 leaves the float range, and the root
    // of the mean is never beyond the largest sample.
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        double squares = 0;
        for (const float value : audio.subspan(i * hop, hop))
            squares += static_cast<double>(value) * value;
        envelope[i] = static_cast<float>(std::sqrt(squares / static_cast<double>(hop)));
    }
    return envelope;
}

std::vector<float> ParaformerManager::smooth(const std::vector<float> &values, int window) {
    const auto length = static_cast<int64_t>(values.size());
    if (window <= 1 || window >= length)
        return values;
    const int64_t half = window / 2;
    std::vector<float> smoothed(values.size());
    for (int64_t i = 0; i < length; ++i) {
        const int64_t from = std::max<int64_t>(0, i - half);
        const int64_t to = std::min(length - 1, i + half);
        float sum = 0.0f;
        for (int64_t k = from; k <= to; ++k)
            sum += values[static_cast<std::size_t>(k)];
        smoothed[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return smoothed;
}

float ParaformerManager::percentile(std::vector<float> values, float q) {
    if (values.empty())
        return 0.0f;
    std::sort(values.begin(), values.end());
    const float position = static_cast<float>(values.size() - 1) * q;
    if (std::isnan(position))
        platform::sys::NumberCheck("ParaformerManager.percentile")
            .refuse("q", platform::sys::numberText(q), "a number");
    // Clamped before the cut to an integer, so an infinite or huge q lands on the last value.
    const auto last = static_cast<int64_t>(values.size()) - 1;
    const auto index =
        std::min(static_cast<int64_t>(std::clamp(position, 0.0f, static_cast<float>(last))), last);
    return values[static_cast<std::size_t>(index)];
}

std::vector<TimestampedSegment>
ParaformerManager::decodeWithTimestamps(const platform::coreml::MLMultiArray &logits, int tokenCount,
                                        const std::vector<float> &alphas,
                                        std::span<const float> audio) const {
    std::vector<std::string> tokens;
    for (const int id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        if (id <= ParaformerConfig::eosId)
            continue;
        const auto found = models_.vocabulary.find(id);
        if (found != models_.vocabulary.end() && !found->second.empty())
            tokens.push_back(found->second);
    }
    return placeTokens(tokens, alphas, audio);
}

std::vector<TimestampedSegment> ParaformerManager::placeTokens(const std::vector<std::string> &tokens,
                                                               const std::vector<float> &alphas,
                                                               std::span<const float> audio) {
    if (tokens.empty())
        return {};
    const std::size_t tokenTotal = tokens.size();

    std::vector<float> upsampled;
    upsampled.reserve(alphas.size() * 3 + 1);
    for (const float a : alphas)
        upsampled.insert(upsampled.end(), 3, a);
    upsampled.push_back(ParaformerConfig::cifTailThreshold);
    std::vector<int> fires = cifWoHiddenFireIndices(upsampled, timestampFireThreshold);
    if (fires.size() != tokenTotal + 1) {
        // In double: over the thousand weights of a long utterance a float sum drifts enough that the
        // rescaled weights fall short of N + 1 fires and the last token loses its time.
        double sum = 0.0;
        for (const float a : upsampled)
            sum += a;
        const double factor = static_cast<double>(tokenTotal + 1) / std::max(sum, 0.000001);
        for (float &a : upsampled)
            a = static_cast<float>(a * factor);
        fires = cifWoHiddenFireIndices(upsampled, timestampFireThreshold);
    }
    if (fires.size() < 2)
        return {};
    std::vector<double> fireTimes(fires.size());
    for (std::size_t i = 0; i < fires.size(); ++i)
        fireTimes[i] = fires[i] * timestampFireStep;

    const std::vector<float> envelope = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, 0.01), 3);
    const float threshold = envelope.empty()
                                ? timestampQuietFloor
                                : std::max(2.5f * percentile(envelope, 0.1f), timestampQuietFloor);
    const std::size_t timed = std::min(fires.size() - 1, tokenTotal);

    double tailSpan = static_cast<double>(0.6f);
    if (timed >= 2) {
        std::vector<float> gaps(timed - 1);
        for (std::size_t i = 0; i + 1 < timed; ++i)
            gaps[i] = static_cast<float>(fireTimes[i + 1] - fireTimes[i]);
        tailSpan = 2.0 * static_cast<double>(percentile(gaps, 0.5f));
    }
    const double duration = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;
    double previousEnd = 0;

    std::vector<TimestampRecord> records;
    records.reserve(timed);
    for (std::size_t i = 0; i < timed; ++i) {
        const double t = fireTimes[i];
        const double span =
            i + 1 < timed ? fireTimes[i + 1] - t : std::min(std::max(tailSpan, 0.4), duration - t);
        const double searchEnd = std::min(t + 1.5 * span + 0.15, duration);
        std::optional<std::pair<int64_t, int64_t>> chosen;
        if (!envelope.empty() && previousEnd < searchEnd) {
            const auto lastIndex = static_cast<int64_t>(envelope.size()) - 1;
            const int64_t first =
                std::max<int64_t>(0, static_cast<int64_t>(previousEnd / timestampFrameStep));
            const int64_t last =
                std::min(std::max(static_cast<int64_t>(searchEnd / timestampFrameStep), first), lastIndex);
            if (first <= lastIndex) {
                const int64_t target = 2 * static_cast<int64_t>(t / timestampFrameStep);
                for (const auto &run : voicedRuns(envelope, first, last, threshold)) {
                    const auto distance = [&](const std::pair<int64_t, int64_t> &r) {
                        return std::abs(r.first + r.second - target);
                    };
                    if (!chosen || distance(run) < distance(*chosen))
                        chosen = run;
                }
            }
        }
        TimestampRecord record{tokens[i], 0, 0};
        if (chosen) {
            record.start = static_cast<double>(chosen->first) * timestampFrameStep;
            record.end = static_cast<double>(chosen->second) * timestampFrameStep;
        } else {
            record.start = previousEnd;
            record.end = std::min(previousEnd + (span <= 0.1 ? 0.1 : span), duration);
        }
        previousEnd = record.end;
        records.push_back(std::move(record));
    }
    return joinContinuedPieces(records);
}

} // namespace DuzezorEduzu
