// The finite-extremes rows of the synthesis steps of PocketTTS, Supertonic-3, Paradee and Inflect: the
// voice cloning store and the speaker projection, the stateful engine's prefill and frames, the key-value
// cache's conditioning calls, the frame loop's arrays and the Mimi decoder, the latent sampler, and the
// duration and expansion helpers. Sizes and counts are compared with a plain double reference.
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectSynthesizer.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeSynthesizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLoop.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerMimi.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace finite_extremes_pocket_super {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;
namespace fs = std::filesystem;
constexpr auto key = &finite_extremes::parameterKey;

Outcome values(std::vector<float> out, std::size_t expected) {
    return {std::move(out), expected, ""};
}

// A wrong size or count is no sound result: told as a refusal that names no input.
Outcome mismatch(const std::string &what, double got, double expected) {
    return {std::nullopt, 0, what + " " + std::to_string(got) + " where " + std::to_string(expected) + " is right"};
}

// Values of one sign and the other, far from the extremes, `count` of them.
std::vector<float> ramp(std::size_t count, float scale = 0.5f) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = scale * static_cast<float>(std::sin(0.31 * static_cast<double>(i) + 0.4));
    return out;
}

// The PocketTTS models every row shares, written and loaded on first use.
struct PocketModels {
    test_support::TempFolder folder{"finite-extremes-pocket"};
    std::shared_ptr<PocketTtsModelStore> generation;
    std::shared_ptr<PocketTtsModelStore> state;
    std::unique_ptr<PocketTtsStateEngine> engine;

    PocketModels() {
        generation = test_support::loadPocketTtsGenerationStore(folder.path() / "generation");
        // The shared encoder and a speaker projection: cloning then runs both matrix products.
        const fs::path shared = folder.path() / "generation" / "Models" / "pocket-tts";
        test_support::writePocketTtsMimiEncoder(shared, "mimi_encoderv2");
        test_support::writePocketTtsBytes(shared / "encoder_recover_pinv.bin",
                                          test_support::pocketTtsFloatBytes(std::vector<float>(32768, 0.25f)));
        test_support::writePocketTtsBytes(generation->repoDir() / "constants_bin" / "speaker_proj_weight.bin",
                                          test_support::pocketTtsFloatBytes(std::vector<float>(32768, -0.5f)));
        generation->loadMimiEncoderIfNeeded({});
        state = test_support::loadPocketTtsStateStore(folder.path() / "state");
        engine = std::make_unique<PocketTtsStateEngine>(state->stateModels(), 6);
    }
};

PocketModels &pocket() {
    static PocketModels shared;
    return shared;
}

// The engine's first frame after `prefill` ran on the given rows: the latent and the end logit.
Outcome engineFrame(const std::vector<float> &sequence, const std::vector<float> &noise,
                    const std::vector<float> *prefill) {
    auto &engine = *pocket().engine;
    engine.resetToZero();
    if (prefill)
        engine.prefill(*prefill, static_cast<int>(prefill->size() / 1024));
    auto frame = engine.generateFrame(sequence, noise);
    frame.latent.push_back(frame.eosLogit);
    return values(std::move(frame.latent), 33);
}

// The cache position a conditioning call reached, checked against the rows it was given.
Outcome reachedPosition(const PocketTtsSynthesizer::KVCacheState &state, int rows) {
    const int position = PocketTtsSynthesizer::kvCachePosition(state);
    if (position != rows)
        return mismatch("the cache position", position, rows);
    return values({static_cast<float>(position)}, 1);
}

constexpr int supertonicRate = 44100;
constexpr int supertonicChunk = 512;
constexpr int supertonicCompress = 6;
constexpr int supertonicLatentDim = 24;

// The latent's length in frames, in double: a duration of no samples gives none.
double supertonicReferenceLength(const std::vector<float> &durations) {
    double longest = 0;
    for (const float d : durations)
        longest = std::max(longest, static_cast<double>(d));
    const double samples = std::trunc(longest * supertonicRate);
    return std::ceil(samples / (supertonicChunk * supertonicCompress));
}

std::vector<float> supertonicDurations() {
    return {0.4f, 0.7f, 1.0f, 0.2f, 0.5f, 0.9f, 0.3f, 0.6f};
}

// Paradee's frame counts at a speed: one count per duration, each at least 1.
Entry paradeeFrameCountsEntry(float speed) {
    return {"ParadeeSynthesizer::frameCounts at speed " + std::to_string(speed),
            {key("TTS/Paradee/Pipeline/ParadeeSynthesizer.h", "frameCounts(durations)")},
            "output 'duration'",
            [] { return std::vector<float>{3.0f, 5.5f, 1.2f, 7.0f, 2.0f, 4.4f, 0.6f, 6.0f}; },
            [speed](std::vector<float> durations) {
                return refusedOr([&] {
                    std::vector<float> out;
                    for (const int64_t count : ParadeeSynthesizer::frameCounts(durations, speed)) {
                        if (count < 1)
                            return mismatch("a frame count", static_cast<double>(count), 1);
                        out.push_back(static_cast<float>(count));
                    }
                    return values(std::move(out), durations.size());
                });
            }};
}

} // namespace finite_extremes_pocket_super

