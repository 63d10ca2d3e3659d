#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <tuple>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

namespace {

constexpr std::size_t kokoroStyleLength = 128;

void kokoroCheckCancelled(const std::stop_token &stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

std::vector<int64_t> kokoroShape(const MLMultiArray &array) {
    return array.shape();
}

// What a stage returns for the tokens or the frames of the utterance. An output laid out per token or
// per frame holds a whole, non-zero number of values for each; one the chain only passes on holds at
// least one value per frame. Anything else would be read by the next stage in a wrong layout, or
// refused there naming only that stage's own input, or come back as audio of nothing.
enum class KokoroOutputCount { wholePerUnit, atLeastOnePerUnit };

// An output the next step reads along its last axis (the vocoder's features, the tail's samples): that
// axis holds a whole, non-zero number of values per frame, or the samples of some frame are dropped or
// made up.
void kokoroRequireLastAxisPerFrame(const MLMultiArray &array, const std::string &key, KokoroAneStage stage,
                                   int64_t frames) {
    const int64_t last = array.shape().empty() ? 0 : array.shape().back();
    if (frames < 1 || (last >= frames && last % frames == 0))
        return;
    throw KokoroAneError::unexpectedOutputShape(std::string(rawValue(stage)),
                                                "a whole number of values per frame along the last axis of '" +
                                                    key + "' (" + std::to_string(frames) + " frames)",
                                                std::to_string(last) + " values");
}

void kokoroRequireCount(const MLMultiArray &array, const std::string &key, KokoroAneStage stage,
                        int64_t units, const std::string &unit,
                        KokoroOutputCount rule = KokoroOutputCount::wholePerUnit) {
    if (units < 1)
        return;
    const int64_t count = array.count();
    const bool whole = rule == KokoroOutputCount::atLeastOnePerUnit || count % units == 0;
    if (count >= units && whole)
        return;
    const std::string expected = rule == KokoroOutputCount::wholePerUnit
                                     ? "a whole number of values per " + unit + " in '" + key + "'"
                                     : "at least one value per " + unit + " in '" + key + "'";
    throw KokoroAneError::unexpectedOutputShape(std::string(rawValue(stage)),
                                                expected + " (" + std::to_string(units) + " " + unit + "s)",
                                                std::to_string(count) + " values");
}

} // namespace

std::vector<int32_t> KokoroAneSynthesizer::predictedDurations(std::span<const float> from) {
    for (float value : from)
        if (!std::isfinite(value))
            throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    std::vector<int32_t> durations;
    durations.reserve(from.size());
    int64_t sum = 0;
    const double cap = KokoroAneConstants::maxAcousticFrames;
    for (float value : from) {
        const double rounded = std::round(static_cast<double>(value)); // halves away from zero
        const int32_t frames = rounded <= 1    ? 1
                               : rounded > cap ? static_cast<int32_t>(cap)
                                               : static_cast<int32_t>(rounded);
        durations.push_back(frames);
        sum += frames;
    }
    if (sum > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(sum, KokoroAneConstants::maxAcousticFrames);
    return durations;
}

std::shared_ptr<MLFeatureProvider> KokoroAneSynthesizer::predict(KokoroAneStage stage, const MLModel &model,
                                                                 const Inputs &inputs, double &timing) {
    const platform::coreml::MLDictionaryFeatureProvider features(inputs);
    const auto started = std::chrono::steady_clock::now();
    try {
        auto outputs = model.prediction(features, platform::coreml::MLPredictionOptions{});
        timing =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        return outputs;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        throw KokoroAneError::predictionFailed(std::string(rawValue(stage)), std::current_exception());
    }
}

std::shared_ptr<MLMultiArray> KokoroAneSynthesizer::stageOutput(const MLFeatureProvider &features,
                                                                const std::string &key,
                                                                KokoroAneStage stage) {
    // Every stage output is read here: a NaN or infinite value is refused naming the output that held
    // it, not the tail it would reach. The counts per token or frame are checked by the caller.
    const FiniteOutputReader outputs(features, [stage](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::notFinite)
            throw KokoroAneError::nonFiniteModelOutput(std::string(rawValue(stage)), refusal.output);
        throw KokoroAneError::unexpectedOutputShape(std::string(rawValue(stage)),
                                                    "MLMultiArray for '" + refusal.output + "'",
                                                    refusal.kind == OutputRefusal::Kind::missing ? "nil"
                                                                                                 : "no values");
    });
    return outputs.array(key);
}

std::shared_ptr<MLMultiArray> KokoroAneSynthesizer::rebuild16(const MLFeatureProvider &features,
                                                              const std::string &key, KokoroAneStage stage) {
    const auto array = stageOutput(features, key, stage);
    try {
        return KokoroAneArrays::float16Array(kokoroShape(*array), *array);
    } catch (const std::invalid_argument &) {
        // Finite in the output, but beyond what the next stage's half-precision input holds.
        throw KokoroAneError::nonFiniteModelOutput(std::string(rawValue(stage)), key);
    }
}

std::shared_ptr<MLMultiArray> KokoroAneSynthesizer::rebuild32(const MLFeatureProvider &features,
                                                              const std::string &key, KokoroAneStage stage) {
    const auto array = stageOutput(features, key, stage);
    return KokoroAneArrays::float32Array(kokoroShape(*array), *array);
}

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(std::span<const int32_t> inputIds,
                                                          std::span<const float> styleS,
                                                          std::span<const float> styleTimbre, float speed,
                                                          const KokoroAneModelStore &store,
                                                          std::stop_token stop) {
    return synthesize(
        inputIds, styleS, styleTimbre, speed, [&store](KokoroAneStage stage) { return store.model(stage); },
        stop);
}

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(std::span<const int32_t> inputIds,
                                                          std::span<const float> styleS,
                                                          std::span<const float> styleTimbre, float speed,
                                                          const StageModels &models, std::stop_token stop) {
    using namespace KokoroAneArrays;
    using Stage = KokoroAneStage;
    if (styleS.size() != kokoroStyleLength)
        throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " +
                                               std::to_string(styleS.size()));
    if (styleTimbre.size() != kokoroStyleLength)
        throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    // Both style halves reach a stage as half-precision values: one that is no number there (NaN, an
    // infinity, or past the largest half) turns the whole utterance into NaN, returned as audio.
    const platform::sys::NumberCheck styleCheck("KokoroAneSynthesizer", [](const std::string &message) {
        throw KokoroAneError::invalidVoicePack(message);
    });
    for (const auto &[name, style] : {std::pair{"style_s", styleS}, std::pair{"style_timbre", styleTimbre}})
        for (std::size_t i = 0; i < style.size(); ++i)
            if (!(std::fabs(style[i]) <= 65504.0f))
                styleCheck.inRange(style[i], -65504.0f, 65504.0f,
                                   std::string(name) + " value " + std::to_string(i + 1));
    // The speed reaches the duration model as a half-precision value: one that is no positive number
    // there (NaN, an infinity, 0, a negative, or past the largest half) has no duration to give.
    platform::sys::NumberCheck("KokoroAneSynthesizer", [](const std::string &message) {
        throw KokoroAneError::inputProcessingFailed(message);
    }).inRange(speed, 0x1.0p-24f, 65504.0f, "speed");
    kokoroCheckCancelled(stop);
    KokoroAneStageTimings timings;

