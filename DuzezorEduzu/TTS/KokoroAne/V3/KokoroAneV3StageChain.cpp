#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Arrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr int64_t v3BertWidth = 768;
constexpr int64_t v3SamplesPerFrame = 600;
constexpr int64_t v3MaxFrames = 2000;
constexpr float v3SourceWeight = 0.0009765625f; // 2^-10

// Every stage output is read here: a missing output, one shorter than what is read of it, or a NaN or
// infinite value is refused naming the output that returned it, not a later stage or the native source
// it would reach.
FiniteOutputReader v3Outputs(const MLFeatureProvider &outputs) {
    return FiniteOutputReader(outputs, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw KokoroAneV3Error::missingOutput(refusal.output);
        throw KokoroAneV3Error::invalidInput("Model output " + refusal.text);
    });
}

std::shared_ptr<MLMultiArray> v3Output(const MLFeatureProvider &outputs, const std::string &name,
                                       int64_t minimumCount = 1) {
    return v3Outputs(outputs).array(name, minimumCount);
}

// An output the model may leave out (the source generator returns audio, a waveform or features).
std::shared_ptr<MLMultiArray> v3OptionalOutput(const MLFeatureProvider &outputs, const std::string &name) {
    const FiniteOutputReader reader = v3Outputs(outputs);
    return reader.has(name) ? reader.array(name) : nullptr;
}

std::vector<float> v3Filled(int64_t count, float value) {
    return std::vector<float>(static_cast<std::size_t>(count), value);
}

// Halves away from zero, at least one frame per token.
std::vector<int32_t> v3Durations(const std::vector<float> &predicted) {
    std::vector<int32_t> durations;
    durations.reserve(predicted.size());
    for (float value : predicted) {
        if (!std::isfinite(value) || value < 0 || value > static_cast<float>(v3MaxFrames))
            throw KokoroAneV3Error::invalidInput("Invalid predicted durations");
        durations.push_back(std::max<int32_t>(1, static_cast<int32_t>(std::round(value))));
    }
    return durations;
}

} // namespace

