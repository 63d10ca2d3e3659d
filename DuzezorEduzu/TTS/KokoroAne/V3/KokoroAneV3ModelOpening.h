#pragma once
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"

#include <filesystem>
#include <memory>
#include <string>

namespace DuzezorEduzu {

// Opens folder/stem: the compiled form when there is one, else the package compiled once and kept
// beside it as stem.mlmodelc (it appears there only by a rename, so a reader never sees half of
// it). Neither present: KokoroAneV3Error::missingModel with the stem.
std::shared_ptr<platform::coreml::MLModel> openKokoroAneV3Model(const std::filesystem::path &folder,
                                                                const std::string &stem,
                                                                platform::coreml::MLComputeUnits computeUnits,
                                                                bool allowLowPrecision);

} // namespace DuzezorEduzu
