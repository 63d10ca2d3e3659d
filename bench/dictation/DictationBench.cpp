// A test-mode hot-key dictation of a 60 s token-coded recording: the time from the end of the replay
// to the `pasted` event, against the bare live loop's finish plus the final-text chain on the same
// recording in the same run. The record, the history and the events should add at most 5 %.
#include "harkener-speech/Dictation/HotKeyDictation.h"
#include "harkener-speech/EngineAdapter.h"
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/LiveComponents.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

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

    double serviceSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        // The service: stop right away; it waits for the replay, then finishes.
        pastedAt = 0;
        loop.sync([&] { service->toggle(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        loop.sync([&] { service->toggle(); });
        waitFor([&] { return fed && fed->done(); });
        const auto replayEnd = Clock::now();
        waitFor([&] { return pastedAt.load() != 0; });
        serviceSeconds +=
            std::chrono::duration<double>(Clock::duration(pastedAt.load()) - replayEnd.time_since_epoch())
                .count();
        waitFor([&] { return loop.sync([&] { return !service->busy(); }); });

        // The bare loop on the same recording, also writing it as the dictation does.
        auto source = fileSources(file, 20, 1, folder.path / "bare" / "audio.m4a");
        auto bare = harkener::liveLoopFactory()(engine, source);
        bare->start();
        waitFor([&] { return source->done(); });
        const auto start = Clock::now();
        const auto result = bare->finish();
        benchmark::DoNotOptimize(stores->finalText(result.raw, {}));
        bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    loop.stop();
    mainThread.join();
    const double n = static_cast<double>(state.iterations());
    state.counters["service_s"] = serviceSeconds / n;
    state.counters["bare_s"] = bareSeconds / n;
    state.counters["ratio"] = serviceSeconds / bareSeconds;
}

BENCHMARK(BM_DictationFinish)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
