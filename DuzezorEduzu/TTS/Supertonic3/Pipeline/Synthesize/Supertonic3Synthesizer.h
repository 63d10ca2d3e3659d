#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace DuzezorEduzu {

class Supertonic3ModelStore;

// One chunk of text to audio through the four Supertonic-3 models: duration, text embedding, a fixed
// number of vector-estimator steps over a noisy latent, then the vocoder. Holds no state between
// calls; calls may overlap on the same loaded models.
class Supertonic3Synthesizer {
public:
    struct Result {
        std::vector<float> samples;
        float duration = 0; // the chunk's predicted length in seconds
    };

    // The latent noise is drawn from `uniformSource`; by default a generator seeded by the operating
    // system, one per synthesizer, safe to share between threads.
    Supertonic3Synthesizer(AppLogger logger, std::shared_ptr<Supertonic3ModelStore> store,
                           Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::UniformSource uniformSource = systemUniformSource());

    // Throws Supertonic3Error.
    Result infer(const std::string &text, const std::string &language, const Supertonic3VoiceStyle &style,
                 int totalSteps, float speed) const;

    static Supertonic3LatentSampler::UniformSource systemUniformSource();

    const std::shared_ptr<Supertonic3ModelStore> &store() const { return store_; }
    const Supertonic3UnicodeProcessor &processor() const { return processor_; }

private:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    using Inputs = std::map<std::string, ArrayPtr>;

    static std::shared_ptr<platform::coreml::MLFeatureProvider>
    predict(const std::string &stage, const platform::coreml::MLModel &model, const Inputs &inputs);
    static ArrayPtr reshape(const ArrayPtr &array, const std::vector<int64_t> &shape);
    static ArrayPtr tensorFloat32(std::span<const float> values, const std::vector<int64_t> &shape);
    static ArrayPtr tensorInt32(std::span<const int32_t> values, const std::vector<int64_t> &shape);

    AppLogger logger_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::UniformSource uniformSource_;
};

} // namespace DuzezorEduzu
