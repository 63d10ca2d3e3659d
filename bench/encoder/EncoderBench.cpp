// A synthetic speech encoder of the real size (EncoderModel.h: 24 conformer blocks of width 1024,
// feed-forward 4096, 8 heads, a 15 s window) through the Core ML runtime, against the bare matrix
// products of the same model through oneDNN's sgemm, in the same run, with fp16 weights and with
// int8 weights.
//
// Targets (reported, not asserted), each printed with its verdict at the end of a width's run:
//   model time <= 1.10 x bare products, over all runs and best against best ("ratio");
//   the median run within 1.10 of the best ("median_over_best");
//   a prediction after 100 ms idle <= 1.10 x one straight after another ("after_idle_ratio");
//   CPU per wall over an idle second after a prediction <= 0.02: no thread spins between
//   predictions ("idle_cpu_per_wall");
//   real-time factor >= 20 with all threads ("rtf"); peak memory <= 1.2 x fp32 weights
//   ("peak_over_fp32"); parallel efficiency (one-thread time / (width x time at that width))
//   >= 0.6 at all cores, printed at the end beside the bare products' own.
//
// The parent process writes both models once into a temporary folder and re-executes itself once
// per model and width, so that each peak-memory figure is of one model alone. A child sets the
// runtime's width with MLModelConfiguration::setSharedThreadCount and runs the bare products at the
// same OpenMP width; "cpu_per_wall" and "bare_cpu_per_wall" show how many threads really worked.
//
// Options: --encoder-threads=1,4,8 (widths; default 1, 2, 4 and all), --encoder-runs=N (runs per
// series; default 5), --encoder-dir=DIR (keeps the written models there and reuses them),
// --encoder-only=TEXT (only the children whose label contains TEXT, e.g. "fp16/threads:8").
#include "bench/encoder/EncoderModel.h"
#include "bench/encoder/PredictionTiming.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace platform::coreml;
using namespace encoderbench;
namespace fs = std::filesystem;

namespace {

constexpr double kWindowSeconds = 15.0;
constexpr const char *kChildFlag = "--encoder-child=";

double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> kb;
            break;
        }
        status.ignore(1 << 20, '\n');
    }
    return kb * 1024;
}

// Where the children of one run leave their best times, beside the models.
fs::path efficiencyFile(const fs::path &folder) {
    return folder.parent_path() / "parallel-efficiency.txt";
}

// Parallel efficiency per model and width from the children's best times: one-thread time /
// (width x time at that width), for the model and for its bare products.
void printParallelEfficiency(const fs::path &file) {
    struct Row {
        std::string model;
        int threads;
        double model_s, bare_s;
    };
    std::vector<Row> rows;
    std::ifstream in(file);
    Row r;
    while (in >> r.model >> r.threads >> r.model_s >> r.bare_s)
        rows.push_back(r);
    for (const Row &row : rows) {
        const auto one = std::find_if(rows.begin(), rows.end(),
                                      [&](const Row &o) { return o.model == row.model && o.threads == 1; });
        if (row.threads == 1 || one == rows.end())
            continue;
        std::printf(
            "parallel efficiency %s threads:%d: model %.2f (%.3f s / (%d x %.3f s)), bare products %.2f\n",
            row.model.c_str(), row.threads, one->model_s / (row.threads * row.model_s), one->model_s,
            row.threads, row.model_s, one->bare_s / (row.threads * row.bare_s));
    }
}

// Child side: folder, parameter count, width, series length.
struct ChildJob {
    fs::path folder;
    int64_t parameters = 0;
    int threads = 1;
    int runs = 5;
};

// The child's figures, judged after the benchmark library has printed its table.
struct Verdict {
    double ratio = 0, ratioBest = 0, medianOverBest = 0, afterIdle = 0, idleCpu = 0, rtf = 0,
           peakOverFp32 = 0;
};
Verdict verdict;

