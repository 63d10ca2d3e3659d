#pragma once

namespace DuzezorEduzu {

// The synthesis families of the library, for applications that need to name one.
enum class TtsBackend {
    pocketTts,
    kokoroAne,
    styletts2,
    supertonic3,
    luxtts,
    neuTts,
    inflect,
    chatterbox,
    chatterboxNano,
    paradee,
};

} // namespace DuzezorEduzu
