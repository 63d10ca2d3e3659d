#include "HarkenerCore/PieceTimeline.h"

#include "HarkenerCore/PauseShortening.h"

#include <algorithm>

namespace HarkenerCore {

PieceTimeline PieceTimeline::identity(int64_t length) {
    PieceTimeline timeline;
    timeline.add(0, length);
    return timeline;
}

PieceTimeline PieceTimeline::shortened(const std::vector<SampleRange> &speech, int sampleRate,
                                       double maxPause) {
    PieceTimeline timeline;
    PauseShortening::walk(
        speech, sampleRate, maxPause, [&](int64_t from, int64_t length) { timeline.add(from, length); },
        [](int64_t, int64_t) {});
    return timeline;
}

void PieceTimeline::add(int64_t from, int64_t length) {
    if (length <= 0)
        return;
    if (!chunks.empty() && chunks.back().from + chunks.back().count == from)
        chunks.back().count += length;
    else
        chunks.push_back({count, from, length});
    count += length;
}

int64_t PieceTimeline::original(int64_t position) const {
    if (chunks.empty())
        return 0;
    if (position <= 0)
        return chunks.front().from;
    if (position >= count)
        return chunks.back().from + chunks.back().count;
    // The last chunk starting at or before the position.
    const auto after = std::upper_bound(chunks.begin(), chunks.end(), position,
                                        [](int64_t p, const Chunk &chunk) { return p < chunk.at; });
    const Chunk &chunk = *std::prev(after);
    return position - chunk.at + chunk.from;
}

int64_t PieceTimeline::originalEnd(int64_t end) const {
    if (end <= 0)
        return chunks.empty() ? 0 : chunks.front().from;
    // Past the shortened signal's end is its end, not one sample beyond the audio.
    if (end >= count)
        return original(count);
    return original(end - 1) + 1;
}

std::vector<float> PieceTimeline::extract(std::span<const float> full, int64_t lo, int64_t hi) const {
    std::vector<float> samples;
    // Only what the timeline holds: hi - lo of far-apart bounds would overflow or reserve gigabytes.
    samples.reserve(static_cast<std::size_t>(
        std::max<int64_t>(std::clamp<int64_t>(hi, 0, count) - std::clamp<int64_t>(lo, 0, count), 0)));
    const auto total = static_cast<int64_t>(full.size());
    for (const Chunk &chunk : chunks) {
        const int64_t begin = std::max(lo, chunk.at);
        const int64_t end = std::min(hi, chunk.at + chunk.count);
        if (begin >= end)
            continue;
        // A timeline made for longer audio yields only what the samples hold.
        const int64_t first = std::clamp<int64_t>(begin - chunk.at + chunk.from, 0, total);
        const int64_t last = std::clamp<int64_t>(end - chunk.at + chunk.from, first, total);
        samples.insert(samples.end(), full.begin() + first, full.begin() + last);
    }
    return samples;
}

} // namespace HarkenerCore
