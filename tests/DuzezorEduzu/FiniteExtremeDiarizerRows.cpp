// The finite-extremes rows of the steps inside the streaming and offline Sortformer, Nemotron-3, LS-EEND
// and offline diarizers that a caller can reach on their own: the models' runs on features, the speaker
// cache's scoring and compression, the state updates, the window stitching and the PLDA projection.
// A step whose inputs are a model's probabilities or embeddings gets the same extremes: it must not turn
// a finite value into an infinity or a NaN, nor give a wrong answer from an overflowed sum.
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDInput.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/StreamingChunkQueue.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StateUpdater.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/PLDATransform.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/WeightInterpolation.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/PldaRhoModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace finite_extremes_diarizers {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;
namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

using finite_extremes::farSample;
std::string key(const std::string &header, const std::string &parameter) {
    return finite_extremes::parameterKey("Diarizer/" + header, parameter);
}

test_support::TempFolder &folder() {
    static test_support::TempFolder shared{"finite-extremes-diarizers"};
    return shared;
}

fs::path modelFolder(const std::string &name) {
    const fs::path at = folder().path() / name;
    fs::create_directories(at);
    return at;
}

Outcome values(std::vector<float> out, std::size_t expected) {
    return {std::move(out), expected, ""};
}

Outcome allOf(std::vector<float> out) {
    const std::size_t count = out.size();
    return {std::move(out), count == 0 ? 1 : count, ""};
}

// `count` values that vary smoothly in [low, high].
std::vector<float> ramp(std::size_t count, float low, float high) {
    std::vector<float> made(count);
    for (std::size_t i = 0; i < count; ++i)
        made[i] = low + (high - low) * 0.5f * (1.0f + static_cast<float>(std::sin(0.37 * static_cast<double>(i))));
    return made;
}

// Scores a step disables are -infinity by design: they count as a finite marker here, any other value
// that is not finite is a fault.
Outcome scoresOutcome(std::vector<float> scores, std::size_t expected) {
    for (float &score : scores)
        if (score == -std::numeric_limits<float>::infinity())
            score = -1.0f;
    return values(std::move(scores), expected);
}

// The speaker cache of the tests: 4 speakers, 8 values per embedding, 16 slots, one silence slot each.
SpeakerCacheCompression smallCache() {
    SpeakerCacheCompression::Settings settings;
    settings.numSpeakers = 4;
    settings.embeddingDims = 8;
    settings.cacheCapacity = 16;
    settings.silenceFramesPerSpeaker = 1;
    settings.scoresBoostLatest = 0.05f;
    settings.strongBoostRate = 0.75f;
    settings.weakBoostRate = 1.5f;
    settings.minPosScoresRate = 0.5f;
    return SpeakerCacheCompression(settings);
}
constexpr int cacheFrames = 24;

std::vector<float> cacheProbabilities() {
    return ramp(cacheFrames * 4, 0.0f, 1.0f);
}

Outcome topKOutcome(const SpeakerCacheCompression::TopK &top) {
    std::vector<float> numbers;
    for (std::size_t i = 0; i < top.indices.size(); ++i)
        numbers.insert(numbers.end(), {static_cast<float>(top.indices[i]), top.disabled[i] ? 1.0f : 0.0f});
    return allOf(std::move(numbers));
}

Outcome cacheOutcome(const SpeakerCacheCompression::Cache &cache) {
    std::vector<float> numbers = cache.embeddings;
    numbers.insert(numbers.end(), cache.probabilities.begin(), cache.probabilities.end());
    return allOf(std::move(numbers));
}

// One of the three inputs of a compression given the extremes; `which` is 0, 1 or 2.
Entry compressEntry(const std::string &name, std::vector<std::string> covers, const char *input, int which) {
    const auto clean = [which] {
        if (which == 0)
            return ramp(cacheFrames * 8, -1.0f, 1.0f);
        if (which == 1)
            return cacheProbabilities();
        return ramp(8, -0.1f, 0.1f);
    };
    return {name, std::move(covers), input, clean, [which, clean](std::vector<float> given) {
                return refusedOr([&] {
                    std::vector<float> embeddings = which == 0 ? given : ramp(cacheFrames * 8, -1.0f, 1.0f);
                    std::vector<float> probabilities = which == 1 ? given : cacheProbabilities();
                    std::vector<float> silence = which == 2 ? given : ramp(8, -0.1f, 0.1f);
                    SpeakerCacheCompression::Cache into;
                    smallCache().compress(embeddings, probabilities, cacheFrames, silence, into);
                    return cacheOutcome(into);
                });
            }};
}

// The streaming Sortformer's first chunk: 13 frames, no left context, 7 of right context.
constexpr int sortformerDims = SortformerConfig::preEncoderDims;
constexpr int sortformerSpeakers = SortformerConfig::numSpeakers;

Outcome streamingOutcome(const StreamingUpdateResult &result, const SortformerStreamingState &state) {
    std::vector<float> numbers = result.confirmed;
    numbers.insert(numbers.end(), result.tentative.begin(), result.tentative.end());
    numbers.insert(numbers.end(), state.fifo.begin(), state.fifo.end());
    numbers.insert(numbers.end(), state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end());
    return allOf(std::move(numbers));
}

// The Sortformer silence profile: `frames` frames whose probabilities all sit below the silence
// threshold, so every frame joins the mean.
constexpr int silenceFrames = 10;

Outcome silenceProfile(const std::vector<float> &embeddings, const std::vector<float> &preds) {
    return refusedOr([&] {
        const SortformerConfig &config = SortformerConfig::defaultConfig();
        const SortformerStateUpdater updater(config);
        SortformerStreamingState state(config);
        updater.updateSilenceProfile(state, embeddings, preds, silenceFrames);
        std::vector<float> numbers = state.meanSilenceEmbedding;
        numbers.push_back(static_cast<float>(state.silenceFrameCount));
        return values(std::move(numbers), sortformerDims + 1);
    });
}

std::vector<float> silentPreds() {
    return ramp(silenceFrames * sortformerSpeakers, 0.0f, 0.01f);
}

std::vector<float> silenceEmbeddings() {
    return ramp(silenceFrames * sortformerDims, -1.0f, 1.0f);
}

// The best assignment of window slots to global slots, summed in double: what the stitcher must find.
std::vector<int> exactAlignment(const std::vector<float> &global, const std::vector<float> &window, int frames,
                                int n) {
    std::vector<std::vector<double>> sim(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (int f = 0; f < frames; ++f)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                sim[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)] +=
                    static_cast<double>(global[static_cast<std::size_t>(f * n + j)]) *
                    window[static_cast<std::size_t>(f * n + k)];
    std::vector<int> permutation(static_cast<std::size_t>(n)), best;
    std::iota(permutation.begin(), permutation.end(), 0);
    double bestScore = -std::numeric_limits<double>::infinity();
    do {
        double score = 0;
        for (int j = 0; j < n; ++j)
            score += sim[static_cast<std::size_t>(j)][static_cast<std::size_t>(permutation[static_cast<std::size_t>(j)])];
        if (score > bestScore) {
            bestScore = score;
            best = permutation;
        }
    } while (std::next_permutation(permutation.begin(), permutation.end()));
    std::vector<int> answer(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        answer[static_cast<std::size_t>(best[static_cast<std::size_t>(j)])] = j;
    return answer;
}

// Two windows that agree when window slot k is global slot (k + 1) % 4: the extremes go into one of them.
constexpr int stitchFrames = 40;

std::vector<float> stitchGlobal() {
    std::vector<float> made(stitchFrames * 4, 0.05f);
    for (int f = 0; f < stitchFrames; ++f)
        made[static_cast<std::size_t>(f * 4 + (f / 10) % 4)] = 0.9f;
    return made;
}

std::vector<float> stitchWindow() {
    std::vector<float> made(stitchFrames * 4, 0.05f);
    for (int f = 0; f < stitchFrames; ++f)
        made[static_cast<std::size_t>(f * 4 + ((f / 10) + 3) % 4)] = 0.9f;
    return made;
}

Entry alignmentEntry(bool extremesInGlobal) {
    return {std::string("SortformerSpeakerStitcher::alignment (") + (extremesInGlobal ? "global" : "window") + ")",
            {key("Sortformer/Offline/SortformerSpeakerStitcher.h",
                 extremesInGlobal ? "alignment(global)" : "alignment(window)")},
            extremesInGlobal ? "global" : "window",
            extremesInGlobal ? stitchGlobal : stitchWindow,
            [extremesInGlobal](std::vector<float> given) {
                const std::vector<float> global = extremesInGlobal ? given : stitchGlobal();
                const std::vector<float> window = extremesInGlobal ? stitchWindow() : given;
                return refusedOr([&] {
                    const auto found = SortformerSpeakerStitcher::alignment(global, window, stitchFrames, 4);
                    const auto exact = exactAlignment(global, window, stitchFrames, 4);
                    if (found != exact)
                        return Outcome{std::nullopt, 0, "an assignment other than the best one"};
                    return allOf(std::vector<float>(found.begin(), found.end()));
                });
            }};
}

SortformerModels &sortformerModels() {
    static SortformerModels models = SortformerModels::load(
        SortformerConfig::defaultConfig(), test_support::sortformerTestModel(modelFolder("sortformer")),
        MLComputeUnits::cpuOnly);
    return models;
}

Entry sortformerRunEntry(const char *parameter, int which) {
    const auto clean = [which] {
        if (which == 0)
            return ramp(112 * 128, -4.0f, 2.0f);
        return ramp(static_cast<std::size_t>(which == 1 ? 2 : 1) * sortformerDims, -1.0f, 1.0f);
    };
    return {std::string("SortformerModels::runMainModel (") + parameter + ")",
            {key("Sortformer/SortformerModels.h", std::string("runMainModel(") + parameter + ")")},
            parameter,
            clean,
            [which, clean](std::vector<float> given) {
                return refusedOr([&] {
                    const std::vector<float> chunk = which == 0 ? given : ramp(112 * 128, -4.0f, 2.0f);
                    const std::vector<float> spkcache = which == 1 ? given : ramp(2 * sortformerDims, -1.0f, 1.0f);
                    const std::vector<float> fifo = which == 2 ? given : ramp(sortformerDims, -1.0f, 1.0f);
                    const auto out = sortformerModels().runMainModel(chunk, 112, spkcache, 2, fifo, 1,
                                                                     SortformerConfig::defaultConfig());
                    std::vector<float> numbers = out.predictions;
                    numbers.insert(numbers.end(), out.chunkEmbeddings.begin(), out.chunkEmbeddings.end());
                    return allOf(std::move(numbers));
                });
            }};
}

OfflineSortformerModels &offlineSortformerModels() {
    static OfflineSortformerModels models =
        OfflineSortformerModels::load(OfflineSortformerConfig{},
                                      test_support::sortformerOfflineTestModel(modelFolder("offline-sortformer")),
                                      MLComputeUnits::cpuOnly);
    return models;
}

// Nemotron-3 at the `fast` geometry, its generated model loaded once.
const Nemotron3Models &nemotron3Models() {
    static const Nemotron3Models models = [] {
        const fs::path at = modelFolder("nemotron3");
        test_support::nemotron3MonolithicTestModel(at, {}, "Nemotron3Diarizer_fast");
        test_support::writeNemotron3Assets(at);
        return Nemotron3Models::load(Nemotron3Config::fast(), at, MLComputeUnits::cpuOnly);
    }();
    return models;
}

const Nemotron3Models &nemotron3SplitModels() {
    static const Nemotron3Models models = [] {
        const fs::path at = modelFolder("nemotron3-split");
        test_support::nemotron3SplitTestModel(at);
        test_support::writeNemotron3Assets(at);
        return Nemotron3Models::load(*Nemotron3Config::preset("fast32-split"), at, MLComputeUnits::cpuOnly);
    }();
    return models;
}

Outcome chunkOutcome(const Nemotron3ChunkResult &result) {
    return values(result.probabilities, static_cast<std::size_t>(result.frameCount * result.numSpeakers));
}

Outcome modelOutcome(const Nemotron3Models::Output &out) {
    std::vector<float> numbers = out.predictions;
    numbers.insert(numbers.end(), out.highResPredictions.begin(), out.highResPredictions.end());
    numbers.insert(numbers.end(), out.chunkEmbeddings.begin(), out.chunkEmbeddings.end());
    return allOf(std::move(numbers));
}

// One run's outputs at the fast geometry from a fresh state: 13 window frames, each with a speaker.
struct Nemotron3Run {
    std::vector<float> embeddings, predictions, highRes;
};

Nemotron3Run nemotron3Run() {
    const Nemotron3Config &config = Nemotron3Config::fast();
    const std::int64_t n = config.numSpeakers, P = config.packedFrames(), W = config.chunkEncFrames();
    Nemotron3Run run;
    run.embeddings = ramp(static_cast<std::size_t>(W * config.preEncoderDims), -1.0f, 1.0f);
    run.predictions.assign(static_cast<std::size_t>(P * n), 0.05f);
    for (std::int64_t e = 0; e < W; ++e)
        run.predictions[static_cast<std::size_t>(e * n + e % n)] = 0.9f;
    run.highRes.resize(static_cast<std::size_t>(P * config.upsampleFactor * n));
    for (std::size_t i = 0; i < run.highRes.size(); ++i)
        run.highRes[i] = run.predictions[(i / static_cast<std::size_t>(n * config.upsampleFactor)) *
                                             static_cast<std::size_t>(n) +
                                         i % static_cast<std::size_t>(n)];
    return run;
}

Entry nemotron3UpdateEntry(const char *parameter, int which) {
    const auto clean = [which] {
        const Nemotron3Run run = nemotron3Run();
        return which == 0 ? run.embeddings : which == 1 ? run.predictions : run.highRes;
    };
    return {std::string("Nemotron3StateUpdater::update (") + parameter + ")",
            {key("Nemotron3/Nemotron3StateUpdater.h", std::string("update(") + parameter + ")")},
            parameter,
            clean,
            [which](std::vector<float> given) {
                return refusedOr([&] {
                    Nemotron3Run run = nemotron3Run();
                    (which == 0 ? run.embeddings : which == 1 ? run.predictions : run.highRes) = std::move(given);
                    const Nemotron3Config &config = Nemotron3Config::fast();
                    const Nemotron3StateUpdater updater(config, test_support::nemotron3TestSilenceEmbedding());
                    Nemotron3StreamingState state(config);
                    const auto result =
                        updater.update(state, run.embeddings, 13, run.predictions, run.highRes, 0, 4);
                    return chunkOutcome(result);
                });
            }};
}

// Frames past the cache's capacity, for a compression of the Nemotron-3 cache.
constexpr std::int64_t nemotron3CacheFrames = 300;

std::vector<float> nemotron3CacheEmbeddings() {
    return ramp(static_cast<std::size_t>(nemotron3CacheFrames * 512), -1.0f, 1.0f);
}

std::vector<float> nemotron3CachePreds() {
    return ramp(static_cast<std::size_t>(nemotron3CacheFrames * 8), 0.0f, 1.0f);
}

Outcome nemotron3Compressed(const std::vector<float> &embs, const std::vector<float> &preds,
                            const std::vector<float> &silence) {
    return refusedOr([&] {
        const Nemotron3StateUpdater updater(Nemotron3Config::fast(), silence);
        return cacheOutcome(updater.compressSpkcache(embs, preds, nemotron3CacheFrames));
    });
}

// LS-EEND's input arrays filled, then one prediction.
std::shared_ptr<LSEENDModel> lseendModel() {
    static const auto model = std::make_shared<LSEENDModel>(test_support::lseendTestModel(modelFolder("lseend")));
    return model;
}

std::vector<float> lseendMel() {
    return ramp(test_support::lseendTestMelFrames * test_support::lseendTestNMels, -6.0f, 1.0f);
}

std::vector<float> lseendMask() {
    return {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
}

Outcome lseendPredicted(const std::vector<float> &mel, const std::vector<float> &mask) {
    return refusedOr([&] {
        LSEENDInput input(lseendModel()->metadata());
        input.loadInputs(mel, mask);
        return allOf(lseendModel()->predict(input));
    });
}

// The offline extractor over the generated FBank, embedding and PLDA models.
const OfflineEmbeddingExtractor &offlineExtractor() {
    static const OfflineEmbeddingExtractor extractor = [] {
        const fs::path at = modelFolder("offline");
        return OfflineEmbeddingExtractor(
            MLModel::load(testsupport::writeOfflineFbankModel(at)),
            MLModel::load(testsupport::writeOfflineEmbeddingModel(at)),
            PLDATransform(MLModel::load(testsupport::writePldaRhoModel(at)), std::vector<double>(128, 1.0)),
            OfflineDiarizerConfig::defaultConfig());
    }();
    return extractor;
}

std::vector<float> speakerEmbedding() {
    return ramp(256, -0.2f, 0.2f);
}

} // namespace finite_extremes_diarizers

std::vector<finite_extremes::Entry> finite_extremes::diarizerStepEntries() {
    using namespace finite_extremes_diarizers;
    const std::string updater = "Sortformer/SortformerStateUpdater.h";
    const std::string compression = "Sortformer/SpeakerCacheCompression.h";
    std::vector<Entry> entries = {
        {"SortformerStateUpdater::applySigmoid",
         {key(updater, "applySigmoid(logits)")},
         "logits",
         [] { return ramp(400, -8.0f, 8.0f); },
         [](std::vector<float> logits) {
             return refusedOr([&] { return values(SortformerStateUpdater::applySigmoid(logits), logits.size()); });
         }},
        {"SortformerStateUpdater::updateSilenceProfile (embeddings)",
         {key(updater, "updateSilenceProfile(embeddings)")},
         "embeddings",
         silenceEmbeddings,
         [](std::vector<float> embeddings) { return silenceProfile(embeddings, silentPreds()); }},
        {"SortformerStateUpdater::updateSilenceProfile (preds)",
         {key(updater, "updateSilenceProfile(preds)")},
         "preds",
         silentPreds,
         [](std::vector<float> preds) { return silenceProfile(silenceEmbeddings(), preds); }},
        {"SortformerStateUpdater::streamingUpdate (chunk)",
         {key(updater, "streamingUpdate(chunk)")},
         "chunk",
         [] { return ramp(13 * sortformerDims, -1.0f, 1.0f); },
         [](std::vector<float> chunk) {
             return refusedOr([&] {
                 const SortformerConfig &config = SortformerConfig::defaultConfig();
                 SortformerStreamingState state(config);
                 const auto result = SortformerStateUpdater(config).streamingUpdate(
                     state, chunk, ramp(13 * sortformerSpeakers, 0.0f, 1.0f), 0, 7);
                 return streamingOutcome(result, state);
             });
         }},
        {"SortformerStateUpdater::streamingUpdate (preds)",
         {key(updater, "streamingUpdate(preds)")},
         "preds",
         [] { return ramp(13 * sortformerSpeakers, 0.0f, 1.0f); },
         [](std::vector<float> preds) {
             return refusedOr([&] {
                 const SortformerConfig &config = SortformerConfig::defaultConfig();
                 SortformerStreamingState state(config);
                 const auto result = SortformerStateUpdater(config).streamingUpdate(
                     state, ramp(13 * sortformerDims, -1.0f, 1.0f), preds, 0, 7);
                 return streamingOutcome(result, state);
             });
         }},
        {"SortformerStateUpdater::getLogPredScores, SpeakerCacheCompression::logPredScores",
         {key(updater, "getLogPredScores(preds)"), key(compression, "logPredScores(probabilities)")},
         "probabilities",
         cacheProbabilities,
         [](std::vector<float> preds) {
             return refusedOr([&] {
                 const SortformerStateUpdater sortformer(SortformerConfig::defaultConfig());
                 const auto own = sortformer.getLogPredScores(preds, cacheFrames);
                 auto small = smallCache().logPredScores(preds, cacheFrames);
                 small.insert(small.end(), own.begin(), own.end());
                 return values(std::move(small), 2 * cacheFrames * 4);
             });
         }},
        {"SortformerStateUpdater::disableLowScores (preds), SpeakerCacheCompression::disableLowScores "
         "(probabilities)",
         {key(updater, "disableLowScores(preds)"), key(compression, "disableLowScores(probabilities)")},
         "probabilities",
         cacheProbabilities,
         [](std::vector<float> preds) {
             return refusedOr([&] {
                 std::vector<float> scores = ramp(cacheFrames * 4, -2.0f, 2.0f), own = scores;
                 smallCache().disableLowScores(preds, scores, cacheFrames, 3);
                 SortformerStateUpdater(SortformerConfig::defaultConfig()).disableLowScores(preds, own, cacheFrames, 3);
                 scores.insert(scores.end(), own.begin(), own.end());
                 return scoresOutcome(std::move(scores), 2 * cacheFrames * 4);
             });
         }},
        {"SortformerStateUpdater::disableLowScores (scores), SpeakerCacheCompression::disableLowScores (scores)",
         {key(updater, "disableLowScores(scores)"), key(compression, "disableLowScores(scores)")},
         "scores",
         [] { return ramp(cacheFrames * 4, -2.0f, 2.0f); },
         [](std::vector<float> scores) {
             return refusedOr([&] {
                 std::vector<float> own = scores;
                 smallCache().disableLowScores(cacheProbabilities(), scores, cacheFrames, 3);
                 SortformerStateUpdater(SortformerConfig::defaultConfig())
                     .disableLowScores(cacheProbabilities(), own, cacheFrames, 3);
                 scores.insert(scores.end(), own.begin(), own.end());
                 return scoresOutcome(std::move(scores), 2 * cacheFrames * 4);
             });
         }},
        {"SortformerStateUpdater::boostTopKScores, SpeakerCacheCompression::boostTopKScores",
         {key(updater, "boostTopKScores(scores)"), key(compression, "boostTopKScores(scores)")},
         "scores",
         [] { return ramp(cacheFrames * 4, -2.0f, 2.0f); },
         [](std::vector<float> scores) {
             return refusedOr([&] {
                 std::vector<float> own = scores;
                 smallCache().boostTopKScores(scores, cacheFrames, 5, 1.386f);
                 SortformerStateUpdater(SortformerConfig::defaultConfig()).boostTopKScores(own, cacheFrames, 5, 1.386f);
                 scores.insert(scores.end(), own.begin(), own.end());
                 return scoresOutcome(std::move(scores), 2 * cacheFrames * 4);
             });
         }},
        {"SpeakerCacheCompression::addRecencyBonus",
         {key(compression, "addRecencyBonus(scores)")},
         "scores",
         [] { return ramp(cacheFrames * 4, -2.0f, 2.0f); },
         [](std::vector<float> scores) {
             return refusedOr([&] {
                 smallCache().addRecencyBonus(scores, cacheFrames);
                 return scoresOutcome(std::move(scores), cacheFrames * 4);
             });
         }},
        {"SortformerStateUpdater::getTopKIndices, SpeakerCacheCompression::topKIndices",
         {key(updater, "getTopKIndices(scores)"), key(compression, "topKIndices(scores)")},
         "scores",
         [] { return ramp(cacheFrames * 4, -2.0f, 2.0f); },
         [](std::vector<float> scores) {
             return refusedOr([&] {
                 const auto small = topKOutcome(smallCache().topKIndices(scores, cacheFrames, 16));
                 const auto own = topKOutcome(
                     SortformerStateUpdater(SortformerConfig::defaultConfig()).getTopKIndices(scores, cacheFrames, 16));
                 std::vector<float> numbers = *small.values;
                 numbers.insert(numbers.end(), own.values->begin(), own.values->end());
                 return values(std::move(numbers), 2 * 16 * 2);
             });
         }},
        compressEntry("SpeakerCacheCompression::compress (embeddings)", {key(compression, "compress(embeddings)")},
                      "embeddings", 0),
        compressEntry("SpeakerCacheCompression::compress (probabilities)",
                      {key(compression, "compress(probabilities)")}, "probabilities", 1),
        compressEntry("SpeakerCacheCompression::compress (silenceEmbedding)",
                      {key(compression, "compress(silenceEmbedding)")}, "silenceEmbedding", 2),
        {"SortformerFeatureLoader",
         {key("Sortformer/SortformerFeatureLoader.h", "SortformerFeatureLoader(audio)")},
         farSample,
         [] { return testsupport::makeTone(300.0, 16000.0, 48000, 0.3f); },
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
                 std::vector<float> numbers;
                 while (const auto chunk = loader.next())
                     numbers.insert(numbers.end(), chunk->chunkFeatures.begin(), chunk->chunkFeatures.end());
                 return allOf(std::move(numbers));
             });
         }},
        sortformerRunEntry("chunk", 0),
        sortformerRunEntry("spkcache", 1),
        sortformerRunEntry("fifo", 2),
        {"OfflineSortformerModels::runOffline",
         {key("Sortformer/Offline/OfflineSortformerModels.h", "runOffline(melTimeMajor)")},
         "mel",
         [] {
             return ramp(static_cast<std::size_t>(OfflineSortformerConfig::windowMelFrames()) *
                             OfflineSortformerConfig::melFeatures,
                         -4.0f, 2.0f);
         },
         [](std::vector<float> mel) {
             return refusedOr([&] {
                 return allOf(offlineSortformerModels().runOffline(mel, OfflineSortformerConfig::windowMelFrames()));
             });
         }},
        {"OfflineSortformerDiarizer::stitchWindows",
         {key("Sortformer/Offline/OfflineSortformerDiarizer.h", "stitchWindows(mel)")},
         "mel",
         [] {
             // Two windows and a half: their overlaps are averaged.
             return ramp(static_cast<std::size_t>(OfflineSortformerConfig::windowMelFrames()) * 5 / 2 *
                             OfflineSortformerConfig::melFeatures,
                         -4.0f, 2.0f);
         },
         [](std::vector<float> mel) {
             return refusedOr([&] {
                 const auto frames =
                     static_cast<std::int64_t>(mel.size() / OfflineSortformerConfig::melFeatures);
                 const auto stitched = OfflineSortformerDiarizer::stitchWindows(
                     mel, frames, OfflineSortformerConfig{}, [](std::span<const float> rows, int valid) {
                         return offlineSortformerModels().runOffline(rows, valid);
                     });
                 return allOf(stitched.predictions);
             });
         }},
        alignmentEntry(true),
        alignmentEntry(false),
        {"Nemotron3Diarizer::segments",
         {key("Nemotron3/Nemotron3Diarizer.h", "segments(probabilities)")},
         "probabilities",
         [] { return ramp(200 * 2, 0.0f, 1.0f); },
         [](std::vector<float> probabilities) {
             return refusedOr([&] {
                 std::vector<float> numbers{0.0f}; // no segment at all is a full answer too
                 for (const auto &segment : Nemotron3Diarizer::segments(probabilities, 200, 2, 0.5f, 0.01f, 0.0f))
                     numbers.insert(numbers.end(), {static_cast<float>(segment.speakerIndex), segment.startSeconds,
                                                    segment.endSeconds});
                 return allOf(std::move(numbers));
             });
         }},
        {"Nemotron3Diarizer::step",
         {key("Nemotron3/Nemotron3Diarizer.h", "step(chunkFeatures)")},
         "chunkFeatures",
         [] { return ramp(104 * 128, -4.0f, 2.0f); },
         [](std::vector<float> features) {
             return refusedOr([&] {
                 Nemotron3Diarizer diarizer(Nemotron3Config::fast(), nemotron3Models());
                 return chunkOutcome(diarizer.step(features, 104, 0, 32));
             });
         }},
        {"Nemotron3FeatureLoader",
         {key("Nemotron3/Nemotron3FeatureLoader.h", "Nemotron3FeatureLoader(featSeq)")},
         "featSeq",
         [] { return ramp(300 * 128, -4.0f, 2.0f); },
         [](std::vector<float> features) {
             return refusedOr([&] {
                 Nemotron3FeatureLoader loader(Nemotron3Config::fast(), features, 300, 300);
                 std::vector<float> numbers;
                 while (const auto window = loader.next())
                     numbers.insert(numbers.end(), window->features.begin(), window->features.end());
                 return allOf(std::move(numbers));
             });
         }},
        {"Nemotron3Models (silenceEmbedding)",
         {key("Nemotron3/Nemotron3Models.h", "Nemotron3Models(silenceEmbedding)"),
          key("Nemotron3/Nemotron3StateUpdater.h", "Nemotron3StateUpdater(silenceEmbedding)")},
         "silenceEmbedding",
         [] { return test_support::nemotron3TestSilenceEmbedding(); },
         [](std::vector<float> silence) {
             return refusedOr([&] {
                 // The silence fills the cache slots a compression disables.
                 const Nemotron3Models models(Nemotron3Config::fast(), nemotron3Models().model(), silence,
                                              std::nullopt, 0);
                 return nemotron3Compressed(nemotron3CacheEmbeddings(), nemotron3CachePreds(),
                                            models.silenceEmbedding());
             });
         }},
        {"Nemotron3Models::run",
         {key("Nemotron3/Nemotron3Models.h", "run(chunk)")},
         "chunk",
         [] { return ramp(104 * 128, -4.0f, 2.0f); },
         [](std::vector<float> chunk) {
             return refusedOr([&] {
                 Nemotron3Models models = nemotron3Models();
                 const Nemotron3Config &config = Nemotron3Config::fast();
                 return modelOutcome(models.run(chunk, 104, Nemotron3StreamingState(config), config));
             });
         }},
        {"Nemotron3Models::runSplit",
         {key("Nemotron3/Nemotron3Models.h", "runSplit(chunk)")},
         "chunk",
         [] { return ramp(288 * 128, -4.0f, 2.0f); },
         [](std::vector<float> chunk) {
             return refusedOr([&] {
                 Nemotron3Models models = nemotron3SplitModels();
                 const Nemotron3Config config = *Nemotron3Config::preset("fast32-split");
                 return modelOutcome(models.runSplit(chunk, 288, Nemotron3StreamingState(config), config));
             });
         }},
        {"Nemotron3StateUpdater::compressSpkcache (embs)",
         {key("Nemotron3/Nemotron3StateUpdater.h", "compressSpkcache(embs)")},
         "embs",
         nemotron3CacheEmbeddings,
         [](std::vector<float> embs) {
             return nemotron3Compressed(embs, nemotron3CachePreds(), test_support::nemotron3TestSilenceEmbedding());
         }},
        {"Nemotron3StateUpdater::compressSpkcache (preds)",
         {key("Nemotron3/Nemotron3StateUpdater.h", "compressSpkcache(preds)")},
         "preds",
         nemotron3CachePreds,
         [](std::vector<float> preds) {
             return nemotron3Compressed(nemotron3CacheEmbeddings(), preds,
                                        test_support::nemotron3TestSilenceEmbedding());
         }},
        nemotron3UpdateEntry("chunkEmbeddings", 0),
        nemotron3UpdateEntry("predictions", 1),
        nemotron3UpdateEntry("highResPredictions", 2),
        {"LSEENDInput::loadInputs (melFeatures)",
         {key("LS-EEND/LSEENDInput.h", "loadInputs(melFeatures)")},
         "melFeatures",
         lseendMel,
         [](std::vector<float> mel) { return lseendPredicted(mel, lseendMask()); }},
        {"LSEENDInput::loadInputs (decoderMask)",
         {key("LS-EEND/LSEENDInput.h", "loadInputs(decoderMask)")},
         "decoderMask",
         lseendMask,
         [](std::vector<float> mask) { return lseendPredicted(lseendMel(), mask); }},
        {"StreamingChunkQueue::append",
         {key("LS-EEND/StreamingChunkQueue.h", "append(values)")},
         "values",
         [] { return ramp(400, -1.0f, 1.0f); },
         [](std::vector<float> given) {
             return refusedOr([&] {
                 StreamingChunkQueue queue(10, 2, 1, 4);
                 queue.append(given);
                 std::vector<float> numbers;
                 while (const auto chunk = queue.popNextChunk())
                     numbers.insert(numbers.end(), chunk->begin(), chunk->end());
                 return allOf(std::move(numbers));
             });
         }},
        {"PLDATransform::transform",
         {key("Offline/Clustering/PLDATransform.h", "transform(embedding)")},
         "embedding",
         speakerEmbedding,
         [](std::vector<float> embedding) {
             return refusedOr([&] {
                 const auto rho = offlineExtractor().pldaTransform.transform(embedding, {});
                 return values(std::vector<float>(rho.begin(), rho.end()), 128);
             });
         }},
        {"OfflineEmbeddingExtractor::prepareWeightsInput",
         {key("Offline/Extraction/OfflineEmbeddingExtractor.h", "prepareWeightsInput(weights)")},
         "weights",
         [] { return ramp(589, 0.0f, 1.0f); },
         [](std::vector<float> weights) {
             return refusedOr([&] {
                 const auto &extractor = offlineExtractor();
                 const auto audio = testsupport::makeTone(300.0, 16000.0, 160000, 0.3f);
                 return allOf(extractor.runEmbeddingModel(
                     extractor.runFbankModel(extractor.prepareFbankInput(audio.data(), 160000)),
                     extractor.prepareWeightsInput(weights)));
             });
         }},
        {"WeightInterpolation::interpolate",
         {key("Offline/Extraction/WeightInterpolation.h", "interpolate(values)")},
         "values",
         [] { return ramp(589, 0.0f, 1.0f); },
         [](std::vector<float> given) {
             return refusedOr([&] {
                 const WeightInterpolation::InterpolationCoefficients coefficients(589, 1000);
                 return values(coefficients.interpolate(given), 1000);
             });
         }},
    };
    return entries;
}

namespace finite_extremes_diarizers {

TEST(FiniteExtremeDiarizerRowsTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::diarizerStepEntries());
}

} // namespace finite_extremes_diarizers
