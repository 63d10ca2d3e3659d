#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneStage.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

class KokoroAneModelStore;

// The legacy Kokoro chain: seven compiled stages turn token ids, the two 128-value style halves and a
// speed into 24 kHz mono audio. Keeps nothing between calls; several syntheses may share one store.
class KokoroAneSynthesizer {
public:
    using Inputs = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;
    // The loaded model of a stage, or KokoroAneError::modelNotLoaded with its bundle name.
    using StageModels = std::function<std::shared_ptr<platform::coreml::MLModel>(KokoroAneStage)>;

    static KokoroAneSynthesisResult synthesize(std::span<const int32_t> inputIds,
                                               std::span<const float> styleS,
                                               std::span<const float> styleTimbre, float speed,
                                               const KokoroAneModelStore &store, std::stop_token stop);
    static KokoroAneSynthesisResult synthesize(std::span<const int32_t> inputIds,
                                               std::span<const float> styleS,
                                               std::span<const float> styleTimbre, float speed,
                                               const StageModels &models, std::stop_token stop);

    // Durations rounded half away from zero and clamped to 1...2000, after every value has been
    // checked for being finite; the sum must stay within 2000 frames.
    static std::vector<int32_t> predictedDurations(std::span<const float> from);

    // One model call; `timing` is overwritten with its milliseconds only when the call succeeds.
    static std::shared_ptr<platform::coreml::MLFeatureProvider>
    predict(KokoroAneStage stage, const platform::coreml::MLModel &model, const Inputs &inputs,
            double &timing);

    static std::shared_ptr<platform::coreml::MLMultiArray>
    stageOutput(const platform::coreml::MLFeatureProvider &features, const std::string &key,
                KokoroAneStage stage);
    // Contiguous copies of an output in its own shape.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    rebuild16(const platform::coreml::MLFeatureProvider &features, const std::string &key,
              KokoroAneStage stage);
    static std::shared_ptr<platform::coreml::MLMultiArray>
    rebuild32(const platform::coreml::MLFeatureProvider &features, const std::string &key,
              KokoroAneStage stage);
};

} // namespace DuzezorEduzu
