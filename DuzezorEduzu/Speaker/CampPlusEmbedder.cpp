#include "DuzezorEduzu/Speaker/CampPlusEmbedder.h"
#include "platform/dsp/VectorOps.h"

#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// The 16-bit sample range the preprocessor was trained on.
constexpr float campPlusSampleScale = 32768.0f;

// The named output, read checked; `missing` when the model gave none. Loud finite input can still
// overflow inside the models: the preprocessor's features are checked before the network takes them,
// and a NaN embedding would match nothing.
std::shared_ptr<MLMultiArray> campPlusOutputArray(const platform::coreml::MLFeatureProvider *output,
                                                  const std::string &name, const std::string &missing) {
    if (!output)
        throw ASRError::processingFailed(missing);
    const FiniteOutputReader reader(*output, [&missing](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed(missing);
        throw ASRError::processingFailed("CAM++ " + refusal.text + "; the audio is too loud for the model");
    });
    return reader.array(name);
}

} // namespace

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(DownloadProgressHandler progressHandler,
                                                         const ModelHub::CallOptions &options) {
    // A damaged cached copy is fetched again, as the models' own load does.
    return std::make_unique<CampPlusEmbedder>(
        CampPlusModels::downloadAndLoad(std::move(progressHandler), options));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    const std::lock_guard lock(mutex_);
    return embedLocked(audio);
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path &audioURL) {
    const std::lock_guard lock(mutex_);
    const auto samples = AudioConverter(16000.0).resampleAudioFile(audioURL);
    return embedLocked(samples);
}

std::vector<float> CampPlusEmbedder::embedLocked(std::span<const float> audio) {
    // A NaN or infinite sample would come back as an embedding of NaN that matches nothing; a finite one far
    // beyond full scale overflows the features, and the embedding with them.
    StreamIntake::requireTakeable(audio);
    const auto n = static_cast<int64_t>(audio.size());
    auto waveform = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n}, MLMultiArrayDataType::Float32);
    float *samples = waveform->dataPointer<float>();
    // Checked after the scaling, in the float the preprocessor reads: a finite sample beyond about 1e34
    // scales past the float range.
    const platform::sys::NumberCheck check("CampPlusEmbedder", [](const std::string &message) {
        throw ASRError::processingFailed(message);
    });
    for (int64_t i = 0; i < n; ++i) {
        const float sample = audio[static_cast<std::size_t>(i)];
        samples[i] = sample * campPlusSampleScale;
        if (!std::isfinite(samples[i]))
            check.refuse("audio[" + std::to_string(i) + "]", platform::sys::numberText(sample),
                         "a sample whose 16-bit scaling (x 32768) is a finite number");
    }

    const auto prepared =
        models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}}));
    const auto features =
        campPlusOutputArray(prepared.get(), "features", "CAM++ preprocessor produced no `features`");
    // The network takes [1, values]: another layout is refused naming the preprocessor's output, not
    // the network's input it would reach.
    if (features->shape().size() != 2 || features->count() < 1)
        throw ASRError::processingFailed("CAM++ preprocessor `features` holds " +
                                         std::to_string(features->count()) + " values in " +
                                         std::to_string(features->shape().size()) + " axes; expected [1, values]");
    const auto output = models_.model->prediction(MLDictionaryFeatureProvider({{"feats", features}}));
    const auto embedding = campPlusOutputArray(output.get(), "embedding", "CAM++ produced no `embedding`");
    // Fewer values would compare with other embeddings over a part only; none would come back empty.
    if (embedding->count() != embeddingDim)
        throw ASRError::processingFailed("CAM++ `embedding` holds " + std::to_string(embedding->count()) +
                                         " values; it must hold " + std::to_string(embeddingDim));

    // Every value the output holds, read through its strides and element type.
    std::vector<float> values(static_cast<std::size_t>(embedding->count()));
    if (embedding->dataType() == MLMultiArrayDataType::Float32 && embedding->isContiguous()) {
        std::copy_n(embedding->dataPointer<float>(), values.size(), values.begin());
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(embedding->value(static_cast<int64_t>(i)));
    }
    const double squares = platform::dsp::sumOfSquaresInDouble(values.data(), values.size());
    const double norm = std::max(std::sqrt(squares), 1e-9);
    for (float &value : values)
        value = static_cast<float>(value / norm);
    return values;
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    const std::size_t shared = std::min(a.size(), b.size());
    float sum = 0;
    for (std::size_t i = 0; i < shared; ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace DuzezorEduzu
