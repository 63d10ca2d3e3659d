// A test-mode hot-key dictation of a 60 s token-coded recording: the time from the end of the replay
// to the `pasted` event, against the bare live loop's finish plus the final-text chain on the same
// recording in the same run. The record, the history and the events should add at most 5 %. The
// finishing task looks for the end of the replay every 50 ms, so the target is taken with the stop
// after the end, where that look sees it at once; a stop during the replay is reported beside it.
#include "harkener-speech/Dictation/HotKeyDictation.h"
#include "harkener-speech/EngineAdapter.h"
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/LiveComponents.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct DictationBenchFolder {
    std::filesystem::path path;
    DictationBenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench-dictation-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~DictationBenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// 60 s of sentences: the five token-coded syllables, then a pause the live loop can cut at.
std::vector<float> dictationBenchSpeech() {
    std::vector<float> audio;
    while (audio.size() < 60 * 16000) {
        auto sentence = tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 4, 12);
        audio.insert(audio.end(), sentence.begin(), sentence.end());
    }
    audio.resize(60 * 16000);
    return audio;
}

void waitFor(const std::function<bool()> &done) {
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

double dictationBenchMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_DictationFinish(benchmark::State &state) {
    DictationBenchFolder folder;
    auto engine =
        std::make_shared<harkener::EngineAdapter>(testsupport::writeEngineFolder(folder.path / "models"),
                                                  testsupport::writeEngineDetector(folder.path));
    engine->load();
    const auto file = folder.path / "speech.wav";
    testsupport::writeBytes(file, testsupport::wavBytes16({dictationBenchSpeech()}, 16000));
    auto stores = std::make_shared<harkener::FileTextStores>();
    stores->configure(
        {std::nullopt, std::nullopt, (folder.path / "corrections.json").string(), std::nullopt, std::nullopt},
        false);

    platform::sys::RunLoop loop;
    std::thread mainThread([&] { loop.run(); });
    std::atomic<int64_t> pastedAt{0};
    harkener::Out out([&](std::string_view bytes) {
        if (bytes.find("\"event\":\"pasted\"") != std::string_view::npos)
            pastedAt = Clock::now().time_since_epoch().count();
    });
    std::shared_ptr<harkener::FileAudioSource> fed;
    auto fileSources = harkener::fileSourceFactory();
    harkener::FileSourceFactory capturing = [&](const std::filesystem::path &f, double speed, int loops,
                                                std::optional<std::filesystem::path> rec) {
        fed = fileSources(f, speed, loops, std::move(rec));
        return fed;
    };
    auto service = std::make_shared<harkener::HotKeyDictation>(
        harkener::HotKeyDictation::Parts{loop,
                                         out,
                                         stores,
                                         nullptr,
                                         platform::desktop::Desktop::standIns(),
                                         harkener::liveLoopFactory(),
                                         harkener::recorderFactory(),
                                         capturing,
                                         {},
                                         {},
                                         nullptr});
    loop.sync([&] {
        service->setEngine(engine);
        service->setModelState("pronto");
        service->enable(folder.path / "root", false, harkener::DictationTest{file}, {});
    });

    // One dictation: the stop comes `stopAfter` after the start, or once the replay has ended when
    // none; returns the times from the stop and from the end of the replay to `pasted`.
    struct Timing {
        double fromStop, fromReplayEnd;
    };
    auto dictate = [&](std::optional<std::chrono::milliseconds> stopAfter) {
        pastedAt = 0;
        fed.reset();
        loop.sync([&] { service->toggle(); });
        if (stopAfter)
            std::this_thread::sleep_for(*stopAfter);
        else
            waitFor([&] { return fed && fed->done(); }); // as the bare loop below waits
        const auto stopped = Clock::now();
        loop.sync([&] { service->toggle(); });
        waitFor([&] { return fed && fed->done(); });
        const auto replayEnd = std::max(Clock::now(), stopped);
        waitFor([&] { return pastedAt.load() != 0; });
        waitFor([&] { return loop.sync([&] { return !service->busy(); }); });
        const auto pasted = Clock::time_point(Clock::duration(pastedAt.load()));
        return Timing{std::chrono::duration<double>(pasted - stopped).count(),
                      std::chrono::duration<double>(pasted - replayEnd).count()};
    };
    int bareRuns = 0;
    auto bareFinish = [&] {
        // A new folder each time, as each dictation has.
        const auto recording = folder.path / "bare" / std::to_string(++bareRuns) / "audio.m4a";
        auto source = fileSources(file, 20, 1, recording);
        auto bare = harkener::liveLoopFactory()(engine, source);
        bare->start();
        waitFor([&] { return source->done(); });
        const auto start = Clock::now();
        const auto result = bare->finish();
        benchmark::DoNotOptimize(stores->finalText(result.raw, {}));
        return std::chrono::duration<double>(Clock::now() - start).count();
    };

    // Both roads once untimed, so that neither pays for first use.
    dictate(std::nullopt);
    bareFinish();

    // Medians: the recordings' flush to disk makes single runs swing on a shared machine.
    std::vector<double> serviceTimes, bare, midReplay, ratios;
    for (auto _ : state) {
        // The target: stopped once the replay has ended, the finishing task sees the end at once,
        // as the bare loop does.
        serviceTimes.push_back(dictate(std::nullopt).fromStop);
        bare.push_back(bareFinish());
        ratios.push_back(serviceTimes.back() / bare.back());
        // For information: stopped during the replay, the finishing task's 50 ms waits add up to 50 ms.
        midReplay.push_back(dictate(std::chrono::milliseconds(600)).fromReplayEnd);
    }
    loop.stop();
    mainThread.join();
    state.counters["service_s"] = dictationBenchMedian(serviceTimes);
    state.counters["bare_s"] = dictationBenchMedian(bare);
    state.counters["ratio"] = dictationBenchMedian(ratios);
    state.counters["mid_replay_s"] = dictationBenchMedian(midReplay);
}

BENCHMARK(BM_DictationFinish)->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
