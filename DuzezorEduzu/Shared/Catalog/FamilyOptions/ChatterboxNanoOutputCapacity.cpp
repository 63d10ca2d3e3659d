#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/ChatterboxNanoOutputCapacity.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

namespace DuzezorEduzu {

std::string_view flowModelFile(ChatterboxNanoOutputCapacity c) {
    return c == ChatterboxNanoOutputCapacity::standard ? ModelNames::ChatterboxNano::flowFile
                                                       : ModelNames::ChatterboxNano::flowFileExtended;
}

std::string_view vocoderModelFile(ChatterboxNanoOutputCapacity c) {
    return c == ChatterboxNanoOutputCapacity::standard ? ModelNames::ChatterboxNano::vocoderFile
                                                       : ModelNames::ChatterboxNano::vocoderFileExtended;
}

} // namespace DuzezorEduzu
