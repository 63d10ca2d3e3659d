// The offline diarizer on 30 and 60 minutes of generated two-speaker audio from a WAV file, with the
// generated models made heavy enough that a prediction costs milliseconds. Figures: the
// preparation's wall time over the longer worker's own time (the workers overlap), the clustering
// stage over the preparation, and the peak anonymous memory above the starting level (the mapped
// audio file's pages are page cache and not counted). Run each length in its own process
// (--benchmark_filter) so that one run's freed memory does not hide the other's peak.
#include <benchmark/benchmark.h>

#include "platform/sys/HostInfo.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"
#include "DuzezorEduzu/Shared/Audio/DiskBackedAudioSampleSource.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/WavFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using DiarizationBenchClock = std::chrono::steady_clock;

long long diarizationBenchAnonBytes() {
    return static_cast<long long>(platform::sys::anonymousResidentMemoryBytes().value_or(0));
}

void diarizationBenchWriteWav(const std::filesystem::path &path, double minutes) {
    std::vector<testsupport::OfflineSpeakerTurn> turns;
    double seconds = 0;
    for (int i = 0; seconds < minutes * 60; ++i)
        for (auto turn :
             {testsupport::OfflineSpeakerTurn{1, 7.0 + i % 3}, testsupport::OfflineSpeakerTurn{0, 1.0},
              testsupport::OfflineSpeakerTurn{2, 5.0 + i % 4}, testsupport::OfflineSpeakerTurn{3, 1.5}}) {
            turns.push_back(turn);
            seconds += turn.seconds;
        }
    auto audio = testsupport::makeSpeakerTurns(turns);
    audio.resize(static_cast<std::size_t>(minutes * 60 * 16000));
    testsupport::writeBytes(path, testsupport::wavBytes16({audio}, 16000));
}

void BM_OfflineDiarization(benchmark::State &state) {
    const double minutes = static_cast<double>(state.range(0));
    testsupport::AudioFixtureFolder folder;
    testsupport::OfflineDiarizerModelDescription heavy;
    heavy.extraChannels = 124;
    heavy.embeddingExtraWork = 512;
    testsupport::writeOfflineDiarizerModels(folder.path(), heavy);
    DuzezorEduzu::OfflineDiarizerModels models;
    models.segmentationModel = platform::coreml::MLModel::load(folder.path() / "Segmentation.mlmodelc");
    models.fbankModel = platform::coreml::MLModel::load(folder.path() / "FBank.mlmodelc");
    models.embeddingModel = platform::coreml::MLModel::load(folder.path() / "Embedding.mlmodelc");
    models.pldaRhoModel = platform::coreml::MLModel::load(folder.path() / "PldaRho.mlmodelc");
    models.pldaPsi.assign(128, 0.5);
    const auto wav = folder.path() / "recording.wav";
    diarizationBenchWriteWav(wav, minutes);

    double overlap = 0, clusteringShare = 0, peakAnonMB = 0, preparePeakAnonMB = 0, speakers = 0;
    for (auto _ : state) {
        DuzezorEduzu::OfflineDiarizerManager manager(DuzezorEduzu::OfflineDiarizerConfig::defaultConfig());
        manager.initialize(models);
        const long long baseline = diarizationBenchAnonBytes();
        std::atomic<long long> peak{baseline};
        std::atomic<bool> running{true};
        std::thread sampler([&] {
            while (running) {
                peak = std::max(peak.load(), diarizationBenchAnonBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const DuzezorEduzu::AudioSourceFactory factory;
        auto made = factory.makeDiskBackedSource(wav, 16000);
        auto source = std::make_shared<DuzezorEduzu::DiskBackedAudioSampleSource>(std::move(made.source));
        const auto prepared = manager.prepare(source, made.loadDuration, {}, {});
        const long long preparePeak = std::max(peak.load(), diarizationBenchAnonBytes());
        const auto clusterStart = DiarizationBenchClock::now();
        const auto result = manager.cluster(prepared);
        const double clusterSeconds =
            std::chrono::duration<double>(DiarizationBenchClock::now() - clusterStart).count();
        source->cleanup();
        running = false;
        sampler.join();
        overlap = prepared.prepareWallSeconds /
                  std::max(prepared.segmentationSeconds, prepared.embeddingExtractionSeconds);
        clusteringShare = clusterSeconds / prepared.prepareWallSeconds;
        peakAnonMB = static_cast<double>(peak.load() - baseline) / 1e6;
        preparePeakAnonMB = static_cast<double>(preparePeak - baseline) / 1e6;
        speakers = result.speakerDatabase ? static_cast<double>(result.speakerDatabase->size()) : 0;
    }
    state.counters["wall_over_longer_worker"] = overlap;
    state.counters["clustering_over_preparation"] = clusteringShare;
    state.counters["peak_anon_MB"] = peakAnonMB;
    state.counters["peak_anon_preparation_MB"] = preparePeakAnonMB;
    state.counters["speakers"] = speakers;
}
BENCHMARK(BM_OfflineDiarization)->Arg(30)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
