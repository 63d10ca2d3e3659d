// Shared multilingual model sets against private loads, in the same run.
//
// The folder: a tone-coded encoder with eight 1024-wide layers of weights, the bare prediction network
// and joint, a fused decoder_joint of realistic cost (two-layer 640 LSTM step, joint to 13,088 classes)
// and the batched joint of the same cost: about 120 MB of fp32 weights, all loaded by both paths.
//
//   attach_ratio   process CPU time of loadFromShared / loadModels of the same folder; target at most 0.05
//   memory_ratio   peak memory growth of four attached managers (with their one preload) / four managers
//                  that load privately, each manager having decoded one chunk; target at most 0.35.
//                  Each side runs in a fresh child process of this program.

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/support/BenchRatio.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualScriptKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerTestAccess.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;

const char *const sharedBenchModeVar = "MULTILINGUAL_SHARED_BENCH_MODE";
const char *const sharedBenchFolderVar = "MULTILINGUAL_SHARED_BENCH_FOLDER";
const char *const sharedBenchResultVar = "MULTILINGUAL_SHARED_BENCH_RESULT";
constexpr int sharedBenchManagers = 4;

// A /proc/self/status figure in bytes.
long sharedBenchStatusBytes(const std::string &field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == field) {
            status >> kb;
            break;
        }
        status.ignore(1 << 20, '\n');
    }
    return kb * 1024;
}

struct SharedBenchFolder {
    fs::path root = fs::temp_directory_path() / ("bench-multilingual-shared-" + std::to_string(::getpid()));
    fs::path models = root / "models";
    SharedBenchFolder() {
        const scriptkit::Script script{{5, scriptkit::Code{{scriptkit::kTagEn, 10}}},
                                       {7, scriptkit::Code{{12}}}};
        fs::create_directories(models);
        scriptkit::writeEncoder(models, {.toneCoded = true, .costLayers = 8});
        scriptkit::writeDecoder(models, true);
        scriptkit::writeJoint(models, script);
        scriptkit::writeFused(models, "decoder_joint", script, {.realisticCost = true});
        scriptkit::writeBatchedJoint(models, script, 8, "fp32", true);
        scriptkit::writeMetadata(models);
        scriptkit::writeTokenizer(models);
    }
    ~SharedBenchFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const SharedBenchFolder &sharedBenchFolder() {
    static const SharedBenchFolder folder;
    return folder;
}

void BM_MultilingualSharedAttach(benchmark::State &state) {
    const fs::path &models = sharedBenchFolder().models;
    const auto shared = Manager::preloadShared(models);
    double load = 0, attach = 0;
    for (auto _ : state) {
        {
            Manager manager;
            const double start = test_support::processCpuSeconds();
            manager.loadModels(models);
            load += test_support::processCpuSeconds() - start;
        }
        {
            Manager manager;
            const double start = test_support::processCpuSeconds();
            manager.loadFromShared(*shared);
            attach += test_support::processCpuSeconds() - start;
        }
    }
    state.counters["attach_ratio"] = attach / load;
    state.counters["target"] = 0.05;
}

// One side of the memory comparison in a fresh process: its peak growth in bytes, or -1.
double sharedBenchChildPeak(const std::string &mode) {
    const fs::path result = sharedBenchFolder().root / ("peak-" + mode);
    std::vector<std::string> envText;
    for (char **entry = environ; *entry; ++entry)
        envText.emplace_back(*entry);
    envText.push_back(std::string(sharedBenchModeVar) + "=" + mode);
    envText.push_back(std::string(sharedBenchFolderVar) + "=" + sharedBenchFolder().models.string());
    envText.push_back(std::string(sharedBenchResultVar) + "=" + result.string());
    std::vector<char *> envp;
    for (auto &text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe", filter = "--benchmark_filter=^MultilingualSharedMemoryChild/";
    char *argv[] = {program.data(), filter.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
        }
        ::execve(program.c_str(), argv, envp.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    double bytes = -1;
    std::ifstream(result) >> bytes;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : -1;
}

void BM_MultilingualSharedMemory(benchmark::State &state) {
    double attached = 0, privately = 0;
    for (auto _ : state) {
        attached = sharedBenchChildPeak("attached");
        privately = sharedBenchChildPeak("private");
    }
    if (attached <= 0 || privately <= 0) {
        state.SkipWithError("a memory child failed");
        return;
    }
    state.counters["memory_ratio"] = attached / privately;
    state.counters["attached_MB"] = attached / 1e6;
    state.counters["private_MB"] = privately / 1e6;
    state.counters["target"] = 0.35;
}

// The child's side: four managers, attached or private, each decoding one chunk.
void MultilingualSharedMemoryChild(benchmark::State &state) {
    const std::string mode = std::getenv(sharedBenchModeVar);
    const fs::path models = std::getenv(sharedBenchFolderVar);
    const std::vector<float> chunk = pipelinefixture::multilingualLoudChunk();
    for (auto _ : state) {
        // Peak from here: writing 5 resets the high-water mark to the current size.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long start = sharedBenchStatusBytes("VmRSS:");
        std::shared_ptr<const DuzezorEduzu::SharedNemotronMultilingualModels> shared;
        if (mode == "attached")
            shared = Manager::preloadShared(models);
        std::vector<std::unique_ptr<Manager>> managers;
        for (int i = 0; i < sharedBenchManagers; ++i) {
            managers.push_back(std::make_unique<Manager>());
            if (shared)
                managers.back()->loadFromShared(*shared);
            else
                managers.back()->loadModels(models);
            Access::processChunk(*managers.back(), chunk);
        }
        const long peak = sharedBenchStatusBytes("VmHWM:");
        std::ofstream(std::getenv(sharedBenchResultVar)) << (peak - start);
    }
}

BENCHMARK(BM_MultilingualSharedAttach)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultilingualSharedMemory)->Iterations(1)->Unit(benchmark::kSecond);

// Registered only in the child process that measures one side.
const bool sharedBenchChildRegistered = [] {
    if (std::getenv(sharedBenchModeVar) && std::getenv(sharedBenchFolderVar) &&
        std::getenv(sharedBenchResultVar))
        benchmark::RegisterBenchmark("MultilingualSharedMemoryChild", MultilingualSharedMemoryChild)
            ->Iterations(1);
    return true;
}();

} // namespace