std::vector<finite_extremes::Entry> finite_extremes::synthesisPocketSuperEntries() {
    using namespace finite_extremes_pocket_super;
    const std::string pocket = "TTS/PocketTTS/Pipeline/";
    const std::string engineHeader = pocket + "PocketTtsStateEngine.h";
    const std::string kvHeader = pocket + "PocketTtsSynthesizerKVCache.h";
    const std::string loopHeader = pocket + "PocketTtsSynthesizerLoop.h";
    const std::string sampler = "TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h";
    return {
        {"PocketTtsModelStore::cloneVoice (samples, speaker projection)",
         {key(pocket + "PocketTtsModelStore.h", "cloneVoice(samples)")},
         "Audio for voice cloning",
         [] { return testsupport::makeTone(220.0, 24000.0, 48000, 0.3f); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 auto voice = finite_extremes_pocket_super::pocket().generation->cloneVoice(samples);
                 const auto count = static_cast<std::size_t>(voice.promptLength) * 1024;
                 return values(std::move(voice.audioPrompt), count);
             });
         }},
        {"PocketTtsVoiceCloner::reproject",
         {key(pocket + "PocketTtsVoiceCloner.h", "reproject(conditioning)")},
         "conditioning",
         [] { return ramp(2 * 1024); },
         [](std::vector<float> conditioning) {
             return refusedOr([&] {
                 // Matrices of one sign: every value of a frame adds to the same side.
                 const PocketTtsVoiceCloner::SpeakerProjection projection{std::vector<float>(32768, 0.25f),
                                                                         std::vector<float>(32768, -0.5f)};
                 return values(PocketTtsVoiceCloner::reproject(std::move(conditioning), 2, projection), 2 * 1024);
             });
         }},
        {"PocketTtsStateEngine::prefill",
         {key(engineHeader, "prefill(flatConditioning)")},
         "conditioning",
         [] { return ramp(3 * 1024); },
         [](std::vector<float> rows) {
             return refusedOr([&] { return engineFrame(ramp(32), ramp(32), &rows); });
         }},
        {"PocketTtsStateEngine::generateFrame (sequence)",
         {key(engineHeader, "generateFrame(sequence)")},
         "sequence",
         [] { return ramp(32); },
         [](std::vector<float> sequence) {
             return refusedOr([&] { return engineFrame(sequence, ramp(32), nullptr); });
         }},
        {"PocketTtsStateEngine::generateFrame (noise)",
         {key(engineHeader, "generateFrame(noise)")},
         "noise",
         [] { return ramp(32); },
         [](std::vector<float> noise) {
             return refusedOr([&] { return engineFrame(ramp(32), noise, nullptr); });
         }},
        {"PocketTtsSynthesizer::createConditioningToken",
         {key(kvHeader, "createConditioningToken(source)")},
         "conditioning",
         [] { return ramp(2 * 1024); },
         [](std::vector<float> source) {
             return refusedOr([&] {
                 // From the middle of the source: the extremes all fall in the row taken.
                 return values(PocketTtsSynthesizer::createConditioningToken(source, 512, 1024)->toFloatVector(),
                               1024);
             });
         }},
        {"PocketTtsSynthesizer::runCondStep",
         {key(kvHeader, "runCondStep(row)")},
         "conditioning",
         [] { return ramp(1024); },
         [](std::vector<float> row) {
             return refusedOr([&] {
                 const auto &store = *finite_extremes_pocket_super::pocket().generation;
                 auto state = PocketTtsSynthesizer::emptyKVCacheState(6, false);
                 PocketTtsSynthesizer::runCondStep(row, state, *store.condStep(), store.condStepLayerKeys());
                 return reachedPosition(state, 1);
             });
         }},
        {"PocketTtsSynthesizer::runCondPrefill",
         {key(kvHeader, "runCondPrefill(flatConditioning)")},
         "conditioning",
         [] { return ramp(3 * 1024); },
         [](std::vector<float> rows) {
             return refusedOr([&] {
                 const auto &store = *finite_extremes_pocket_super::pocket().generation;
                 auto state = PocketTtsSynthesizer::emptyKVCacheState(6, false);
                 PocketTtsSynthesizer::runCondPrefill(rows, 3, state, *store.condPrefill(),
                                                      *store.condPrefillStepLayerKeys());
                 return reachedPosition(state, 3);
             });
         }},
        {"PocketTtsSynthesizer::createBosEmbedding",
         {key(loopHeader, "createBosEmbedding(values)")},
         "BOS embedding",
         [] { return ramp(32); },
         [](std::vector<float> given) {
             return refusedOr([&] { return values(PocketTtsSynthesizer::createBosEmbedding(given)->toFloatVector(), 32); });
         }},
        {"PocketTtsSynthesizer::createSequenceFromLatent",
         {key(loopHeader, "createSequenceFromLatent(latent)")},
         "latent",
         [] { return ramp(32); },
         [](std::vector<float> latent) {
             return refusedOr([&] {
                 return values(PocketTtsSynthesizer::createSequenceFromLatent(latent)->toFloatVector(), 32);
             });
         }},
        {"PocketTtsSynthesizer::runMimiDecoder",
         {key(pocket + "PocketTtsSynthesizerMimi.h", "runMimiDecoder(latent)")},
         "latent",
         [] { return ramp(32); },
         [](std::vector<float> latent) {
             return refusedOr([&] {
                 const auto &store = *finite_extremes_pocket_super::pocket().generation;
                 auto state = PocketTtsSynthesizer::loadMimiInitialState(store.repoDir(), store.mimiDecoderKeys());
                 return values(PocketTtsSynthesizer::runMimiDecoder(latent, state, *store.mimiDecoder(),
                                                                    store.mimiDecoderKeys()),
                               1920);
             });
         }},
        {"Supertonic3LatentSampler::latentDims",
         {key(sampler, "latentDims(durations)")},
         "duration",
         supertonicDurations,
         [](std::vector<float> durations) {
             return refusedOr([&] {
                 const auto dims = Supertonic3LatentSampler::latentDims(durations, supertonicRate, supertonicChunk,
                                                                        supertonicCompress, supertonicLatentDim);
                 const double length = supertonicReferenceLength(durations);
                 if (dims.length != length)
                     return mismatch("a latent length", dims.length, length);
                 return values({static_cast<float>(dims.bsz), static_cast<float>(dims.channels),
                                static_cast<float>(dims.length)},
                               3);
             });
         }},
        {"Supertonic3LatentSampler::sampleNoisyLatent",
         {key(sampler, "sampleNoisyLatent(durations)")},
         "duration",
         supertonicDurations,
         [](std::vector<float> durations) {
             return refusedOr([&] {
                 float draw = 0.0f;
                 const auto uniform = [&draw] {
                     draw = std::fmod(draw + 0.377f, 1.0f);
                     return draw;
                 };
                 auto latent = Supertonic3LatentSampler::sampleNoisyLatent(
                     durations, supertonicRate, supertonicChunk, supertonicCompress, supertonicLatentDim, uniform);
                 const double reference = supertonicReferenceLength(durations);
                 if (latent.dims.length != reference)
                     return mismatch("a latent length", latent.dims.length, reference);
                 const auto length = static_cast<std::size_t>(reference);
                 const std::size_t rows = durations.size();
                 const std::size_t channels = supertonicCompress * supertonicLatentDim;
                 // The noise, the mask and the sizes: a latent of no frames still tells its sizes.
                 std::vector<float> out = std::move(latent.noisyLatent);
                 out.insert(out.end(), latent.latentMask.begin(), latent.latentMask.end());
                 out.insert(out.end(), {static_cast<float>(latent.dims.bsz), static_cast<float>(latent.dims.channels),
                                        static_cast<float>(latent.dims.length)});
                 return values(std::move(out), rows * channels * length + rows * length + 3);
             });
         }},
        {"Supertonic3MultiArray::makeFloat32",
         {key("TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h", "makeFloat32(values)")},
         "values",
         [] { return ramp(2 * 128); },
         [](std::vector<float> given) {
             return refusedOr([&] {
                 return values(Supertonic3MultiArray::makeFloat32(given, {1, 2, 128})->toFloatVector(), given.size());
             });
         }},
        {"InflectSynthesizer::durations",
         {key("TTS/Inflect/Pipeline/InflectSynthesizer.h", "durations(logw)")},
         "predicted durations",
         [] { return ramp(12, 2.0f); },
         [](std::vector<float> logw) {
             return refusedOr([&] {
                 std::vector<float> out;
                 for (const int64_t frames : InflectSynthesizer::durations(logw, 0.8f)) {
                     if (frames < 0)
                         return mismatch("a frame count", static_cast<double>(frames), 0);
                     out.push_back(static_cast<float>(frames));
                 }
                 return values(std::move(out), logw.size());
             });
         }},
        {"InflectSynthesizer::edgeFade",
         {key("TTS/Inflect/Pipeline/InflectSynthesizer.h", "edgeFade(samples)")},
         "samples",
         [] { return testsupport::makeTone(440.0, 24000.0, 2400, 0.3f); },
         [](std::vector<float> samples) {
             const std::size_t count = samples.size();
             InflectSynthesizer::edgeFade(samples);
             return values(std::move(samples), count);
         }},
        paradeeFrameCountsEntry(1.0f),
        paradeeFrameCountsEntry(0.5f),
        {"ParadeeSynthesizer::expand",
         {key("TTS/Paradee/Pipeline/ParadeeSynthesizer.h", "expand(values)")},
         "values",
         [] { return ramp(2 * 8); },
         [](std::vector<float> given) {
             return refusedOr([&] {
                 const std::vector<int64_t> counts{1, 2, 3, 1, 4, 2, 1, 2};
                 return values(ParadeeSynthesizer::expand(given, 2, counts), 2 * 16);
             });
         }},
    };
}

namespace finite_extremes_pocket_super {

TEST(FiniteExtremeSynthesisPocketSuperRowsTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::synthesisPocketSuperEntries());
}

} // namespace finite_extremes_pocket_super
