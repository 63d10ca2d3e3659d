#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Chunk processors and token lists for the chunking tests.
namespace DuzezorEduzu::ChunkProcessorTestSupport {

inline const std::string wordStart = "\xE2\x96\x81";

using IdFrame = std::pair<std::int64_t, std::int64_t>;

// A processor over in-memory samples, with the fields every caller sets.
inline ChunkProcessor processorOver(std::vector<float> samples, std::int64_t warmupFrames = 0) {
    const auto total = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor{std::make_shared<ArrayAudioSampleSource>(std::move(samples)),
                          total,
                          AppLogger("ChunkProcessor"),
                          2.0,
                          1280,
                          warmupFrames};
}

inline std::vector<ChunkToken> chunkTokens(const std::vector<IdFrame> &idsAndFrames) {
    std::vector<ChunkToken> tokens;
    for (const auto &[id, frame] : idsAndFrames)
        tokens.push_back({id, frame, 0.9f, 1});
    return tokens;
}

inline std::vector<IdFrame> idsAndFrames(const std::vector<ChunkToken> &tokens) {
    std::vector<IdFrame> result;
    for (const ChunkToken &t : tokens)
        result.emplace_back(t.token, t.timestamp);
    return result;
}

} // namespace DuzezorEduzu::ChunkProcessorTestSupport
