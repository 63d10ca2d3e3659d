#include "DuzezorEduzu/TTS/Shared/TtsComputeUnitPreset.h"

#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu::TtsComputeUnitPresets {

namespace {

struct PresetSpelling {
    TtsComputeUnitPreset preset;
    std::string_view spelling;
};

// Every command-line spelling, lower-case; the first of each preset is its canonical form.
constexpr PresetSpelling presetCliSpellings[] = {
    {TtsComputeUnitPreset::defaultPreset, "default"},
    {TtsComputeUnitPreset::allAne, "all-ane"},
    {TtsComputeUnitPreset::allAne, "ane"},
    {TtsComputeUnitPreset::allAne, "neural-engine"},
    {TtsComputeUnitPreset::cpuAndGpu, "cpu-and-gpu"},
    {TtsComputeUnitPreset::cpuAndGpu, "cpuandgpu"},
    {TtsComputeUnitPreset::cpuAndGpu, "gpu"},
    {TtsComputeUnitPreset::cpuOnly, "cpu-only"},
    {TtsComputeUnitPreset::cpuOnly, "cpu"},
    {TtsComputeUnitPreset::cpuOnly, "cpuonly"},
    {TtsComputeUnitPreset::aneTailGpu, "ane-tail-gpu"},
    {TtsComputeUnitPreset::aneTailGpu, "anetailgpu"},
    {TtsComputeUnitPreset::aneTailGpu, "m5"},
};

} // namespace

std::string rawValue(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::defaultPreset:
        return "default";
    case TtsComputeUnitPreset::allAne:
        return "allAne";
    case TtsComputeUnitPreset::cpuAndGpu:
        return "cpuAndGpu";
    case TtsComputeUnitPreset::cpuOnly:
        return "cpuOnly";
    case TtsComputeUnitPreset::aneTailGpu:
        return "aneTailGpu";
    }
    return "default";
}

std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view raw) {
    for (TtsComputeUnitPreset preset : allCases)
        if (rawValue(preset) == raw)
            return preset;
    return std::nullopt;
}

std::string cliValue(TtsComputeUnitPreset preset) {
    for (const PresetSpelling &entry : presetCliSpellings)
        if (entry.preset == preset)
            return std::string(entry.spelling);
    return "default";
}

std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text) {
    const std::string lowered = platform::text::UnicodeText::lowercased(text);
    for (const PresetSpelling &entry : presetCliSpellings)
        if (entry.spelling == lowered)
            return entry.preset;
    return std::nullopt;
}

std::optional<platform::coreml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) {
    using platform::coreml::MLComputeUnits;
    switch (preset) {
    case TtsComputeUnitPreset::allAne:
        return MLComputeUnits::cpuAndNeuralEngine;
    case TtsComputeUnitPreset::cpuAndGpu:
        return MLComputeUnits::cpuAndGPU;
    case TtsComputeUnitPreset::cpuOnly:
        return MLComputeUnits::cpuOnly;
    case TtsComputeUnitPreset::defaultPreset:
    case TtsComputeUnitPreset::aneTailGpu:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace DuzezorEduzu::TtsComputeUnitPresets
