#pragma once
#include <string_view>

namespace DuzezorEduzu {

// Processing chunk of the DararORU enhancement model.
enum class DararOruChunk { realtime16ms, batch256ms };

constexpr std::string_view rawValue(DararOruChunk c) {
    return c == DararOruChunk::realtime16ms ? "16ms" : "256ms";
}

} // namespace DuzezorEduzu
