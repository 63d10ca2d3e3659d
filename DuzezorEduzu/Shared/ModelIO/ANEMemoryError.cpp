#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryError.h"

namespace DuzezorEduzu::ANEMemoryUtils {

namespace {
const char *caseName(ANEMemoryError::Case errorCase) {
    switch (errorCase) {
    case ANEMemoryError::Case::allocationFailed:
        return "ANEMemoryError.allocationFailed";
    case ANEMemoryError::Case::invalidShape:
        return "ANEMemoryError.invalidShape";
    case ANEMemoryError::Case::unsupportedDataType:
        return "ANEMemoryError.unsupportedDataType";
    }
    return "ANEMemoryError";
}
} // namespace

ANEMemoryError::ANEMemoryError(Case errorCase)
    : std::runtime_error(caseName(errorCase)), errorCase_(errorCase) {}

} // namespace DuzezorEduzu::ANEMemoryUtils
