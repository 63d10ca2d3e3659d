#pragma once
// The enumeration itself lives with the model catalogue, which names its files; this header adds the
// rest of the family's view of it.
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/DararOruChunk.h"

#include <array>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

inline constexpr std::array<DararOruChunk, 2> dararOruChunkAllCases = {DararOruChunk::realtime16ms,
                                                                       DararOruChunk::batch256ms};

// Exact, case-sensitive match of the raw value.
constexpr std::optional<DararOruChunk> dararOruChunkFromRawValue(std::string_view raw) {
    for (DararOruChunk chunk : dararOruChunkAllCases)
        if (rawValue(chunk) == raw)
            return chunk;
    return std::nullopt;
}

// Samples one model call takes; each chunk kind has its own compiled model.
constexpr int samplesPerCall(DararOruChunk c) {
    return c == DararOruChunk::realtime16ms ? 256 : 4096;
}

// Hops of 256 samples in one call.
constexpr int framesPerCall(DararOruChunk c) {
    return c == DararOruChunk::realtime16ms ? 1 : 16;
}

} // namespace DuzezorEduzu
