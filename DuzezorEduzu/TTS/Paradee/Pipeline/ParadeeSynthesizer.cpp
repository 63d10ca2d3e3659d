#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeSynthesizer.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeConstants.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"
#include "DuzezorEduzu/TTS/Shared/FamilyPrediction.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <memory>

namespace DuzezorEduzu::ParadeeSynthesizer {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

std::string paradeeShapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

void paradeeExpandInto(std::span<const float> values, int channels, std::span<const int64_t> counts,
                       int64_t total, float *out) {
    const std::size_t n = counts.size();
    for (int c = 0; c < channels; ++c) {
        const float *row = values.data() + static_cast<std::size_t>(c) * n;
        float *target = out + static_cast<int64_t>(c) * total;
        for (std::size_t j = 0; j < n; ++j)
            target = std::fill_n(target, counts[j], row[j]);
    }
}

} // namespace

std::vector<int64_t> frameCounts(std::span<const float> durations, float speed) {
    std::vector<int64_t> counts(durations.size(), 1);
    constexpr float limit = 0x1.0p63f;
    for (std::size_t j = 0; j < durations.size(); ++j) {
        if (!std::isfinite(durations[j]))
            throw ParadeeError::predictionFailed("output 'duration' holds a value that is not finite");
        const float q = std::nearbyint(durations[j] / speed);
        // A finite duration over a tiny (or no) speed: the speed's fault, not the model's. A duration
        // already beyond 64 bits leaves float's range at any speed below 1 and saturates as it would.
        if (!(speed > 0.0f) || (!std::isfinite(q) && std::fabs(durations[j]) < limit))
            throw ParadeeError::inputProcessingFailed("speed " + StringUtils::formatDecimal(speed) +
                                                      " gives no finite duration");
        if (q >= limit)
            counts[j] = std::numeric_limits<int64_t>::max();
        else if (q > 1.0f)
            counts[j] = static_cast<int64_t>(q);
    }
    return counts;
}

std::vector<float> expand(std::span<const float> values, int channels, std::span<const int64_t> counts) {
    // Values and counts that disagree would be read, or written, past the ends of the buffers.
    const platform::sys::NumberCheck check("ParadeeSynthesizer.expand", [](const std::string &message) {
        throw ParadeeError::inputProcessingFailed(message);
    });
    const auto n = static_cast<int64_t>(counts.size());
    if (values.size() != check.product({channels, n}, "channels \u00D7 ids"))
        throw ParadeeError::inputProcessingFailed("expand: " + std::to_string(values.size()) +
                                                  " values for " + std::to_string(channels) +
                                                  " channels \u00D7 " + std::to_string(n) + " ids");
    int64_t total = 0;
    for (const int64_t count : counts)
        if (__builtin_add_overflow(total, check.atLeast<int64_t>(count, 0, "frame count"), &total))
            throw ParadeeError::inputProcessingFailed("expand: the frame counts overflow 64 bits");
    std::vector<float> out(check.product({channels, total}, "channels \u00D7 frames"));
    paradeeExpandInto(values, channels, counts, total, out.data());
    return out;
}

std::vector<float> readChannelsByTime(const MLFeatureProvider &output, const std::string &name, int channels,
                                      int64_t time) {
    // Every output is read here, each value checked: a NaN duration, prosody or text feature is refused
    // naming its output, not the audio it would reach.
    const FiniteOutputReader reader(output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ParadeeError::predictionFailed("missing output '" + refusal.output + "'");
        throw ParadeeError::predictionFailed(refusal.text);
    });
    // The count is compared with the shape below, naming both.
    const std::shared_ptr<MLMultiArray> array = reader.array(name, 0);
    if (array->dataType() != MLMultiArrayDataType::Float32)
        throw ParadeeError::predictionFailed("output '" + name + "' is not float32");
    const auto &shape = array->shape();
    const auto shapeError = [&] {
        return ParadeeError::predictionFailed("output '" + name + "' has shape " + paradeeShapeText(shape) +
                                              ", expected " + std::to_string(channels) + "\u00D7" +
                                              std::to_string(time));
    };
    if (shape.empty() || shape.back() != time || array->count() != static_cast<int64_t>(channels) * time)
        throw shapeError();
    const auto &strides = array->strides();
    const int64_t timeStride = strides.back();
    const int64_t channelStride = strides.size() >= 2 ? strides[strides.size() - 2] : 0;
    // Leading dimensions are not checked one by one, so make sure the reads stay inside the buffer.
    const auto elements = static_cast<int64_t>(array->byteCount() / sizeof(float));
    if (time > 0 && channels > 0 && (channels - 1) * channelStride + (time - 1) * timeStride >= elements)
        throw shapeError();

    const float *data = array->dataPointer<float>();
    const auto count = static_cast<std::size_t>(channels) * static_cast<std::size_t>(time);
    if (timeStride == 1 && (channelStride == time || channels == 1))
        return std::vector<float>(data, data + count); // dense: one copy, nothing zeroed first
    std::vector<float> result(count);
    for (int c = 0; c < channels; ++c)
        for (int64_t t = 0; t < time; ++t)
            result[static_cast<std::size_t>(c * time + t)] = data[c * channelStride + t * timeStride];
    return result;
}

