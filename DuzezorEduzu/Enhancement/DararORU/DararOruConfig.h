#pragma once
#include "DuzezorEduzu/Enhancement/DararORU/DararOruChunk.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruVariant.h"
#include "platform/coreml/MLComputeUnits.h"

namespace DuzezorEduzu {

// Which DararORU model to use and where it runs.
struct DararOruConfig {
    DararOruVariant variant;
    DararOruChunk chunk;
    platform::coreml::MLComputeUnits computeUnits;

    static const DararOruConfig &defaultConfig() {
        static const DararOruConfig value{DararOruVariant::v13, DararOruChunk::batch256ms,
                                          platform::coreml::MLComputeUnits::cpuOnly};
        return value;
    }
};

} // namespace DuzezorEduzu
