#pragma once

namespace DuzezorEduzu {

// How seeding treats a known speaker whose id is already stored.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

} // namespace DuzezorEduzu
