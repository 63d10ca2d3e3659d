#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsComputeUnits.h"

#include "platform/coreml/MLComputeUnitsName.h"

namespace DuzezorEduzu {

PocketTtsComputeUnits PocketTtsComputeUnits::avoidNeuralEngine() {
    return {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly, Units::cpuAndGPU};
}

PocketTtsComputeUnits PocketTtsComputeUnits::uniform(Units units) {
    return {units, units, units, units, units};
}

PocketTtsComputeUnits::Resolved PocketTtsComputeUnits::resolved(PocketTtsModelPlacement placement) const {
    const Units flowDefault =
        placement == PocketTtsModelPlacement::ane ? Units::cpuAndNeuralEngine : Units::all;
    return {conditioner.value_or(Units::all), flowLM.value_or(flowDefault), flowDecoder.value_or(Units::all),
            mimiDecoder.value_or(Units::cpuOnly)};
}

std::string pocketTtsLabel(platform::coreml::MLComputeUnits units) {
    if (const auto name = platform::coreml::caseName(units))
        return std::string(*name);
    return "unknown(" + std::to_string(platform::coreml::rawValue(units)) + ")";
}

} // namespace DuzezorEduzu