std::shared_ptr<MLMultiArray> KokoroAneV3Pipeline::resizeTime(const MLMultiArray &array, int64_t length) {
    const std::vector<int64_t> &shape = array.shape();
    if ((shape.size() != 2 && shape.size() != 3) || shape[0] != 1 ||
        array.dataType() != MLMultiArrayDataType::Float16 || length < 1)
        throw KokoroAneV3Error::invalidInput("Invalid resize shape");
    // Frames of one chunk: a length near INT64_MAX would allocate without end.
    if (length > (int64_t{1} << 24))
        throw KokoroAneV3Error::invalidInput("Invalid resize length " + std::to_string(length));
    std::vector<int64_t> resizedShape = shape;
    resizedShape.back() = length;
    auto resized = std::make_shared<MLMultiArray>(resizedShape, MLMultiArrayDataType::Float16);
    const int64_t channels = shape.size() == 3 ? shape[1] : 1;
    const int64_t channelStride = shape.size() == 3 ? array.strides()[1] : 0;
    const int64_t timeStride = array.strides().back();
    const int64_t kept = std::min(shape.back(), length);
    const uint16_t *from = array.dataPointer<uint16_t>();
    uint16_t *to = resized->dataPointer<uint16_t>();
    for (int64_t c = 0; c < channels; ++c) {
        const uint16_t *channel = from + c * channelStride;
        uint16_t *row = to + c * length;
        if (timeStride == 1)
            std::memcpy(row, channel, static_cast<std::size_t>(kept) * sizeof(uint16_t));
        else
            for (int64_t k = 0; k < kept; ++k)
                row[k] = channel[k * timeStride];
    }
    return resized;
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::runChain(std::span<const int32_t> inputIds,
                                                          std::span<const float> style, float speed,
                                                          const std::stop_token &stopToken) const {
    using namespace KokoroAneV3Arrays;
    const auto n = static_cast<int64_t>(inputIds.size());
    Timings timings;

    const auto ids = int32Array({1, n}, inputIds);
    const std::vector<int32_t> onesValues(inputIds.size(), 1);
    const auto ones = int32Array({1, n}, onesValues);
    const auto styleHalf = float16Array({1, 128}, style.subspan(128, 128));
    const auto timbreHalf = float16Array({1, 128}, style.subspan(0, 128));
    const auto speedHalf = float16Array({1}, std::span<const float>(&speed, 1));

    // Text encoder: the smallest bucket that holds the ids, padded and masked; else the exact length.
    std::shared_ptr<MLMultiArray> bertDur;
    const auto bucket =
        std::find_if(albertBuckets_.begin(), albertBuckets_.end(), [n](int64_t size) { return size >= n; });
    if (bucket != albertBuckets_.end()) {
        const int64_t b = *bucket;
        std::vector<int32_t> paddedIds(static_cast<std::size_t>(b), 0);
        std::vector<int32_t> mask(static_cast<std::size_t>(b), 0);
        std::copy(inputIds.begin(), inputIds.end(), paddedIds.begin());
        std::fill_n(mask.begin(), n, 1);
        const auto outputs = runStage(
            "Albert_" + std::to_string(b),
            {{"input_ids", int32Array({1, b}, paddedIds)}, {"attention_mask", int32Array({1, b}, mask)}},
            timings, stopToken);
        const std::vector<float> encoded = readFloats(*v3Output(*outputs, "bert_dur"));
        if (static_cast<int64_t>(encoded.size()) < v3BertWidth * n)
            throw KokoroAneV3Error::invalidInput(
                "Model output bert_dur holds fewer than 768 values per token");
        bertDur =
            float16Array({1, n, v3BertWidth},
                         std::span<const float>(encoded.data(), static_cast<std::size_t>(v3BertWidth * n)));
    } else {
        const auto outputs =
            runStage("Albert", {{"input_ids", ids}, {"attention_mask", ones}}, timings, stopToken);
        bertDur = halfCopy(*v3Output(*outputs, "bert_dur", v3BertWidth * n), "Model output `bert_dur`");
    }

    // Durations: the speed enters here and nowhere else.
    const auto predictor = runStage("PostAlbert",
                                    {{"bert_dur", bertDur},
                                     {"input_ids", ids},
                                     {"attention_mask", ones},
                                     {"style_s", styleHalf},
                                     {"speed", speedHalf}},
                                    timings, stopToken);
    // Any value may come back: v3Durations refuses each that is no frame count, NaN and infinities too.
    const std::vector<float> predicted =
        readFloats(*v3Outputs(*predictor).array("duration", 1, OutputValues::any));
    if (static_cast<int64_t>(predicted.size()) != n)
        throw KokoroAneV3Error::invalidInput("Model output duration does not hold one value per token");
    const std::vector<int32_t> durations = v3Durations(predicted);
    int64_t frames = 0;
    for (int32_t duration : durations)
        frames += duration;
    if (durations.empty() || frames < 2 || frames > v3MaxFrames)
        throw KokoroAneV3Error::invalidInput("Audio exceeds 2000-frame limit");
    const auto predDur = int32Array({1, n}, durations);
    const auto d = halfCopy(*v3Output(*predictor, "d", n), "Model output `d`");
    const auto tEn = halfCopy(*v3Output(*predictor, "t_en", n), "Model output `t_en`");

    const auto aligned =
        runStage("Alignment", {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings, stopToken);
    const auto asr = halfCopy(*v3Output(*aligned, "asr"), "Model output `asr`");
    const auto en = halfCopy(*v3Output(*aligned, "en"), "Model output `en`");
    // Every later stage sizes its frames from the durations: an alignment of another length is named
    // here, not where a later stage trips over it.
    for (const auto &[name, array] : {std::pair{"asr", asr}, std::pair{"en", en}})
        if (array->shape().size() != 3 || array->shape().back() != frames)
            throw KokoroAneV3Error::invalidInput(std::string("Model output `") + name + "` does not hold " +
                                                 std::to_string(frames) + " frames");

    const auto prosody = runStage("Prosody", {{"en", en}, {"style_s", styleHalf}}, timings, stopToken);
    const auto f0Raw = v3Output(*prosody, "F0");
    const auto nRaw = v3Output(*prosody, "N");
    // Both curves reach the vocoder on either path: a curve of another length would be read past its
    // end or cut short there, or refused by a later stage that names only its own input.
    for (const auto &[name, curve] : {std::pair{"F0", &f0Raw}, std::pair{"N", &nRaw}})
        if ((*curve)->count() != 2 * frames)
            throw KokoroAneV3Error::invalidInput("Model output " + std::string(name) +
                                                 " does not hold 2 values per frame: \"" + name +
                                                 "\" holds " + std::to_string((*curve)->count()) + " for " +
                                                 std::to_string(frames) + " frames");
    const auto decoderBucket = std::find_if(decoderBuckets_.begin(), decoderBuckets_.end(),
                                            [frames](int64_t size) { return size >= frames; });
    // The curves go on in their own shape, to the decoder of this length or to the noise and vocoder
    // stages: one of another rank is the prosody output's fault, not that stage's input's.
    const std::string decoderKey =
        decoderBucket != decoderBuckets_.end() ? "Decoder_" + std::to_string(*decoderBucket) : "";
    for (const auto &[name, curve, stage, input] :
         {std::tuple{"F0", &f0Raw, decoderKey.empty() ? "Noise" : decoderKey, "F0_curve"},
          std::tuple{"F0", &f0Raw, decoderKey.empty() ? "Vocoder" : decoderKey, "F0_curve"},
          std::tuple{"N", &nRaw, decoderKey.empty() ? "Vocoder" : decoderKey, "N_pred"}})
        if (const auto taken = declaredInputShape(model(stage), input);
            taken && (*curve)->shape().size() != taken->size())
            throw KokoroAneV3Error::invalidInput(
                "Model output `" + std::string(name) + "` has " + std::to_string((*curve)->shape().size()) +
                " axes, " + stage + " takes " + std::to_string(taken->size()) + " as `" + input + "`");
    const auto f0Half = halfCopy(*f0Raw, "Model output `F0`");
    const auto nHalf = halfCopy(*nRaw, "Model output `N`");

    // The features the tail turns into samples, read whole at the shape the tail declares for them (its
    // free axes any length): one of another shape is this stage's output's fault, refused before the tail
    // runs rather than as the tail's input. Their length can only be judged by the samples (below).
    const auto tailFeatures = [this](const MLFeatureProvider &outputs) {
        const FiniteOutputReader reader = v3Outputs(outputs);
        const auto taken = declaredInputShape(model("Tail"), "x_pre");
        auto features = taken ? reader.shaped("x_pre", *taken) : reader.array("x_pre");
        if (features->count() == 0)
            reader.array("x_pre"); // refused as holding no values
        return features;
    };

    std::shared_ptr<MLMultiArray> audio;
    std::string audioName = "audio";
    std::shared_ptr<MLMultiArray> tailInput;
    bool usedFastVocoder = false;
    if (decoderBucket != decoderBuckets_.end()) {
        usedFastVocoder = true;
        const int64_t t = *decoderBucket;
        const auto sourceStarted = std::chrono::steady_clock::now();
        const std::vector<float> f0 = readFloats(*f0Raw);
        const std::vector<float> spectrum = source_.spectrum(source_.waveform(f0));
        const auto har = float32Array({1, 22, 120 * frames + 1}, spectrum);
        const auto sourceFinished = std::chrono::steady_clock::now();
        timings["NativeSource"] =
            std::chrono::duration<double, std::milli>(sourceFinished - sourceStarted).count();

        std::vector<float> maskValues(static_cast<std::size_t>(t), 0.0f);
        std::fill_n(maskValues.begin(), frames, 1.0f);
        const auto decoded = runStage("Decoder_" + std::to_string(t),
                                      {{"asr", resizeTime(*asr, t)},
                                       {"F0_curve", resizeTime(*f0Half, 2 * t)},
                                       {"N_pred", resizeTime(*nHalf, 2 * t)},
                                       {"style_timbre", timbreHalf},
                                       {"mask", float16Array({1, 1, t}, maskValues)}},
                                      timings, stopToken);
        const auto decodedFeatures = v3Output(*decoded, "features");
        // Cut or padded to this chunk's frames below: a features output of another rank would be
        // refused there without its name.
        if (decodedFeatures->shape().size() != 3)
            throw KokoroAneV3Error::invalidInput("Model output `features` has " +
                                                 std::to_string(decodedFeatures->shape().size()) +
                                                 " axes, expected [1, channels, frames]");
        const auto features = resizeTime(*decodedFeatures, 2 * frames);

        const auto &declared = model("SourceGenerator").modelDescription().inputDescriptionsByName;
        Inputs generatorInputs;
        if (declared.contains("ref_s")) {
            generatorInputs = {
                {"x_pre", features},
                {"har", har},
                {"ref_s", float32Array({1, 256}, style)},
                {"mask", float32Array({1, 1, 2 * frames}, v3Filled(2 * frames, 1.0f))},
                {"mask_x10", float32Array({1, 1, 20 * frames}, v3Filled(20 * frames, 1.0f))},
                {"mask_x60", float32Array({1, 1, 120 * frames + 1}, v3Filled(120 * frames + 1, 1.0f))}};
        } else {
            generatorInputs = {{"features", features}, {"har", har}, {"style_timbre", timbreHalf}};
        }
        if (const auto weights = declared.find("weights_x10"); weights != declared.end()) {
            const auto &constraint = weights->second.multiArrayConstraint;
            const bool channelFirst = constraint && constraint->shape.size() > 1 && constraint->shape[1] == 1;
            const int64_t x10 = 20 * frames;
            const int64_t x60 = 120 * frames + 1;
            generatorInputs["weights_x10"] =
                float16Array(channelFirst ? std::vector<int64_t>{1, 1, x10} : std::vector<int64_t>{1, x10, 1},
                             v3Filled(x10, v3SourceWeight));
            generatorInputs["weights_x60"] =
                float16Array(channelFirst ? std::vector<int64_t>{1, 1, x60} : std::vector<int64_t>{1, x60, 1},
                             v3Filled(x60, v3SourceWeight));
        }
        const auto generated = runStage("SourceGenerator", std::move(generatorInputs), timings, stopToken);
        audio = v3OptionalOutput(*generated, "audio");
        if (!audio) {
            audio = v3OptionalOutput(*generated, "waveform");
            audioName = "waveform";
        }
        if (!audio) {
            // A generator without its samples hands its features to the tail; one that returns
            // neither is named by all three outputs it could have returned.
            if (!v3Outputs(*generated).has("x_pre"))
                throw KokoroAneV3Error::missingOutput("audio, waveform or x_pre");
            tailInput = tailFeatures(*generated);
        }
    } else {
        const auto noise = runStage("Noise",
                                    {{"F0_curve", singleCopy(*f0Raw)},
                                     {"style_timbre", float32Array({1, 128}, style.subspan(0, 128))}},
                                    timings, stopToken);
        const auto source0 = halfCopy(*v3Output(*noise, "x_source_0"), "Model output `x_source_0`");
        const auto source1 = halfCopy(*v3Output(*noise, "x_source_1"), "Model output `x_source_1`");
        const auto vocoded = runStage("Vocoder",
                                      {{"asr", asr},
                                       {"F0_curve", f0Half},
                                       {"N_pred", nHalf},
                                       {"style_timbre", timbreHalf},
                                       {"x_source_0", source0},
                                       {"x_source_1", source1}},
                                      timings, stopToken);
        tailInput = tailFeatures(*vocoded);
    }
    if (tailInput) {
        const auto tail = runStage("Tail", {{"x_pre", singleCopy(*tailInput)}}, timings, stopToken);
        audio = v3Output(*tail, "audio");
        audioName = "audio";
    }

    Result result;
    result.samples = readFloats(*audio);
    // The features the tail turns into samples are shaped as the models choose, so their length can
    // only be judged by the samples: a wrong count names what the tail was given too.
    if (static_cast<int64_t>(result.samples.size()) != v3SamplesPerFrame * frames)
        throw KokoroAneV3Error::invalidInput(
            "Invalid audio output: model output `" + audioName + "` holds " +
            std::to_string(result.samples.size()) + " samples for " + std::to_string(frames) + " frames" +
            (tailInput ? " (the tail was given `x_pre` of shape " +
                             FeatureFrameArrays::shapeText(tailInput->shape()) + ")"
                       : ""));
    if (!std::all_of(result.samples.begin(), result.samples.end(), [](float v) { return std::isfinite(v); }))
        throw KokoroAneV3Error::invalidInput("Invalid audio output");
    result.acousticFrames = static_cast<int>(frames);
    result.predictedDurations = durations;
    result.timings = std::move(timings);
    result.usedFastVocoder = usedFastVocoder;
    return result;
}

} // namespace DuzezorEduzu
