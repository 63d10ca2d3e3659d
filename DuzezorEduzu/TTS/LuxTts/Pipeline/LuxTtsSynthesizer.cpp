#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"

#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Audio/LoudFrames.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsConstants.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsRowCopy.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSolver.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace C = LuxTtsConstants;

using LuxArrayPtr = std::shared_ptr<MLMultiArray>;

LuxArrayPtr luxMakeArray(std::vector<int64_t> shape, MLMultiArrayDataType dataType) {
    try {
        return std::make_shared<MLMultiArray>(std::move(shape), dataType);
    } catch (const std::exception &error) {
        throw LuxTtsError::inferenceFailed("allocation", error.what());
    }
}

std::shared_ptr<MLFeatureProvider> luxPredict(const std::string &stage, const MLModel &model,
                                              const std::map<std::string, LuxArrayPtr> &inputs) {
    try {
        return model.prediction(MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception &error) {
        throw LuxTtsError::inferenceFailed(stage, error.what());
    }
}

// The named output array, read checked: inferenceFailed with `missing` when the model gave none, or
// naming the output when it holds fewer than `minimumCount` values or a value `allowed` refuses.
const MLMultiArray &luxOutput(const MLFeatureProvider &outputs, const std::string &name,
                              const std::string &stage, const std::string &missing, int64_t minimumCount,
                              OutputValues allowed = OutputValues::finite) {
    const FiniteOutputReader reader(outputs, [&](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw LuxTtsError::inferenceFailed(stage, missing);
        throw LuxTtsError::inferenceFailed(stage, refusal.text);
    });
    // The provider keeps the array alive.
    return *reader.array(name, minimumCount, allowed);
}


std::string luxDecimalText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

} // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

