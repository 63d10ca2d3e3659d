#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <chrono>
#include <memory>
#include <span>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
class MLFeatureProvider;
} // namespace platform::coreml

// The flow and vocoder stages both Chatterbox roads end with; only the buckets differ.
namespace DuzezorEduzu::ChatterboxSpeechStages {

// The fixed input sizes of one flow and vocoder pair: tokens T and mel frames F = 2T.
struct Buckets {
    int tokens = 500;
    int frames = 1000;
};

// The voice's prompt, then the speech tokens, into a mel of 80 rows of F frames; z noise covers the
// first 2L frames of each row. The caller guarantees 1 <= S and Q + S <= T.
std::shared_ptr<platform::coreml::MLMultiArray> runFlow(const platform::coreml::MLModel &flow,
                                                        const ChatterboxTables::Voice &voice,
                                                        std::span<const int> speechTokens, SplitMix64 &rng,
                                                        Buckets buckets);

// The generated frames of the flow mel (after the prompt's 2Q) into samples: random phases and noise,
// trimmed to melFrames * 480 samples, the first frame silent and the second faded in. promptTokens runs
// from 0 to F / 2 and melFrames from 1 to the F - 2Q frames after the prompt (processingFailed otherwise).
std::vector<float> runVocoder(const platform::coreml::MLModel &vocoder,
                              const platform::coreml::MLMultiArray &mel, int promptTokens, int melFrames,
                              SplitMix64 &rng, Buckets buckets);

// Both stages in turn for the speech tokens (2S mel frames), their wall times and the samples stored
// in the result, and the tokens counted.
void runFlowAndVocoder(const platform::coreml::MLModel &flow, const platform::coreml::MLModel &vocoder,
                       const ChatterboxTables::Voice &voice, std::span<const int> speechTokens,
                       SplitMix64 &rng, Buckets buckets, ChatterboxSynthesisResult &result);

// Wall time since `start`, in seconds.
double secondsSince(std::chrono::steady_clock::time_point start);

// The single-precision pi less one unit in the last place that the phases and the fade use.
inline constexpr float fadePi = 3.1415925f;

// The weight of sample 480 + i of the fade-in, i in 0...479.
float fadeWeight(int i);

// A named multi-array output of a prediction, or processingFailed with `missing`.
std::shared_ptr<platform::coreml::MLMultiArray>
requireOutput(const platform::coreml::MLFeatureProvider &outputs, const std::string &name,
              const std::string &missing);

// processingFailed naming the output when it holds fewer than `expected` values.
void requireCount(const std::string &name, std::size_t holds, std::size_t expected);

// processingFailed naming output `name` unless it holds exactly `expected` values: one of another size
// would be read in another layout, rows shifted, and speak as a success.
void requireOutputCount(const std::string &name, std::size_t holds, std::size_t expected);

} // namespace DuzezorEduzu::ChatterboxSpeechStages
