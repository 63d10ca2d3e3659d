// Throughput and latency of the service's command pipe: 100,000 "ping" and 100,000 "status"
// lines through the real binary, against `cat` through the same kind of pipe in the same run.
//   HARKENER_SPEECH_BINARY overrides where the service binary is looked for.
#include "tests/support/ServiceChild.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int lineCount = 100000;

// The number after "id":" in a line, or -1.
long idOf(std::string_view line) {
    const auto at = line.find("\"id\":\"");
    if (at == std::string_view::npos)
        return -1;
    return std::strtol(line.data() + at + 6, nullptr, 10);
}

struct Run {
    double linesPerSecond = 0;
    double p50 = 0, p99 = 0; // microseconds
    double seconds = 0;
};

// Writes `lineCount` commands one line per write, reads every answer, and times each line
// from its write to the answer that carries its id.
Run pipeThrough(const std::string &program, const std::string &cmd) {
    testsupport::ServiceChild child = testsupport::spawnServiceChild(program);
    std::vector<Clock::time_point> sent(lineCount), received(lineCount);
    const auto start = Clock::now();
    std::thread writer([&] {
        for (int i = 0; i < lineCount; ++i) {
            const std::string line = R"({"cmd":")" + cmd + R"(","id":")" + std::to_string(i) + "\"}\n";
            sent[i] = Clock::now();
            std::size_t done = 0;
            while (done < line.size()) {
                const ssize_t n = ::write(child.in, line.data() + done, line.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;
                done += static_cast<std::size_t>(n);
            }
        }
        ::close(child.in);
    });
    std::string buffer;
    char chunk[1 << 16];
    int answered = 0;
    for (;;) {
        const ssize_t n = ::read(child.out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const auto now = Clock::now();
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t from = 0;
        for (std::size_t nl; (nl = buffer.find('\n', from)) != std::string::npos; from = nl + 1) {
            const long id = idOf(std::string_view(buffer).substr(from, nl - from));
            if (id >= 0 && id < lineCount) {
                received[id] = now;
                ++answered;
            }
        }
        buffer.erase(0, from);
    }
    const auto end = Clock::now();
    writer.join();
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (answered != lineCount)
        throw std::runtime_error(program + " answered " + std::to_string(answered) + " lines");

    std::vector<double> latency(lineCount);
    for (int i = 0; i < lineCount; ++i)
        latency[i] = std::chrono::duration<double, std::micro>(received[i] - sent[i]).count();
    std::sort(latency.begin(), latency.end());
    Run run;
    run.seconds = std::chrono::duration<double>(end - start).count();
    run.linesPerSecond = lineCount / run.seconds;
    run.p50 = latency[lineCount / 2];
    run.p99 = latency[lineCount * 99 / 100];
    return run;
}

void servicePipe(benchmark::State &state, const std::string &cmd) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string binary = testsupport::serviceBinaryPath();
    for (auto _ : state) {
        try {
            const Run reference = pipeThrough("cat", cmd);
            const Run service = pipeThrough(binary, cmd);
            state.SetIterationTime(service.seconds);
            state.counters["lines_per_s"] = service.linesPerSecond;
            state.counters["p50_us"] = service.p50;
            state.counters["p99_us"] = service.p99;
            state.counters["cat_lines_per_s"] = reference.linesPerSecond;
            state.counters["cat_p50_us"] = reference.p50;
            state.counters["vs_cat"] = service.linesPerSecond / reference.linesPerSecond;
        } catch (const std::exception &e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}

void BM_ServicePipe_ping(benchmark::State &state) {
    servicePipe(state, "ping");
}
void BM_ServicePipe_status(benchmark::State &state) {
    servicePipe(state, "status");
}

} // namespace

BENCHMARK(BM_ServicePipe_ping)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServicePipe_status)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
