#include "DuzezorEduzu/Diarizer/Clustering/AssignmentConfig.h"

namespace DuzezorEduzu {

const AssignmentConfig AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const AssignmentConfig AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
const AssignmentConfig AssignmentConfig::current{0.65f, 0.45f, 4.0f, 1.0f};

} // namespace DuzezorEduzu
