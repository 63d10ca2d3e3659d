// "transcribeFile" in "whole" mode through the built service binary, from writing the command to
// reading "fileResult", against the same run's in-process engine transcription of the same file:
// ten minutes of token-coded speech with pauses in a 16-bit WAV, over a generated model folder.
// Counters: service_s, engine_s and service_over_engine. Target: at most 1.10.
//   HARKENER_SPEECH_BINARY overrides where the service binary is looked for.
#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/TokenCodedModels.h"

#include "harkener-speech/EngineAdapter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kFileJobSentences = 150; // 4 s each: ten minutes

std::string fileJobBinary() {
    if (const char *path = std::getenv("HARKENER_SPEECH_BINARY"))
        return path;
    const auto self = fs::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "harkener-speech" / "harkener-speech").string();
}

// The service with its standard input and output on pipes; ends it at destruction.
class FileJobService {
public:
    explicit FileJobService(const std::string &program) {
        int inPipe[2], outPipe[2];
        if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        std::string copy = program;
        char *argv[] = {copy.data(), nullptr};
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(inPipe[0]);
        ::close(outPipe[1]);
        if (rc != 0)
            throw std::runtime_error("cannot start " + program);
        in_ = inPipe[1];
        out_ = outPipe[0];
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
    FileJobService service(fileJobBinary());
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
        benchmark::DoNotOptimize(engine.transcribe(f.wav));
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
