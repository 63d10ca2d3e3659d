#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.h"

#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLInputCheck.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <string>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

using StyleSynthArray = std::shared_ptr<MLMultiArray>;
using StyleSynthInputs = std::map<std::string, StyleSynthArray>;

// The decoder's intermediate tensor always has this many channels.
constexpr int64_t styleSynthDecoderChannels = 512;
constexpr std::size_t styleSynthNoiseBlocks = 4;

std::string styleSynthShapeText(const std::vector<int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string styleSynthShapeOf(const MLMultiArray &array) {
    return styleSynthShapeText(StyleTTS2MultiArray::shape(array));
}

std::shared_ptr<MLFeatureProvider> styleSynthPredict(const MLModel &model, const StyleSynthInputs &inputs,
                                                     const std::string &stage) {
    const MLDictionaryFeatureProvider provider(inputs);
    try {
        return model.prediction(provider, platform::coreml::MLPredictionOptions{});
    } catch (const std::exception &error) {
        throw StyleTTS2Error::inferenceFailed(stage, error.what());
    }
}

// One output a stage returned, taken by its name, with what a shape refusal of it names:
// "<stage>.<output>".
struct StyleSynthOutput {
    StyleSynthArray array;
    std::string name;

    const MLMultiArray &operator*() const { return *array; }
    const MLMultiArray *operator->() const { return array.get(); }
};

StyleSynthOutput styleSynthTaken(const MLFeatureProvider &output, const std::string &name,
                                 const std::string &stage) {
    // Every stage output is read through here: a NaN or infinite value is refused naming the output that
    // returned it, before the next stage or the glue would carry it on into the samples. No stage has
    // nothing to return for a non-empty text: an empty output would end as silence.
    const FiniteOutputReader reader(output, [&stage](const OutputRefusal &refusal) {
        switch (refusal.kind) {
        case OutputRefusal::Kind::missing:
            throw StyleTTS2Error::inferenceFailed(stage, "no output `" + refusal.output + "`");
        case OutputRefusal::Kind::tooShort:
            throw StyleTTS2Error::inferenceFailed(stage, "`" + refusal.output + "` holds no values");
        case OutputRefusal::Kind::wrongShape:
        case OutputRefusal::Kind::notFinite:
            break;
        }
        throw StyleTTS2Error::inferenceFailed(stage, refusal.text);
    });
    return {reader.array(name), stage + "." + name};
}

// A single-output stage reads the model's first declared output.
StyleSynthOutput styleSynthSingle(const MLModel &model, const StyleSynthInputs &inputs,
                                  const std::string &stage) {
    const auto output = styleSynthPredict(model, inputs, stage);
    const auto &names = model.modelDescription().outputNames;
    if (names.empty())
        throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return styleSynthTaken(*output, names.front(), stage);
}

// A multi-output stage: each output taken by its name, in the order asked for. An output returned
// under another name would otherwise be read in the place of its neighbour.
std::vector<StyleSynthOutput> styleSynthNamed(const MLModel &model, const StyleSynthInputs &inputs,
                                              const std::vector<std::string> &names,
                                              const std::string &stage) {
    const auto output = styleSynthPredict(model, inputs, stage);
    const std::size_t count = output->featureNames().size();
    if (count != names.size())
        throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(names.size()) +
                                                         " outputs, got " + std::to_string(count));
    std::vector<StyleSynthOutput> arrays;
    for (const auto &name : names)
        arrays.push_back(styleSynthTaken(*output, name, stage));
    return arrays;
}

// An output of a shape the next step cannot take, refused naming it.
StyleTTS2Error styleSynthMisshapen(const StyleSynthOutput &output, const std::string &expected) {
    return StyleTTS2Error::invalidTensorShape(output.name, expected, styleSynthShapeOf(*output));
}

StyleSynthArray styleSynthFloats(std::span<const float> values, std::vector<int64_t> shape) {
    return StyleTTS2MultiArray::makeFloat32(values, shape);
}

