#include "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h"

namespace DuzezorEduzu {

const DiarizerConfig &DiarizerConfig::defaultConfig() {
    static const DiarizerConfig shared{};
    return shared;
}

} // namespace DuzezorEduzu
