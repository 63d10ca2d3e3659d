#include "DuzezorEduzu/Shared/Download/TemporaryName.h"

#include "DuzezorEduzu/Shared/Text/UUID.h"

namespace DuzezorEduzu {

std::string temporaryName(const std::string &extension) {
    return UUID::random().uuidString() + "." + extension;
}

} // namespace DuzezorEduzu