void BM_Encoder(benchmark::State &state, ChildJob job) {
    MLModelConfiguration::setSharedThreadCount(job.threads);
    auto model = MLModel::load(job.folder);
    const EncoderShape shape;
    const MLDictionaryFeatureProvider features = randomMelFeatures(shape);
    const auto predict = [&] { benchmark::DoNotOptimize(model->prediction(features)); };
    std::unique_ptr<BareProducts> bare;
    long modelPeak = 0;
    Series modelSeries, bareSeries;
    double modelCpu = 0, bareCpu = 0;
    // Like the floor, the model is timed warm: the first prediction fills the buffer pool.
    predict();
    // Before the bare products exist, so that only the runtime's own threads can show here.
    verdict.idleCpu = idleCpuPerWall(predict, std::chrono::seconds(1));
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        const double modelSeconds = timed(predict);
        const double c1 = processCpuSeconds();
        omp_set_num_threads(job.threads); // oneDNN's own threading, at the runtime's width
        if (!bare) {
            modelPeak = peakResidentBytes(); // before the bare products' fp32 weights exist
            bare = std::make_unique<BareProducts>(shape);
            bare->run(); // first touch of its buffers is not part of the floor
        }
        const double c2 = processCpuSeconds();
        const double bareSeconds = timed([&] { bare->run(); });
        const double c3 = processCpuSeconds();
        modelSeries.seconds.push_back(modelSeconds);
        bareSeries.seconds.push_back(bareSeconds);
        modelCpu += c1 - c0;
        bareCpu += c3 - c2;
        state.SetIterationTime(modelSeconds);
    }
    // OpenMP's workers wait awake for a moment after the bare products: let them settle first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The bare products have just filled the caches with their own weights: one prediction first, so
    // that the pauses below are all the paused runs differ in from the straight ones.
    predict();
    // Predictions after a pause against the same number straight after another.
    const Series paused = afterIdle(predict, 5, std::chrono::milliseconds(100));
    const Series straight = backToBack(predict, 5);
    verdict.afterIdle = paused.median() / straight.median();
    verdict.ratio = modelSeries.total() / bareSeries.total();
    verdict.ratioBest = modelSeries.best() / bareSeries.best();
    verdict.medianOverBest = modelSeries.median() / modelSeries.best();
    verdict.rtf = kWindowSeconds / modelSeries.median();
    verdict.peakOverFp32 = static_cast<double>(modelPeak) / (static_cast<double>(job.parameters) * 4.0);
    state.counters["s_per_window"] = modelSeries.median();
    state.counters["rtf"] = verdict.rtf;
    state.counters["bare_s"] = bareSeries.median();
    state.counters["ratio"] = verdict.ratio;
    state.counters["ratio_best"] = verdict.ratioBest;
    state.counters["median_over_best"] = verdict.medianOverBest;
    state.counters["after_idle_ratio"] = verdict.afterIdle;
    state.counters["idle_cpu_per_wall"] = verdict.idleCpu;
    state.counters["cpu_per_wall"] = modelCpu / modelSeries.total();
    state.counters["bare_cpu_per_wall"] = bareCpu / bareSeries.total();
    state.counters["peak_MB"] = static_cast<double>(modelPeak) / 1e6;
    state.counters["fp32_weights_MB"] = static_cast<double>(job.parameters) * 4.0 / 1e6;
    state.counters["peak_over_fp32"] = verdict.peakOverFp32;
    // For the parent's parallel efficiency table: width and best times of this child.
    std::ofstream(efficiencyFile(job.folder), std::ios::app)
        << job.folder.stem().string() << ' ' << job.threads << ' ' << modelSeries.best() << ' '
        << bareSeries.best() << '\n';
}