std::vector<float> synthesize(std::span<const int32_t> inputIds, float speed, uint64_t noiseSeed,
                              const MLModel &text, const MLModel &acoustic) {
    const auto n = static_cast<int64_t>(inputIds.size());
    if (n < 3 || n > 512)
        throw ParadeeError::inputProcessingFailed("token count " + std::to_string(n) +
                                                  " out of range (3...512)");
    if (!(speed > 0.0f))
        throw ParadeeError::inputProcessingFailed("speed must be > 0, got " +
                                                  StringUtils::formatDecimal(speed));
    // An infinite speed passes "> 0" and cuts every token to one frame, reported as success.
    platform::sys::NumberCheck("ParadeeSynthesizer", [](const std::string &message) {
        throw ParadeeError::inputProcessingFailed(message);
    }).finite(speed, "speed");

    auto ids = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, n}, MLMultiArrayDataType::Int32);
    std::copy(inputIds.begin(), inputIds.end(), ids->dataPointer<int32_t>());
    const auto encoded = predictOrFail<ParadeeError>(text, {{"input_ids", ids}});
    const auto durations = readChannelsByTime(*encoded, "duration", 1, n);
    const auto prosody = readChannelsByTime(*encoded, "d", ParadeeConstants::prosodyChannels, n);
    const auto features = readChannelsByTime(*encoded, "asr_tok", ParadeeConstants::textChannels, n);

    const auto counts = frameCounts(durations, speed);
    int64_t total = 0;
    for (const int64_t count : counts)
        total = count > std::numeric_limits<int64_t>::max() - total ? std::numeric_limits<int64_t>::max()
                                                                    : total + count;
    if (total > ParadeeConstants::maxFrames)
        throw ParadeeError::durationOverflow(total, ParadeeConstants::maxFrames);

    // Written straight into the model inputs: the largest piece makes millions of values.
    using Unfilled = MLMultiArray::Unfilled;
    auto en =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, ParadeeConstants::prosodyChannels, total},
                                       MLMultiArrayDataType::Float32, Unfilled{});
    auto asr = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, ParadeeConstants::textChannels, total},
                                              MLMultiArrayDataType::Float32, Unfilled{});
    paradeeExpandInto(prosody, ParadeeConstants::prosodyChannels, counts, total, en->dataPointer<float>());
    paradeeExpandInto(features, ParadeeConstants::textChannels, counts, total, asr->dataPointer<float>());
    const int64_t sampleCount = total * ParadeeConstants::samplesPerFrame;
    auto noise = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, sampleCount},
                                                MLMultiArrayDataType::Float32, Unfilled{});
    SeededNormalStream(noiseSeed).fill(noise->dataPointer<float>(), static_cast<std::size_t>(sampleCount));

    const auto rendered = predictOrFail<ParadeeError>(acoustic, {{"en", en}, {"asr", asr}, {"noise", noise}});
    // NaN or infinite samples are no speech: refused by the reader, never returned as a success.
    return readChannelsByTime(*rendered, "audio", 1, sampleCount);
}

} // namespace DuzezorEduzu::ParadeeSynthesizer