std::vector<float> LuxTtsSynthesizer::initialNoise(std::uint64_t seed, std::size_t count) {
    // Far past the largest latent (maxFrames x featDim): a count near SIZE_MAX would draw gigabytes.
    platform::sys::NumberCheck("LuxTtsSynthesizer.initialNoise").atMost(count, std::size_t{1} << 24, "count");
    SplitMix64 generator(seed == 0 ? 0xDEADBEEFCAFEBABEULL : seed);
    // A zero uniform would make ln(u1) infinite; the smallest normal double stands for it.
    const auto draw = [&generator] {
        const double u = generator.uniform53();
        return u == 0.0 ? 0x1.0p-1022 : u;
    };
    std::vector<float> values(count);
    for (float &value : values) {
        const double u1 = draw();
        const double u2 = draw();
        value = static_cast<float>(std::cos(2.0 * std::numbers::pi * u2) * std::sqrt(-2.0 * std::log(u1)));
    }
    return values;
}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(std::span<const int> promptTokenIds,
                                                    std::span<const int> textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed, std::stop_token stop) const {
    // 1. Inputs.
    if (promptTokenIds.empty())
        throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty())
        throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty())
        throw LuxTtsError::invalidPromptAudio("no samples");
    if (!(speed > 0.0f))
        throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + StringUtils::formatDecimal(speed) +
                                              ")");
    // An infinite speed passes "> 0" and estimates no frames at all, which would blame the text.
    platform::sys::NumberCheck("LuxTtsSynthesizer", [](const std::string &message) {
        throw LuxTtsError::invalidPromptAudio(message);
    }).finite(speed, "speed");

    // 2. Prompt: the first five seconds, quiet ones brought up to the target loudness.
    std::vector<float> prompt(promptAudio24k.begin(),
                              promptAudio24k.begin() +
                                  std::min<std::size_t>(promptAudio24k.size(), C::maxPromptSamples));
    // A NaN read as silence and an infinity reached the model: both are named for what they are.
    if (!allSamplesFinite(prompt))
        throw LuxTtsError::invalidPromptAudio("prompt audio holds samples that are not finite numbers");
    // Far beyond full scale a prompt is no voice the model can continue (its spectrum would overflow
    // single precision but for the extractor's scaling); refused as the prompt's, not blamed on the model.
    if (holdsLoudSamples(prompt))
        throw LuxTtsError::invalidPromptAudio("prompt audio is too loud: it holds samples beyond \u00B1" +
                                              platform::sys::numberText(loudFrameLimit));
    // Squared in double: a finite prompt of 1e19 or more would give an infinite loudness in single
    // precision, and a run of denormals none at all (nor a finite gain).
    const double squares = platform::dsp::sumOfSquaresInDouble(prompt.data(), prompt.size());
    const double promptRms = std::sqrt(squares / static_cast<double>(prompt.size()));
    if (!(promptRms > 0.0))
        throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    const float rms = static_cast<float>(promptRms);
    const bool boosted = promptRms < static_cast<double>(C::targetRms);
    if (boosted) {
        const double gain = static_cast<double>(C::targetRms) / promptRms;
        for (float &sample : prompt)
            sample = static_cast<float>(static_cast<double>(sample) * gain);
    }

    // 3. Prompt mel.
    const std::vector<std::vector<float>> mel = LuxTtsMelExtractor().extract(prompt);
    const int l = static_cast<int>(mel.size());
    if (l == 0)
        throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    // 4. Tokens, with one slot left for the pad position.
    const int promptCount = static_cast<int>(promptTokenIds.size());
    const int textCount = static_cast<int>(textTokenIds.size());
    const std::size_t tokenTotal = promptTokenIds.size() + textTokenIds.size();
    if (tokenTotal >= static_cast<std::size_t>(C::maxTokens))
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(tokenTotal) +
                                        " + pad slot > " + std::to_string(C::maxTokens));
    const int m = static_cast<int>(tokenTotal);

    // 5. Lengths. Checked in double first: a tiny speed would not fit an integer. Where the text's
    // frames at speed 1 would fit, the speed is what put them out of range, and the refusal says so.
    const double framesPerSpeed =
        std::ceil(static_cast<double>(l) / static_cast<double>(promptCount) * static_cast<double>(textCount));
    const double generatedEstimate = std::ceil(static_cast<double>(l) / static_cast<double>(promptCount) *
                                               static_cast<double>(textCount) / static_cast<double>(speed));
    const std::string atSpeed = " at speed " + StringUtils::formatDecimal(speed);
    if (static_cast<double>(l) + generatedEstimate > static_cast<double>(C::maxFrames)) {
        const bool bySpeed = static_cast<double>(l) + framesPerSpeed <= static_cast<double>(C::maxFrames);
        throw LuxTtsError::inputTooLong(
            "features length " + luxDecimalText(static_cast<double>(l) + generatedEstimate) +
            (bySpeed ? atSpeed : std::string()) + " > " + std::to_string(C::maxFrames) + " frames " +
            "(shorter text or shorter prompt required)");
    }
    const int F = LuxTtsSolver::featuresLength(l, promptCount, textCount, static_cast<double>(speed));
    const int g = F - l;
    if (g <= 1)
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(g) + " generated frames" +
                                           (framesPerSpeed > 1 ? atSpeed + " \u2014 speed too high"
                                                               : std::string(" \u2014 text too short")));
    int B = 0;
    for (const int bucket : C::vocoderBuckets)
        if (bucket >= g) {
            B = bucket;
            break;
        }
    if (B == 0)
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(g) +
                                        " exceed the largest vocoder bucket " + "(" +
                                        std::to_string(C::vocoderBuckets.back()) + ")");

    // 6. Text encoder: one embedding per token plus the pad slot after them.
    const int D = C::featDim;
    const LuxArrayPtr tokens = luxMakeArray({1, C::maxTokens}, MLMultiArrayDataType::Int32);
    const LuxArrayPtr tokenMask = luxMakeArray({1, C::maxTokens}, MLMultiArrayDataType::Float32);
    {
        int32_t *ids = tokens->dataPointer<int32_t>();
        std::copy(promptTokenIds.begin(), promptTokenIds.end(), ids);
        std::copy(textTokenIds.begin(), textTokenIds.end(), ids + promptCount);
        std::fill(tokenMask->dataPointer<float>() + m, tokenMask->dataPointer<float>() + C::maxTokens, 1.0f);
    }
    std::vector<float> embeddings(static_cast<std::size_t>(m + 1) * D);
    {
        const auto outputs = luxPredict("TextEncoder", *store_->textEncoder(),
                                        {{"tokens", tokens}, {"padding_mask", tokenMask}});
        LuxTtsRowCopy::copyRows(
            luxOutput(*outputs, "token_embeds", "TextEncoder", "no token_embeds", int64_t{m + 1} * D),
            embeddings.data(), m + 1, D, "TextEncoder", "token_embeds");
    }

    // 7. Flow inputs, made once for the four steps.
    const LuxArrayPtr textCondition = luxMakeArray({1, C::maxFrames, D}, MLMultiArrayDataType::Float32);
    const LuxArrayPtr speechCondition = luxMakeArray({1, C::maxFrames, D}, MLMultiArrayDataType::Float32);
    const LuxArrayPtr frameMask = luxMakeArray({1, C::maxFrames}, MLMultiArrayDataType::Float32);
    const LuxArrayPtr x = luxMakeArray({1, C::maxFrames, D}, MLMultiArrayDataType::Float32);
    const LuxArrayPtr t = luxMakeArray({1}, MLMultiArrayDataType::Float32);
    const LuxArrayPtr guidance = luxMakeArray({1}, MLMultiArrayDataType::Float32);
    guidance->dataPointer<float>()[0] = C::guidanceScale;
    const std::vector<int> index = LuxTtsSolver::tokensIndex(m, F);
    {
        float *text = textCondition->dataPointer<float>();
        for (int f = 0; f < F; ++f)
            std::copy_n(embeddings.data() + static_cast<std::size_t>(index[static_cast<std::size_t>(f)]) * D,
                        D, text + static_cast<std::size_t>(f) * D);
        float *speech = speechCondition->dataPointer<float>();
        for (int f = 0; f < l; ++f)
            for (int c = 0; c < D; ++c)
                speech[static_cast<std::size_t>(f) * D + c] =
                    mel[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)] * C::featScale;
        std::fill(frameMask->dataPointer<float>() + F, frameMask->dataPointer<float>() + C::maxFrames, 1.0f);
    }
    // The state lives in the first F frames of "x" itself, so no step copies it in.
    const std::size_t stateSize = static_cast<std::size_t>(F) * D;
    const std::span<float> state(x->dataPointer<float>(), stateSize);
    {
        const std::vector<float> noise = initialNoise(seed, stateSize);
        std::copy(noise.begin(), noise.end(), state.begin());
    }
    std::vector<float> velocity(stateSize);
    const std::vector<double> grid = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);

    // 8. Four anchored Euler steps.
    const auto fmDecoder = store_->fmDecoder();
    const std::map<std::string, LuxArrayPtr> flowInputs{{"x", x},
                                                        {"t", t},
                                                        {"text_condition", textCondition},
                                                        {"speech_condition", speechCondition},
                                                        {"guidance_scale", guidance},
                                                        {"padding_mask", frameMask}};
    for (int k = 0; k < C::numSteps; ++k) {
        const float tCur = static_cast<float>(grid[static_cast<std::size_t>(k)]);
        const float tNext = static_cast<float>(grid[static_cast<std::size_t>(k) + 1]);
        t->dataPointer<float>()[0] = tCur;
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const auto outputs = luxPredict(stage, *fmDecoder, flowInputs);
        LuxTtsRowCopy::copyRows(luxOutput(*outputs, "v", stage, "no v output", int64_t{F} * D), velocity.data(), F,
                                D, stage, "v");
        LuxTtsSolver::anchorEulerUpdate(state, velocity, tCur, tNext, k == C::numSteps - 1);
    }

    // 9. Vocoder input: the generated frames only, channel-major, silence after them.
    const LuxArrayPtr vocoderMel = luxMakeArray({1, D, B}, MLMultiArrayDataType::Float32);
    {
        float *melIn = vocoderMel->dataPointer<float>();
        const float silence = std::log(C::logMelFloor);
        for (int c = 0; c < D; ++c) {
            float *row = melIn + static_cast<std::size_t>(c) * B;
            for (int j = 0; j < g; ++j)
                row[j] = state[static_cast<std::size_t>(l + j) * D + c] * 10.0f;
            std::fill(row + g, row + B, silence);
        }
    }

    // 10.-11. Vocoder and the samples it owes us.
    const std::string vocoderStage = "Vocoder" + std::to_string(B);
    const auto vocoder = store_->vocoder(B, stop);
    const auto vocoded = luxPredict(vocoderStage, *vocoder, {{"mel", vocoderMel}});
    // Infinities are clipped to full scale below; a NaN has no loudness to clip to.
    // The samples of the generated frames but the last: fewer would come back as a shorter (or no) voice.
    const int64_t owed = std::max<int64_t>(static_cast<int64_t>(g - 1) * C::hop48k, 1);
    const MLMultiArray &audio =
        luxOutput(*vocoded, "audio", vocoderStage, "no audio output", owed, OutputValues::anyButNaN);
    const int64_t available = audio.shape().empty() ? audio.count() : audio.shape().back();
    const int N = static_cast<int>(std::min<int64_t>(available, static_cast<int64_t>(g - 1) * C::hop48k));
    std::vector<float> samples(static_cast<std::size_t>(std::max(N, 0)));
    LuxTtsRowCopy::copyRows(audio, samples.data(), 1, N, vocoderStage, "audio");
    platform::dsp::clip(samples.data(), -1.0f, 1.0f, samples.data(), samples.size());
    if (boosted) {
        const float back = rms / C::targetRms;
        for (float &sample : samples)
            sample *= back;
    }

    // 12.-13.
    logger_.info("LuxTTS synth: prompt " + std::to_string(l) + " frames, generated " + std::to_string(g) +
                 " frames " + "(bucket " + std::to_string(B) + "), " + std::to_string(N) + " samples @48kHz");
    LuxTtsSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = l;
    result.generatedFrames = g;
    result.featuresLength = F;
    return result;
}

} // namespace DuzezorEduzu
