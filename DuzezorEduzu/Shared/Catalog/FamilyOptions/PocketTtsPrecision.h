#pragma once

namespace DuzezorEduzu {

// Weight precision of PocketTTS.
enum class PocketTtsPrecision { fp16, int8 };

} // namespace DuzezorEduzu