StyleSynthArray styleSynthInts(std::span<const int32_t> values, std::vector<int64_t> shape) {
    return StyleTTS2MultiArray::makeInt32(values, shape);
}

// An output's count / `per`, refusing a count that `per` does not divide.
int styleSynthChannels(const StyleSynthOutput &output, int64_t per, const std::string &expected) {
    const int64_t count = output->count();
    if (per < 1 || count == 0 || count % per != 0 || count / per > std::numeric_limits<int>::max())
        throw styleSynthMisshapen(output, expected);
    return static_cast<int>(count / per);
}

// The F0 and noise curves and the harmonic source each hold a whole number of values per frame the
// alignment made, the two curves alike: a count the frames do not divide is a broken model, refused
// naming its output before the decoder takes it.
void styleSynthRequirePerFrame(const std::vector<StyleSynthOutput> &outputs,
                               const std::vector<std::string> &names, int64_t frames,
                               const std::string &stage) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int64_t count = outputs[i]->count();
        if (count < frames || count % frames != 0)
            throw StyleTTS2Error::inferenceFailed(stage, "`" + names[i] + "` holds " + std::to_string(count) +
                                                             " values, not a whole number for each of " +
                                                             std::to_string(frames) + " frames");
    }
    if (outputs[0]->count() != outputs[1]->count())
        throw StyleTTS2Error::inferenceFailed(
            stage, "`" + names[0] + "` holds " + std::to_string(outputs[0]->count()) + " values, `" +
                       names[1] + "` " + std::to_string(outputs[1]->count()) +
                       ": two curves over the same frames");
}

// An output's values in row-major order: read where they lie when they already are dense fp32,
// else converted into `copy`.
std::span<const float> styleSynthValues(const MLMultiArray &array, std::vector<float> &copy) {
    if (array.dataType() == MLMultiArrayDataType::Float32 && array.isContiguous())
        return {array.dataPointer<float>(), static_cast<std::size_t>(array.count())};
    copy = StyleTTS2MultiArray::extractFloats(array);
    return copy;
}

// An output the next stage reads as `shape`: handed over as it is when it has that shape, since the
// runtime binds a float array of either precision with the values a copy would hold; otherwise
// copied into an fp32 array of that shape.
StyleSynthArray styleSynthHandOver(const StyleSynthArray &array, const std::vector<int64_t> &shape) {
    if (platform::coreml::isFloatingPoint(array->dataType()) && array->shape() == shape)
        return array;
    return styleSynthFloats(StyleTTS2MultiArray::extractFloats(*array), shape);
}

// What output `outputName` became, of `type` and `shape`, is input `input` of the next stage: refused
// naming the output when that stage's description does not take it, before the stage's own refusal
// would name only its input.
void styleSynthRequireTaken(const std::string &outputName, MLMultiArrayDataType type,
                            const std::vector<int64_t> &shape, const MLModel &next, const std::string &input) {
    const auto &inputs = next.modelDescription().inputDescriptionsByName;
    if (const auto found = inputs.find(input); found != inputs.end())
        if (const auto refusal = platform::coreml::inputRefusal(found->second, type, shape))
            throw StyleTTS2Error::invalidTensorShape(
                outputName, "a shape `" + input + "` takes (" + *refusal + ")", styleSynthShapeText(shape));
}

// An output handed on as input `input` of the next stage, checked as above.
StyleSynthArray styleSynthPassedOn(const StyleSynthOutput &output, const std::vector<int64_t> &shape,
                                   const MLModel &next, const std::string &input) {
    styleSynthRequireTaken(output.name, output->dataType(), shape, next, input);
    return styleSynthHandOver(output.array, shape);
}

// A new fp32 array for the glue to fill completely.
StyleSynthArray styleSynthUnfilled(std::vector<int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32,
                                          MLMultiArray::Unfilled{});
}

