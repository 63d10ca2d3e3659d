#include "DuzezorEduzu/ASR/Canary/CanaryPrecision.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

namespace DuzezorEduzu::CanaryPrecisions {

std::string_view encoderFileName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4:
        return ModelNames::Canary::encoderInt4;
    case CanaryPrecision::int8:
        return ModelNames::Canary::encoderInt8;
    case CanaryPrecision::fp16:
        break;
    }
    return ModelNames::Canary::encoder;
}

std::string_view decoderFileName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4:
        return ModelNames::Canary::decoderInt4;
    case CanaryPrecision::int8:
        return ModelNames::Canary::decoderInt8;
    case CanaryPrecision::fp16:
        break;
    }
    return ModelNames::Canary::decoder;
}

platform::coreml::MLComputeUnits computeUnits(CanaryPrecision precision) {
    return precision == CanaryPrecision::int8 ? platform::coreml::MLComputeUnits::cpuOnly
                                              : platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
}

} // namespace DuzezorEduzu::CanaryPrecisions
