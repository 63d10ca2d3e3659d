#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneStage.h"
#include "DuzezorEduzu/TTS/Shared/TtsComputeUnitPreset.h"
#include "platform/coreml/MLComputeUnits.h"

namespace DuzezorEduzu {

// The compute units of each legacy Kokoro stage.
struct KokoroAneComputeUnits {
    using Units = platform::coreml::MLComputeUnits;

    Units albert = Units::cpuAndNeuralEngine;
    Units postAlbert = Units::cpuAndNeuralEngine;
    Units alignment = Units::cpuAndNeuralEngine;
    Units prosody = Units::cpuAndNeuralEngine;
    Units noise = Units::cpuAndGPU;
    Units vocoder = Units::cpuAndNeuralEngine;
    Units tail = Units::cpuAndGPU;

    static const KokoroAneComputeUnits &cpuAndGpu();
    static const KokoroAneComputeUnits &allAne();
    static const KokoroAneComputeUnits &cpuOnly();
    static const KokoroAneComputeUnits &aneTailGpu();
    static const KokoroAneComputeUnits &aneTailCpu();
    // Computed on every call from the system version: aneTailCpu above major version 26, else aneTailGpu.
    static KokoroAneComputeUnits defaultUnits();
    static KokoroAneComputeUnits fromPreset(TtsComputeUnitPreset preset);

    Units forStage(KokoroAneStage stage) const;

    friend bool operator==(const KokoroAneComputeUnits &, const KokoroAneComputeUnits &) = default;
};

} // namespace DuzezorEduzu
