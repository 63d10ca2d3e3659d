#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.h"

#include "DuzezorEduzu/Shared/Logging/OperatingSystemVersion.h"

namespace DuzezorEduzu {

namespace {

using KokoroUnits = platform::coreml::MLComputeUnits;

KokoroAneComputeUnits kokoroUniformUnits(KokoroUnits units) {
    return {units, units, units, units, units, units, units};
}

// Every stage on the Neural Engine except noise and tail.
KokoroAneComputeUnits kokoroAneWithTail(KokoroUnits tailUnits) {
    const auto ane = KokoroUnits::cpuAndNeuralEngine;
    return {ane, ane, ane, ane, tailUnits, ane, tailUnits};
}

} // namespace

const KokoroAneComputeUnits &KokoroAneComputeUnits::cpuAndGpu() {
    static const auto value = kokoroUniformUnits(KokoroUnits::cpuAndGPU);
    return value;
}

const KokoroAneComputeUnits &KokoroAneComputeUnits::allAne() {
    static const auto value = kokoroUniformUnits(KokoroUnits::cpuAndNeuralEngine);
    return value;
}

const KokoroAneComputeUnits &KokoroAneComputeUnits::cpuOnly() {
    static const auto value = kokoroUniformUnits(KokoroUnits::cpuOnly);
    return value;
}

const KokoroAneComputeUnits &KokoroAneComputeUnits::aneTailGpu() {
    static const auto value = kokoroAneWithTail(KokoroUnits::cpuAndGPU);
    return value;
}

const KokoroAneComputeUnits &KokoroAneComputeUnits::aneTailCpu() {
    static const auto value = kokoroAneWithTail(KokoroUnits::cpuOnly);
    return value;
}

KokoroAneComputeUnits KokoroAneComputeUnits::defaultUnits() {
    return OperatingSystemVersion::current().major > 26 ? aneTailCpu() : aneTailGpu();
}

KokoroAneComputeUnits KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::defaultPreset:
        return defaultUnits();
    case TtsComputeUnitPreset::allAne:
        return allAne();
    case TtsComputeUnitPreset::cpuAndGpu:
        return cpuAndGpu();
    case TtsComputeUnitPreset::cpuOnly:
        return cpuOnly();
    case TtsComputeUnitPreset::aneTailGpu:
        return aneTailGpu();
    }
    return defaultUnits();
}

KokoroAneComputeUnits::Units KokoroAneComputeUnits::forStage(KokoroAneStage stage) const {
    switch (stage) {
    case KokoroAneStage::albert:
        return albert;
    case KokoroAneStage::postAlbert:
        return postAlbert;
    case KokoroAneStage::alignment:
        return alignment;
    case KokoroAneStage::prosody:
        return prosody;
    case KokoroAneStage::noise:
        return noise;
    case KokoroAneStage::vocoder:
        return vocoder;
    case KokoroAneStage::tail:
        return tail;
    }
    return albert;
}

} // namespace DuzezorEduzu