// Child: argv carries --encoder-child=<folder>:<parameters>:<threads>:<runs>:<label>.
int runChild(int argc, char **argv, const std::string &jobText) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t colon = jobText.find(':', from);
        fields.push_back(jobText.substr(from, colon - from));
        from = colon + 1;
    }
    const ChildJob job{fields[0], std::stoll(fields[1]), std::stoi(fields[2]), std::stoi(fields[3])};
    const std::string label = jobText.substr(from);
    benchmark::RegisterBenchmark(("Encoder/" + label).c_str(), BM_Encoder, job)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(job.runs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("Encoder/%s against its targets:\n", label.c_str());
    printAgainst("model over bare products (all runs)", verdict.ratio, 1.10);
    printAgainst("model over bare products (best runs)", verdict.ratioBest, 1.10);
    printAgainst("median over best", verdict.medianOverBest, 1.10);
    printAgainst("after 100 ms idle over back to back", verdict.afterIdle, 1.10);
    printAgainst("CPU per wall over an idle second", verdict.idleCpu, 0.02);
    printAgainst("peak memory over fp32 weights", verdict.peakOverFp32, 1.2);
    std::printf("  %-44s %7.1f   target >= 20 with all threads\n", "real-time factor", verdict.rtf);
    return 0;
}

int runChildProcess(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        ::execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kChildFlag, std::strlen(kChildFlag)) == 0) {
            const std::string jobText = argv[i] + std::strlen(kChildFlag);
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            return runChild(argc, argv, jobText);
        }

    std::string keepDir, only, threadList, runs = "5";
    for (int i = 1; i < argc;) {
        const std::string arg = argv[i];
        std::string *target = arg.rfind("--encoder-dir=", 0) == 0       ? &keepDir
                              : arg.rfind("--encoder-only=", 0) == 0    ? &only
                              : arg.rfind("--encoder-threads=", 0) == 0 ? &threadList
                              : arg.rfind("--encoder-runs=", 0) == 0    ? &runs
                                                                        : nullptr;
        if (!target) {
            ++i;
            continue;
        }
        *target = arg.substr(arg.find('=') + 1);
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
    }
    const fs::path scratch = keepDir.empty()
                                 ? fs::temp_directory_path() / ("encoder-bench-" + std::to_string(::getpid()))
                                 : fs::path(keepDir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            if (!dir.empty())
                fs::remove_all(dir, ec);
        }
    } cleanup{keepDir.empty() ? scratch : fs::path()};
    struct Variant {
        std::string name;
        fs::path folder;
        int64_t parameters;
    };
    std::vector<Variant> variants;
    for (const bool int8 : {false, true}) {
        const std::string name = int8 ? "EncoderInt8" : "EncoderFp16";
        const fs::path folder = scratch / (name + ".mlmodelc");
        const fs::path countFile = scratch / (name + ".parameters");
        int64_t parameters = 0;
        if (!keepDir.empty() && fs::exists(countFile)) {
            std::ifstream(countFile) >> parameters;
        } else {
            const auto t0 = Clock::now();
            EncoderWriter writer(folder, EncoderShape{}, int8);
            writer.write(scratch, name);
            parameters = writer.parameters();
            std::ofstream(countFile) << parameters;
            std::printf("wrote %s: %.1f M parameters in %.1f s\n", name.c_str(),
                        static_cast<double>(parameters) / 1e6, seconds(Clock::now() - t0));
        }
        variants.push_back({int8 ? "int8" : "fp16", folder, parameters});
    }
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> widths;
    std::istringstream list(threadList);
    for (std::string item; std::getline(list, item, ',');)
        widths.push_back(std::max(1, std::atoi(item.c_str())));
    if (widths.empty()) {
        widths = {1, 2, 4, all};
        std::sort(widths.begin(), widths.end());
        widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
        widths.erase(std::remove_if(widths.begin(), widths.end(), [&](int w) { return w > all; }),
                     widths.end());
    }
    int failures = 0;
    std::error_code stale;
    fs::remove(efficiencyFile(variants.front().folder), stale);
    for (const auto &v : variants)
        for (int w : widths) {
            const std::string label = v.name + "/threads:" + std::to_string(w);
            if (label.find(only) == std::string::npos)
                continue;
            std::vector<std::string> args{argv[0]};
            for (int i = 1; i < argc; ++i)
                args.emplace_back(argv[i]);
            args.push_back(std::string(kChildFlag) + v.folder.string() + ":" + std::to_string(v.parameters) +
                           ":" + std::to_string(w) + ":" + runs + ":" + label);
            failures += runChildProcess(args) != 0;
        }
    printParallelEfficiency(efficiencyFile(variants.front().folder));
    return failures == 0 ? 0 : 1;
}
