#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The result of one Kokoro synthesis.
struct KokoroAneSynthesisResult {
    // Timings come fifth here, unlike their place among the fields.
    KokoroAneSynthesisResult(std::vector<float> samples, int64_t sampleRate, int64_t encoderTokens,
                             int64_t acousticFrames, KokoroAneStageTimings timings,
                             std::vector<int32_t> inputIds, std::vector<int32_t> predictedDurations,
                             std::optional<std::string> normalizedText, std::string phonemes,
                             bool usedFastVocoder);

    std::vector<float> samples;
    int64_t sampleRate;
    // Token ids fed to the chain, the two boundary ids included.
    int64_t encoderTokens;
    int64_t acousticFrames;
    std::vector<int32_t> inputIds;
    std::vector<int32_t> predictedDurations;
    std::optional<std::string> normalizedText;
    std::string phonemes;
    KokoroAneStageTimings timings;
    bool usedFastVocoder;

    double durationSeconds() const;

    // Joins chunk results end to end: samples, ids and durations in order, counts and timings
    // summed, the first part's rate (24000 for none), the fast vocoder only when every part used it.
    // Rates are not compared.
    static KokoroAneSynthesisResult concatenating(const std::vector<KokoroAneSynthesisResult> &parts);
};

} // namespace DuzezorEduzu
