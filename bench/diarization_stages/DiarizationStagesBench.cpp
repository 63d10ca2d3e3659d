// Offline segmentation and embedding extraction of 30 minutes of generated two-speaker audio with
// the generated models, made heavy enough that a prediction costs milliseconds. Reference, in the
// same run: the same model predictions alone (same batch sizes and call counts, inputs made
// beforehand from the recording's own windows). The reference's calls take turns over several input
// sets, together larger than the processor's caches, so each call reads its input cold as the stage's
// calls do: one array used again and again would be cache-warm and make the predictions look cheaper
// than the stage's. The figure is the stages' own time (window reads, decoding, masks, interpolation,
// batching, copies) over the prediction time, over five runs after one untimed run that warms the models.
#include <benchmark/benchmark.h>

#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::ZeroCopyDiarizerFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using StagesBenchClock = std::chrono::steady_clock;

double stagesBenchSecondsSince(StagesBenchClock::time_point start) {
    return std::chrono::duration<double>(StagesBenchClock::now() - start).count();
}

// Input sets the reference's calls take turns over: four batches of 32 windows hold 80 MB.
constexpr std::size_t stagesBenchInputSets = 4;

// Turns of A, silence, B and both, repeated for 30 minutes.
std::vector<float> stagesBenchAudio() {
    std::vector<testsupport::OfflineSpeakerTurn> turns;
    double seconds = 0;
    for (int i = 0; seconds < 1800; ++i) {
        for (auto turn :
             {testsupport::OfflineSpeakerTurn{1, 7.0 + i % 3}, testsupport::OfflineSpeakerTurn{0, 1.0},
              testsupport::OfflineSpeakerTurn{2, 5.0 + i % 4}, testsupport::OfflineSpeakerTurn{3, 1.5}}) {
            turns.push_back(turn);
            seconds += turn.seconds;
        }
    }
    auto audio = testsupport::makeSpeakerTurns(turns);
    audio.resize(1800 * 16000);
    return audio;
}

std::vector<std::shared_ptr<const platform::coreml::MLFeatureProvider>>
stagesBenchProviders(const std::vector<std::shared_ptr<MLMultiArray>> &arrays) {
    std::vector<std::shared_ptr<const platform::coreml::MLFeatureProvider>> providers;
    for (const auto &array : arrays)
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            ZeroCopyDiarizerFeatureProvider::Features{{"audio", MLFeatureValue::withMultiArray(array)}}));
    return providers;
}

