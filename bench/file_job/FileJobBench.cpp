// "transcribeFile" in "whole" mode through the built service binary, from writing the command to
// reading "fileResult", against the same run's in-process engine transcription of the same file:
// ten minutes of token-coded speech with pauses in a 16-bit WAV, over a generated model folder.
// Counters: service_s, engine_s and service_over_engine. Target: at most 1.10.
//   HARKENER_SPEECH_BINARY overrides where the service binary is looked for.
#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/ServiceChild.h"
#include "tests/support/TokenCodedModels.h"

#include "harkener-speech/EngineAdapter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kFileJobSentences = 150; // 4 s each: ten minutes

// The service with its standard input and output on pipes; ends it at destruction.
class FileJobService {
public:
    explicit FileJobService(const std::string &program) {
        const auto child = testsupport::spawnServiceChild(program);
        pid_ = child.pid;
        in_ = child.in;
        out_ = child.out;
    }
    ~FileJobService() {
        ::close(in_);
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    void send(const json &command) {
        const std::string line = command.dump() + "\n";
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("cannot write to the service");
    }
    // The next event named `name`; throws on an error event or the end of output.
    json until(const std::string &name) {
        while (true) {
            const json event = json::parse(nextLine());
            if (event["event"] == name)
                return event;
            if (event["event"] == "error")
                throw std::runtime_error(event.dump());
        }
    }

private:
    std::string nextLine() {
        while (true) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0)
                throw std::runtime_error("the service ended");
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

struct FileJobFixture {
    testsupport::AudioFixtureFolder folder;
    fs::path models, detector, wav;

    FileJobFixture() {
        models = testsupport::writeEngineFolder(folder / "models");
        detector = testsupport::writeEngineDetector(folder.path());
        std::vector<float> audio;
        for (int s = 0; s < kFileJobSentences; ++s) {
            for (int k = 0; k < 5; ++k) {
                tokencoded::appendSyllable(audio, 1 + k % 3, 4, 0.3f);
                tokencoded::appendSilence(audio, 2);
            }
            tokencoded::appendSilence(audio, 20);
        }
        wav = folder / "meeting.wav";
        testsupport::encodeAudioFile(wav, {audio}, 16000, testsupport::AudioEncoding::wav16);
    }
};

double fileJobSeconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FileJobWhole(benchmark::State &state) {
    static FileJobFixture f;
    harkener::EngineAdapter engine(f.models, f.detector);
    engine.load();
    FileJobService service(testsupport::serviceBinaryPath());
    service.until("hello");
    service.send(
        {{"cmd", "load"}, {"id", "L"}, {"modelDir", f.models.string()}, {"vadFile", f.detector.string()}});
    service.until("loaded");
    double serviceSeconds = 0, engineSeconds = 0;
    int job = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        service.send({{"cmd", "transcribeFile"}, {"id", std::to_string(++job)}, {"path", f.wav.string()}});
        benchmark::DoNotOptimize(service.until("fileResult"));
        const double serviceRun = fileJobSeconds(start);
        serviceSeconds += serviceRun;
        state.SetIterationTime(serviceRun);
        start = Clock::now();
        benchmark::DoNotOptimize(engine.transcribe(f.wav, {}));
        engineSeconds += fileJobSeconds(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["service_s"] = serviceSeconds / n;
    state.counters["engine_s"] = engineSeconds / n;
    state.counters["service_over_engine"] = serviceSeconds / engineSeconds;
}
BENCHMARK(BM_FileJobWhole)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