    const auto length = static_cast<int64_t>(inputIds.size());
    const std::vector<int32_t> mask(inputIds.size(), 1);
    const auto ids = int32Array({1, length}, inputIds);
    const auto attention = int32Array({1, length}, mask);
    const auto style = float16Array({1, 128}, styleS);
    const auto timbre32 = float32Array({1, 128}, styleTimbre);
    const auto timbre16 = float16Array({1, 128}, styleTimbre);
    const float speedValue[1] = {speed};
    const auto speedArray = float16Array({1}, std::span<const float>(speedValue, 1));

    const auto albert = predict(Stage::albert, *models(Stage::albert),
                                {{"input_ids", ids}, {"attention_mask", attention}}, timings.albert);
    // Outputs go to the next stage as they are. A model converts an input of the other floating type
    // to the one it declares, rounding to half precision where it declares fp16: the values it
    // computes with are those a converted copy made here would hold, without the extra pass.
    const auto bertDur = stageOutput(*albert, "bert_dur", Stage::albert);
    kokoroRequireCount(*bertDur, "bert_dur", Stage::albert, length, "token");
    kokoroCheckCancelled(stop);

    const auto predictor = predict(Stage::postAlbert, *models(Stage::postAlbert),
                                   {{"bert_dur", bertDur},
                                    {"input_ids", ids},
                                    {"style_s", style},
                                    {"speed", speedArray},
                                    {"attention_mask", attention}},
                                   timings.postAlbert);
    // One duration per token: more or fewer would size the alignment for another text.
    const auto durationOutput = stageOutput(*predictor, "duration", Stage::postAlbert);
    if (durationOutput->count() != length)
        throw KokoroAneError::unexpectedOutputShape(std::string(rawValue(Stage::postAlbert)),
                                                    "one value per token in 'duration' (" +
                                                        std::to_string(length) + " tokens)",
                                                    std::to_string(durationOutput->count()) + " values");
    const std::vector<float> rawDurations = readFloats(*durationOutput);
    std::vector<int32_t> durations = predictedDurations(rawDurations);
    const auto predDur = int32Array({1, static_cast<int64_t>(durations.size())}, durations);
    int64_t frames = 0;
    for (int32_t duration : durations)
        frames += duration;
    const auto d = stageOutput(*predictor, "d", Stage::postAlbert);
    const auto tEn = stageOutput(*predictor, "t_en", Stage::postAlbert);
    kokoroRequireCount(*d, "d", Stage::postAlbert, length, "token");
    kokoroRequireCount(*tEn, "t_en", Stage::postAlbert, length, "token");
    kokoroCheckCancelled(stop);

