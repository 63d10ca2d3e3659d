#include "DuzezorEduzu/VAD/VadConfig.h"

namespace DuzezorEduzu {

const VadConfig &VadConfig::defaults() {
    static const VadConfig value{};
    return value;
}

} // namespace DuzezorEduzu