std::span<float> styleSynthSpan(const MLMultiArray &array) {
    return {array.dataPointer<float>(), static_cast<std::size_t>(array.count())};
}

std::vector<float> styleSynthStyleVector(const StyleSynthOutput &output) {
    auto values = StyleTTS2MultiArray::extractFloats(*output);
    if (values.size() != static_cast<std::size_t>(StyleTTS2Constants::styleDim))
        throw styleSynthMisshapen(output, "[1, " + std::to_string(StyleTTS2Constants::styleDim) + "]");
    return values;
}

} // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger("StyleTTS2Synthesizer"), store(std::move(store)) {}

std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const int32_t> tokenIds,
                                                    std::span<const float> referenceMel,
                                                    int referenceMelFrames, float alpha, float beta,
                                                    uint64_t noiseSeed) {
    using namespace StyleTTS2Constants;

    // The weights blend two styles; one that is no finite number makes every style value NaN.
    const platform::sys::NumberCheck check("StyleTTS2Synthesizer", [](const std::string &message) {
        throw StyleTTS2Error::inferenceFailed("style", message);
    });
    check.finite(alpha, "alpha");
    check.finite(beta, "beta");

    // 1. Token length: the default models up to 57 tokens, else the smallest bucket that holds them.
    if (tokenIds.empty())
        throw StyleTTS2Error::invalidTensorShape("text_encoder", "[1, N \u2265 1]", "[1, 0]");
    const int realN =
        static_cast<int>(std::min<std::size_t>(tokenIds.size(), std::numeric_limits<int>::max()));
    const int paddedT =
        realN <= defaultBertTokens ? defaultBertTokens : StyleTTS2ModelStore::resolveBucket(realN);
    const int64_t n = realN;
    const int64_t t = paddedT;

    // The reference encoder reads the mel as [1, 1, 80, frames]; anything else would be read past.
    if (referenceMelFrames < 0 || referenceMel.size() != static_cast<std::size_t>(melNMels) *
                                                             static_cast<std::size_t>(referenceMelFrames))
        throw StyleTTS2Error::invalidTensorShape("ref_encoder",
                                                 "[1, 1, " + std::to_string(melNMels) + ", " +
                                                     std::to_string(referenceMelFrames) + "]",
                                                 std::to_string(referenceMel.size()) + " values");
    // A mel made by the caller: one value that is no finite number makes the style, and every sample, NaN.
    const platform::sys::NumberCheck melCheck("StyleTTS2Synthesizer", [](const std::string &message) {
        throw StyleTTS2Error::inferenceFailed("ref_encoder", message);
    });
    const auto nonFinite = std::find_if(referenceMel.begin(), referenceMel.end(),
                                        [](float value) { return !std::isfinite(value); });
    if (nonFinite != referenceMel.end())
        melCheck.finite(*nonFinite,
                        "reference mel value " + std::to_string(nonFinite - referenceMel.begin()));

    // Every stage's model is taken now and held to the end, so a cleanup() that unloads the store
    // meanwhile does not pull a model from under this call.
    const auto textEncoder = store->textEncoder();
    const auto bert = store->bertModel(realN);
    const auto refEncoder = store->refEncoder();
    const auto sampler = store->samplerModel(realN);
    const auto durationPredictor = store->durationPredictor();
    const auto source = store->fusedF0nHarSource();
    const auto decoderPre = store->decoderPre();
    const auto decoderUpsample = store->decoderUpsample();
    // Taken after the models: a synthesis whose bucket is still being fetched holds up no other.
    std::lock_guard lock(mutex_);

    // 2. Text encoder.
    const std::vector<int32_t> zeroMask(tokenIds.size(), 0);
    const int32_t lengthValue = realN;
    const auto textEncoderOut =
        styleSynthSingle(*textEncoder,
                         {{"tokens", styleSynthInts(tokenIds, {1, n})},
                          {"input_lengths", styleSynthInts(std::span<const int32_t>(&lengthValue, 1), {1})},
                          {"text_mask", styleSynthInts(zeroMask, {1, n})}},
                         "text_encoder");
    const int textChannels = styleSynthChannels(textEncoderOut, n, "[1, C, " + std::to_string(realN) + "]");

    // 3. BERT on the ids padded to T.
    std::vector<int32_t> paddedIds(static_cast<std::size_t>(paddedT), 0);
    std::vector<int32_t> attentionMask(static_cast<std::size_t>(paddedT), 0);
    std::copy(tokenIds.begin(), tokenIds.end(), paddedIds.begin());
    std::fill_n(attentionMask.begin(), tokenIds.size(), 1);
    const auto bertOut = styleSynthNamed(*bert,
                                         {{"tokens", styleSynthInts(paddedIds, {1, t})},
                                          {"attention_mask", styleSynthInts(attentionMask, {1, t})}},
                                         {"bert_dur", "d_en"}, "bert");
    const auto dEnShape = StyleTTS2MultiArray::shape(*bertOut[1]);
    if (dEnShape.size() != 3 || dEnShape[0] < 1 || dEnShape[2] != t ||
        dEnShape[1] > std::numeric_limits<int>::max())
        throw styleSynthMisshapen(bertOut[1], "[1, C, " + std::to_string(paddedT) + "]");
    const int dEnChannels = static_cast<int>(dEnShape[1]);
    // The real tokens' columns of every channel (batch 0).
    std::vector<float> dEnCopy;
    const auto dEnFull = styleSynthValues(*bertOut[1], dEnCopy);
    const auto dEn = styleSynthUnfilled({1, dEnChannels, n});
    const auto dEnValues = styleSynthSpan(*dEn);
    for (int64_t c = 0; c < dEnChannels; ++c)
        std::copy_n(dEnFull.begin() + c * t, n, dEnValues.begin() + c * n);
    const int bertChannels = styleSynthChannels(bertOut[0], t, "[1, " + std::to_string(paddedT) + ", C]");

    // 4. Reference style.
    const auto refS = styleSynthStyleVector(styleSynthSingle(
        *refEncoder, {{"mel", styleSynthFloats(referenceMel, {1, 1, melNMels, referenceMelFrames})}},
        "ref_encoder"));

    // 5. Diffusion sampler: 256 values, then four blocks of 256, from one seeded source.
    StyleTTS2NoiseSource noise(noiseSeed);
    const auto noiseIn = noise.nextGaussianArray(styleDim);
    const auto noisesAux = noise.nextGaussianArray(static_cast<int>(styleSynthNoiseBlocks) * styleDim);
    const auto sPred = styleSynthStyleVector(styleSynthSingle(
        *sampler,
        {{"noise_in", styleSynthFloats(noiseIn, {1, 1, styleDim})},
         {"noises_aux",
          styleSynthFloats(noisesAux, {static_cast<int64_t>(styleSynthNoiseBlocks), 1, 1, styleDim})},
         {"embedding", styleSynthPassedOn(bertOut[0], {1, t, bertChannels}, *sampler, "embedding")},
         {"features", styleSynthFloats(refS, {1, styleDim})}},
        "fused_diffusion_sampler"));

    // 6. Blend.
    // Refused by name when the blend leaves the float range.
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);

    // 7-8. Durations.
    const auto durationOut = styleSynthNamed(*durationPredictor,
                                             {{"d_en", dEn},
                                              {"s", styleSynthFloats(style.s128, {1, refSplit})},
                                              {"text_mask", styleSynthInts(zeroMask, {1, n})}},
                                             {"d", "duration_logits"}, "duration_predictor");
    const auto durations = StyleTTS2GlueOps::roundDurations(*durationOut[1]);
    if (durations.size() != tokenIds.size())
        throw styleSynthMisshapen(durationOut[1], "[1, " + std::to_string(realN) + ", C]");
    const int prosodyChannels =
        styleSynthChannels(durationOut[0], n, "[1, " + std::to_string(realN) + ", C]");
    // Those channels become the source model's `en`: a width it does not take is this output's fault.
    if (const auto enShape = declaredInputShape(*source, "en");
        enShape && enShape->size() == 3 && (*enShape)[1] > 0 && (*enShape)[1] != prosodyChannels)
        throw styleSynthMisshapen(durationOut[0],
                                  "[1, " + std::to_string(realN) + ", " + std::to_string((*enShape)[1]) + "]");

    // 9. Alignment.
    const int frames = StyleTTS2GlueOps::totalFrames(durations);
    logger.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(frames) +
                " frames");

    // 10-11. Token features spread over their frames, then one frame later.
    std::vector<float> dCopy, tEnCopy;
    const auto dT =
        StyleTTS2GlueOps::transposeLast2D(styleSynthValues(*durationOut[0], dCopy), realN, prosodyChannels);
    const auto en = styleSynthUnfilled({1, prosodyChannels, frames});
    StyleTTS2GlueOps::alignAndShift(dT, prosodyChannels, realN, durations, styleSynthSpan(*en));
    const auto asr = styleSynthUnfilled({1, textChannels, frames});
    StyleTTS2GlueOps::alignAndShift(styleSynthValues(*textEncoderOut, tEnCopy), textChannels, realN,
                                    durations, styleSynthSpan(*asr));

    // 12. F0, noise and harmonic source.
    const std::vector<std::string> sourceNames{"f0_out", "n_out", "source_har"};
    const auto sourceOut =
        styleSynthNamed(*source, {{"en", en}, {"s", styleSynthFloats(style.s128, {1, refSplit})}},
                        sourceNames, "fused_f0n_har_source");
    styleSynthRequirePerFrame(sourceOut, sourceNames, frames, "fused_f0n_har_source");
    const auto &f0 = sourceOut[0];
    const auto &noiseCurve = sourceOut[1];
    const auto &har = sourceOut[2];

    // 13. Decoder front. The text encoder's channels reach it only through the alignment.
    styleSynthRequireTaken(textEncoderOut.name, asr->dataType(), asr->shape(), *decoderPre, "asr");
    const auto xPreOut = styleSynthSingle(
        *decoderPre,
        {{"asr", asr},
         {"f0_pred", styleSynthPassedOn(f0, {1, f0->count()}, *decoderPre, "f0_pred")},
         {"n_pred", styleSynthPassedOn(noiseCurve, {1, noiseCurve->count()}, *decoderPre, "n_pred")},
         {"ref", styleSynthFloats(style.ref128, {1, refSplit})}},
        "decoder_pre");
    const int64_t doubledFrames = 2 * static_cast<int64_t>(frames);
    if (xPreOut->count() != styleSynthDecoderChannels * doubledFrames)
        throw styleSynthMisshapen(xPreOut, "[1, " + std::to_string(styleSynthDecoderChannels) + ", " +
                                               std::to_string(doubledFrames) + "]");

    // 14. Upsampling decoder.
    auto samples = StyleTTS2MultiArray::extractFloats(*styleSynthSingle(
        *decoderUpsample,
        {{"x_pre", styleSynthPassedOn(xPreOut, {1, styleSynthDecoderChannels, doubledFrames},
                                      *decoderUpsample, "x_pre")},
         {"ref", styleSynthFloats(style.ref128, {1, refSplit})},
         {"har_source", styleSynthPassedOn(har, {1, 1, har->count()}, *decoderUpsample, "har_source")}},
        "decoder_upsample"));

    // 15. The decoder's last samples are edge artefacts.
    const auto trim = static_cast<std::size_t>(tailTrimSamples);
    if (samples.size() <= trim)
        return {};
    samples.resize(samples.size() - trim);
    return samples;
}

} // namespace DuzezorEduzu