void BM_OfflineStagesThirtyMinutes(benchmark::State &state) {
    // The processor's own timing line gives its prediction time as measured inside the stage.
    DuzezorEduzu::AppLogger::setMinimumLevel(DuzezorEduzu::AppLogger::Level::debug);
    test_support::LogCapture segmentationLog("OfflineSegmentation");
    testsupport::AudioFixtureFolder folder;
    testsupport::OfflineDiarizerModelDescription heavy;
    heavy.extraChannels = 124;
    heavy.embeddingExtraWork = 512;
    testsupport::writeOfflineDiarizerModels(folder.path(), heavy);
    const auto segmentationModel = MLModel::load(folder.path() / "Segmentation.mlmodelc");
    const auto fbankModel = MLModel::load(folder.path() / "FBank.mlmodelc");
    const auto embeddingModel = MLModel::load(folder.path() / "Embedding.mlmodelc");
    const auto pldaModel = MLModel::load(folder.path() / "PldaRho.mlmodelc");
    const auto config = DuzezorEduzu::OfflineDiarizerConfig::defaultConfig();
    DuzezorEduzu::ArrayAudioSampleSource source(stagesBenchAudio());

    // One run before timing: a freshly loaded model's first predictions at each batch size set up its
    // buffers and primitives, which the reference, run after the stages, would never pay. Each timed
    // run still makes its own processor, extractor and output storage.
    {
        const DuzezorEduzu::OfflineSegmentationProcessor processor;
        const DuzezorEduzu::OfflineEmbeddingExtractor extractor(
            fbankModel, embeddingModel, DuzezorEduzu::PLDATransform(pldaModel, std::vector<double>(128, 1.0)),
            config);
        benchmark::DoNotOptimize(
            extractor.extractEmbeddings(source, processor.process(source, *segmentationModel, config, {}, {}), {}));
        segmentationLog.clear();
    }

    double segmentationSeconds = 0, extractionSeconds = 0, segmentationPredictions = 0,
           extractionPredictions = 0;
    double batchArraySeconds = 0, segmentationInStage = 0;
    std::size_t windows = 0, embeddings = 0;
    for (auto _ : state) {
        const DuzezorEduzu::OfflineSegmentationProcessor processor;
        const DuzezorEduzu::OfflineEmbeddingExtractor extractor(
            fbankModel, embeddingModel, DuzezorEduzu::PLDATransform(pldaModel, std::vector<double>(128, 1.0)),
            config);

        auto start = StagesBenchClock::now();
        const auto segmentation = processor.process(source, *segmentationModel, config, {}, {});
        segmentationSeconds += stagesBenchSecondsSince(start);
        for (const auto &line : segmentationLog.startingWith("Segmentation timings: ")) {
            const auto at = line.find("predictionTotal=");
            if (at != std::string::npos)
                segmentationInStage += std::stod(line.substr(at + 16)) / 1000.0;
        }
        segmentationLog.clear();
        start = StagesBenchClock::now();
        const auto result = extractor.extractEmbeddings(source, segmentation, {});
        extractionSeconds += stagesBenchSecondsSince(start);
        windows = static_cast<std::size_t>(segmentation.numChunks);
        embeddings = result.size();

        // The predictions alone: the warm-ups, one segmentation and one filter-bank batch per 32
        // windows, one embedding per result, and the PLDA batches of 32.
        // Each full batch holds 32 of the recording's windows; the sets take turns.
        DuzezorEduzu::ANEMemoryOptimizer pool;
        const std::size_t windowSamples = 160000;
        const auto recording = static_cast<std::size_t>(source.sampleCount());
        const auto fillWindows = [&](MLMultiArray &batch, std::size_t firstWindow) {
            // Rows sit at strides[0]: the pool may pad them.
            const auto rows = static_cast<std::size_t>(batch.shape()[0]);
            const auto rowStride = static_cast<std::size_t>(batch.strides()[0]);
            for (std::size_t row = 0; row < rows; ++row) {
                const std::size_t offset = ((firstWindow + row) * 16000) % (recording - windowSamples);
                source.copySamples(batch.dataPointer<float>() + row * rowStride, static_cast<int64_t>(offset),
                                   static_cast<int64_t>(windowSamples));
            }
        };
        std::vector<std::vector<std::shared_ptr<MLMultiArray>>> fullBatches;
        for (std::size_t set = 0; set < stagesBenchInputSets; ++set) {
            fullBatches.push_back({pool.createAlignedArray({32, 1, 160000}, MLMultiArrayDataType::Float32)});
            fillWindows(*fullBatches.back()[0], set * 32);
        }
        std::vector<std::shared_ptr<MLMultiArray>> lastBatch{
            pool.createAlignedArray({static_cast<int64_t>(windows % 32 == 0 ? 32 : windows % 32), 1, 160000},
                                    MLMultiArrayDataType::Float32)};
        fillWindows(*lastBatch[0], windows - windows % 32);
        std::vector<std::shared_ptr<MLMultiArray>> warmup{
            pool.createAlignedArray({1, 1, 160000}, MLMultiArrayDataType::Float32)};
        fillWindows(*warmup[0], 0);
        start = StagesBenchClock::now();
        segmentationModel->prediction(*stagesBenchProviders(warmup)[0]);
        for (std::size_t first = 0; first < windows; first += 32)
            segmentationModel->prediction(*stagesBenchProviders(
                first + 32 <= windows ? fullBatches[(first / 32) % stagesBenchInputSets] : lastBatch)[0]);
        segmentationPredictions += stagesBenchSecondsSince(start);

        std::vector<std::vector<std::shared_ptr<const platform::coreml::MLFeatureProvider>>> fullProviders;
        std::vector<std::shared_ptr<MLMultiArray>> lastInputs;
        std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> embeddingInputs;
        const auto weights = extractor.prepareWeightsInput(std::vector<float>(589, 1.0f));
        for (std::size_t set = 0; set < stagesBenchInputSets; ++set) {
            std::vector<std::shared_ptr<MLMultiArray>> fbankInputs;
            const float *batchSamples = fullBatches[set][0]->dataPointer<float>();
            const auto rowStride = static_cast<std::size_t>(fullBatches[set][0]->strides()[0]);
            for (std::size_t i = 0; i < 32; ++i)
                fbankInputs.push_back(extractor.prepareFbankInput(batchSamples + i * rowStride,
                                                                  static_cast<int64_t>(windowSamples)));
            if (set == 0)
                lastInputs.assign(fbankInputs.begin(),
                                  fbankInputs.begin() + static_cast<std::ptrdiff_t>(windows % 32));
            const auto outputs = fbankModel->predictions(stagesBenchProviders(fbankInputs));
            for (const auto &output : outputs)
                embeddingInputs.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
                    ZeroCopyDiarizerFeatureProvider::Features{
                        {"fbank_features", MLFeatureValue::withMultiArray(
                                               output->featureValue("fbank_features")->multiArrayValue())},
                        {"weights", MLFeatureValue::withMultiArray(weights)}}));
            fullProviders.push_back(stagesBenchProviders(fbankInputs));
        }
        const auto lastProviders = stagesBenchProviders(lastInputs);
        std::vector<std::vector<float>> pldaBatch(32, std::vector<float>(256, 0.5f));
        start = StagesBenchClock::now();
        fbankModel->predictions({fullProviders[0][0]});
        embeddingModel->prediction(*embeddingInputs[0]);
        for (std::size_t first = 0; first < windows; first += 32)
            fbankModel->predictions(first + 32 <= windows ? fullProviders[(first / 32) % stagesBenchInputSets]
                                                          : lastProviders);
        for (std::size_t i = 0; i < embeddings; ++i)
            embeddingModel->prediction(*embeddingInputs[i % embeddingInputs.size()]);
        for (std::size_t first = 0; first < embeddings; first += 32) {
            pldaBatch.resize(std::min<std::size_t>(32, embeddings - first), std::vector<float>(256, 0.5f));
            extractor.pldaTransform.transform(pldaBatch, {});
        }
        extractionPredictions += stagesBenchSecondsSince(start);

        // What the processor's first full batch array costs to make (first touch of 20 MB).
        DuzezorEduzu::ANEMemoryOptimizer freshPool;
        start = StagesBenchClock::now();
        benchmark::DoNotOptimize(
            freshPool.createAlignedArray({32, 1, 160000}, MLMultiArrayDataType::Float32));
        batchArraySeconds += stagesBenchSecondsSince(start);
        state.SetIterationTime(segmentationSeconds + extractionSeconds);
    }
    const auto runs = static_cast<double>(state.iterations());
    const double predictions = segmentationPredictions + extractionPredictions;
    const double stages = segmentationSeconds + extractionSeconds;
    state.counters["windows"] = static_cast<double>(windows);
    state.counters["embeddings"] = static_cast<double>(embeddings);
    state.counters["segmentationSeconds"] = segmentationSeconds / runs;
    state.counters["segmentationPredictionSeconds"] = segmentationPredictions / runs;
    state.counters["extractionSeconds"] = extractionSeconds / runs;
    state.counters["extractionPredictionSeconds"] = extractionPredictions / runs;
    state.counters["segmentationOwnPercent"] =
        100.0 * (segmentationSeconds - segmentationPredictions) / segmentationPredictions;
    state.counters["extractionOwnPercent"] =
        100.0 * (extractionSeconds - extractionPredictions) / extractionPredictions;
    state.counters["segmentationInStagePredictionSeconds"] = segmentationInStage / runs;
    state.counters["freshBatchArraySeconds"] = batchArraySeconds / runs;
    state.counters["stagesOwnPercent"] = 100.0 * (stages - predictions) / predictions;
}
BENCHMARK(BM_OfflineStagesThirtyMinutes)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