    const auto aligned = predict(Stage::alignment, *models(Stage::alignment),
                                 {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const auto en = stageOutput(*aligned, "en", Stage::alignment);
    const auto asr = stageOutput(*aligned, "asr", Stage::alignment);
    kokoroRequireCount(*en, "en", Stage::alignment, frames, "frame");
    kokoroRequireCount(*asr, "asr", Stage::alignment, frames, "frame");
    kokoroCheckCancelled(stop);

    const auto prosody =
        predict(Stage::prosody, *models(Stage::prosody), {{"en", en}, {"style_s", style}}, timings.prosody);
    const auto f0 = stageOutput(*prosody, "F0", Stage::prosody);
    const auto n = stageOutput(*prosody, "N", Stage::prosody);
    kokoroRequireCount(*f0, "F0", Stage::prosody, frames, "frame");
    kokoroRequireCount(*n, "N", Stage::prosody, frames, "frame");
    // The curves go on to the noise and vocoder stages in their own shape: one of another rank is the
    // prosody output's fault, not the next stage's input's.
    for (const auto &[name, curve, stage, input] :
         {std::tuple{"F0", &f0, Stage::noise, "F0_curve"}, std::tuple{"N", &n, Stage::vocoder, "N_pred"}})
        if (const auto taken = declaredInputShape(*models(stage), input);
            taken && (*curve)->shape().size() != taken->size())
            throw KokoroAneError::unexpectedOutputShape(
                std::string(rawValue(Stage::prosody)),
                "'" + std::string(name) + "' of " + std::to_string(taken->size()) + " axes",
                std::to_string((*curve)->shape().size()) + " axes");
    // The vocoder takes both curves side by side.
    if (n->count() != f0->count())
        throw KokoroAneError::unexpectedOutputShape(std::string(rawValue(Stage::prosody)),
                                                    "as many values in 'N' as in 'F0' (" +
                                                        std::to_string(f0->count()) + ")",
                                                    std::to_string(n->count()) + " values");
    kokoroCheckCancelled(stop);

    const auto noise = predict(Stage::noise, *models(Stage::noise),
                               {{"F0_curve", f0}, {"style_timbre", timbre32}}, timings.noise);
    kokoroCheckCancelled(stop);
    const auto source0 = stageOutput(*noise, "x_source_0", Stage::noise);
    const auto source1 = stageOutput(*noise, "x_source_1", Stage::noise);
    kokoroRequireCount(*source0, "x_source_0", Stage::noise, frames, "frame",
                       KokoroOutputCount::atLeastOnePerUnit);
    kokoroRequireCount(*source1, "x_source_1", Stage::noise, frames, "frame",
                       KokoroOutputCount::atLeastOnePerUnit);

    const auto vocoder = predict(Stage::vocoder, *models(Stage::vocoder),
                                 {{"asr", asr},
                                  {"F0_curve", f0},
                                  {"N_pred", n},
                                  {"x_source_0", source0},
                                  {"x_source_1", source1},
                                  {"style_timbre", timbre16}},
                                 timings.vocoder);
    kokoroCheckCancelled(stop);
    const auto xPre = stageOutput(*vocoder, "x_pre", Stage::vocoder);
    kokoroRequireLastAxisPerFrame(*xPre, "x_pre", Stage::vocoder, frames);

    const auto tail = predict(Stage::tail, *models(Stage::tail), {{"x_pre", xPre}}, timings.tail);
    const auto audio = stageOutput(*tail, "audio", Stage::tail);
    // How many samples a frame makes is the tail model's own; none at all is no speech.
    kokoroRequireLastAxisPerFrame(*audio, "audio", Stage::tail, frames);
    std::vector<float> samples = readFloats(*audio);

    return KokoroAneSynthesisResult(std::move(samples), KokoroAneConstants::sampleRate, length, frames,
                                    timings, std::vector<int32_t>(inputIds.begin(), inputIds.end()),
                                    std::move(durations), std::nullopt, std::string(), false);
}

} // namespace DuzezorEduzu
