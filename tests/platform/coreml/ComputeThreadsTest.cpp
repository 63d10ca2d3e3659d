#include "platform/dsp/ComputeThreads.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/mil/ParallelFor.h"
#include "platform/dsp/Gemm.h"
#include "platform/sys/HostInfo.h"
#include "platform/sys/ThreadPlacement.h"

#include "CoreMLTestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using platform::coreml::MLModelConfiguration;
using platform::dsp::ComputeThreads;
using platform::dsp::gemm;
namespace mil = platform::coreml::mil;

namespace {

// Restores the process-wide width after each test.
class ComputeThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = MLModelConfiguration::sharedThreadCount(); }
    void TearDown() override { MLModelConfiguration::setSharedThreadCount(saved_); }

private:
    int saved_ = 1;

protected:
    int saved() const { return saved_; }
};

std::vector<float> values(std::size_t n, uint32_t s) {
    std::vector<float> v(n);
    for (auto &x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

TEST_F(ComputeThreadsTest, WidthDefaultsToMachineAndClampsToOne) {
    EXPECT_EQ(saved(), platform::sys::usableProcessorCount());
    MLModelConfiguration::setSharedThreadCount(0);
    EXPECT_EQ(MLModelConfiguration::sharedThreadCount(), 1);
    MLModelConfiguration::setSharedThreadCount(3);
    EXPECT_EQ(ComputeThreads::width(), 3);
}

TEST_F(ComputeThreadsTest, SmallWorkStaysOnCallerAndLargeWorkIsCappedByWidth) {
    MLModelConfiguration::setSharedThreadCount(4);
    const int64_t per = ComputeThreads::kWorkPerThread;
    struct Case {
        int64_t work;
        int threads;
    } cases[] = {{0, 1}, {6'500'000, 1}, {2 * per - 1, 1}, {2 * per, 2}, {3 * per, 3}, {100 * per, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(ComputeThreads::wanted(c.work), c.threads) << c.work;
    MLModelConfiguration::setSharedThreadCount(1);
    EXPECT_EQ(ComputeThreads::wanted(100 * per), 1);
}

TEST_F(ComputeThreadsTest, ConcurrentClaimsShareTheWidth) {
    MLModelConfiguration::setSharedThreadCount(4);
    const int64_t big = 100 * ComputeThreads::kWorkPerThread;
    {
        const ComputeThreads::Claim first(big);
        EXPECT_EQ(first.threads(), 4);
        const ComputeThreads::Claim second(big); // nothing left: runs on its caller only
        EXPECT_EQ(second.threads(), 1);
    }
    const ComputeThreads::Claim again(big); // released on destruction
    EXPECT_EQ(again.threads(), 4);
}

TEST_F(ComputeThreadsTest, ManyThreadsNeverHoldMoreThanTheWidth) {
    MLModelConfiguration::setSharedThreadCount(5);
    std::atomic<int> held{0}, peak{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const ComputeThreads::Claim claim(100 * ComputeThreads::kWorkPerThread);
                const int now = held.fetch_add(claim.threads() - 1) + claim.threads() - 1;
                int p = peak.load();
                while (now > p && !peak.compare_exchange_weak(p, now)) {
                }
                held.fetch_sub(claim.threads() - 1);
            }
        });
    }
    for (auto &th : pool)
        th.join();
    EXPECT_LE(peak.load(), 4); // extra threads beyond the callers
    EXPECT_EQ(held.load(), 0);
}

// Every part runs exactly once, from concurrent callers too; nested runs and claims stay on the
// thread running the part; the first exception of a part reaches the caller.
TEST_F(ComputeThreadsTest, PoolRunsEveryPartOnceAndPassesErrorsBack) {
    MLModelConfiguration::setSharedThreadCount(4);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // Workers kept awake between regions still take every part once.
                std::optional<ComputeThreads::KeepAwake> awake;
                if ((round + t) % 5 == 0)
                    awake.emplace();
                const int64_t parts = 1 + (round * 7 + t) % 40;
                std::vector<std::atomic<int>> hits(static_cast<std::size_t>(parts));
                ComputeThreads::run(4, parts, [&](int64_t part) {
                    hits[static_cast<std::size_t>(part)].fetch_add(1);
                    if (!ComputeThreads::busy() ||
                        ComputeThreads::Claim(100 * ComputeThreads::kWorkPerThread).threads() != 1)
                        ++wrong;
                    int nested = 0;
                    ComputeThreads::run(4, 3, [&](int64_t) { ++nested; }); // inline: no data race
                    if (nested != 3)
                        ++wrong;
                });
                for (const auto &h : hits)
                    if (h.load() != 1)
                        ++wrong;
            }
        });
    }
    for (auto &th : callers)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_FALSE(ComputeThreads::busy());
    // A part's failure reaches the caller as it was thrown.
    EXPECT_EQ(coremltest::errorMessage<std::runtime_error>([] {
                  ComputeThreads::run(4, 10, [](int64_t part) {
                      if (part == 7)
                          throw std::runtime_error("part 7");
                  });
              }),
              "part 7");
}

// Waits for `done` (true) or gives up after a long while (false).
template <typename Done> bool eventually(const Done &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Between predictions no pool thread stays awake: each parks after its last region, whether or not
// a prediction kept it awake before.
TEST_F(ComputeThreadsTest, PoolThreadsParkWhenNoPredictionRuns) {
    MLModelConfiguration::setSharedThreadCount(4);
    std::atomic<int> done{0};
    auto region = [&] {
        ComputeThreads::run(4, 64, [&](int64_t) {
            volatile double x = 0;
            for (int i = 0; i < 20000; ++i)
                x = x + i;
            ++done;
        });
    };
    region();
    ASSERT_GE(ComputeThreads::poolThreads(), 1);
    EXPECT_TRUE(eventually([] { return ComputeThreads::parkedThreads() == ComputeThreads::poolThreads(); }));
    {
        const ComputeThreads::KeepAwake awake;
        for (int i = 0; i < 5; ++i)
            region();
    }
    EXPECT_EQ(done.load(), 6 * 64);
    EXPECT_TRUE(eventually([] { return ComputeThreads::parkedThreads() == ComputeThreads::poolThreads(); }));
}

// Runs a region of `threads` parts in which every part waits until all of them have begun: it
// returns true only when `threads` threads ran the parts at once, so each helper was handed the
// region and woken, whether it was awake or parked. Gives up after a long while.
bool allThreadsTakePart(int threads) {
    std::atomic<int> arrived{0};
    std::atomic<bool> together{true};
    ComputeThreads::run(threads, threads, [&](int64_t) {
        ++arrived;
        if (!eventually([&] { return arrived.load() == threads; }))
            together = false;
    });
    return together.load();
}

// A pool whose threads have all parked (after a prediction or after none) wakes them for the next
// region and for the next prediction, and they park again afterwards.
TEST_F(ComputeThreadsTest, ParkedThreadsWakeForTheNextRegionAndPrediction) {
    MLModelConfiguration::setSharedThreadCount(4);
    ASSERT_TRUE(allThreadsTakePart(4));
    const auto allParked = [] { return ComputeThreads::parkedThreads() == ComputeThreads::poolThreads(); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventually(allParked));
        EXPECT_TRUE(allThreadsTakePart(4)); // a region after idle, outside a prediction
        ASSERT_TRUE(eventually(allParked));
        {
            const ComputeThreads::KeepAwake prediction; // a prediction after idle
            EXPECT_TRUE(allThreadsTakePart(4));
            EXPECT_TRUE(allThreadsTakePart(3));
        }
    }
    EXPECT_TRUE(eventually(allParked));
}

// A pass too small to pay for a wake-up runs on the caller alone while the pool is parked, and
// leaves it parked; a pass large enough wakes it.
TEST_F(ComputeThreadsTest, OnlyPassesWorthAWakeUpWakeParkedThreads) {
    MLModelConfiguration::setSharedThreadCount(4);
    ASSERT_TRUE(allThreadsTakePart(4)); // the pool's threads exist
    const auto allParked = [] { return ComputeThreads::parkedThreads() == ComputeThreads::poolThreads(); };
    const std::thread::id caller = std::this_thread::get_id();
    ASSERT_TRUE(eventually(allParked));
    std::atomic<int> helped{0};
    mil::parallelRanges(4 * mil::kElementsPerThread, 1, [&](int64_t, int64_t) {
        if (std::this_thread::get_id() != caller)
            ++helped;
    });
    EXPECT_EQ(helped.load(), 0);
    EXPECT_TRUE(allParked());
    // The caller's first range waits for a helper, so the pass ends only once one was woken.
    std::atomic<bool> together{true};
    mil::parallelRanges(mil::kElementsToWakeParked, 1, [&](int64_t begin, int64_t) {
        if (std::this_thread::get_id() != caller)
            ++helped;
        else if (begin == 0 && !eventually([&] { return helped.load() > 0; }))
            together = false;
    });
    EXPECT_TRUE(together.load());

    // Within a prediction, threads parked after a stretch without regions come back for the
    // regions after it, small ones included.
    const ComputeThreads::KeepAwake prediction;
    ASSERT_TRUE(eventually(allParked));
    EXPECT_TRUE(eventually([] {
        ComputeThreads::run(
            4, 4, [](int64_t) {}, ComputeThreads::Helpers::AwakeOnly);
        return ComputeThreads::parkedThreads() == 0;
    }));
}

// Two callers at once each get their own helpers: regions that need every thread of both run
// together, and neither caller waits on the other's region.
TEST_F(ComputeThreadsTest, TwoCallersAtOnceEachGetTheirHelpers) {
    MLModelConfiguration::setSharedThreadCount(3);
    std::atomic<int> apart{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                if (!allThreadsTakePart(3))
                    ++apart;
        });
    for (auto &caller : callers)
        caller.join();
    EXPECT_EQ(apart.load(), 0);
}

// The processors each thread of this process other than the caller may run on, by thread id.
std::map<int, std::vector<int>> otherThreadsProcessors() {
    std::map<int, std::vector<int>> out;
    const int self = platform::sys::currentThreadId();
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const int tid = std::atoi(entry.path().filename().c_str());
        cpu_set_t set;
        CPU_ZERO(&set);
        if (tid == self || sched_getaffinity(tid, sizeof set, &set) != 0)
            continue;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                out[tid].push_back(cpu);
    }
    return out;
}

// While a prediction runs, its caller stays on the processor it started on and every pool thread
// on one of its own, none on the caller's; afterwards the caller may run where it could before,
// through nested predictions and a second caller at once (which is left where it is). With two
// processors or fewer nothing is placed.
TEST_F(ComputeThreadsTest, PredictionsKeepTheirCallerAndThreadsOnProcessorsOfTheirOwn) {
    const std::vector<int> before = platform::sys::allowedProcessors();
    if (before.size() < 3) {
        // Nothing to spare: the caller is left where it may run.
        MLModelConfiguration::setSharedThreadCount(2);
        const ComputeThreads::KeepAwake prediction;
        EXPECT_TRUE(allThreadsTakePart(2));
        EXPECT_EQ(platform::sys::allowedProcessors(), before);
        return;
    }
    const int width = static_cast<int>(std::min<std::size_t>(before.size(), 4));
    MLModelConfiguration::setSharedThreadCount(width);
    ASSERT_TRUE(allThreadsTakePart(width)); // the pool's threads exist
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            const ComputeThreads::KeepAwake prediction;
            const std::vector<int> held = platform::sys::allowedProcessors();
            ASSERT_EQ(held.size(), 1u);
            {
                const ComputeThreads::KeepAwake nested;
                EXPECT_EQ(platform::sys::allowedProcessors(), held);
            }
            EXPECT_EQ(platform::sys::allowedProcessors(), held);
            EXPECT_TRUE(allThreadsTakePart(width));
            std::vector<int> seen;
            for (const auto &[tid, cpus] : otherThreadsProcessors())
                if (cpus.size() == 1)
                    seen.push_back(cpus[0]);
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two threads share one";
            EXPECT_EQ(std::count(seen.begin(), seen.end(), held[0]), 0) << "a thread on the caller's";
            EXPECT_GE(seen.size(), static_cast<std::size_t>(width - 1));

            std::vector<int> second, secondAfter;
            std::thread([&] {
                const std::vector<int> own = platform::sys::allowedProcessors();
                {
                    const ComputeThreads::KeepAwake other;
                    second = platform::sys::allowedProcessors();
                }
                secondAfter = platform::sys::allowedProcessors();
                EXPECT_EQ(second, own);
            }).join();
            EXPECT_EQ(secondAfter, second);
        }
        EXPECT_EQ(platform::sys::allowedProcessors(), before);
        // Elsewhere this time: the threads move off the caller's new processor.
        const int next = before[static_cast<std::size_t>(round + 1) % before.size()];
        ASSERT_TRUE(platform::sys::placeThread(platform::sys::currentThreadId(), {next}));
        ASSERT_TRUE(platform::sys::placeThread(platform::sys::currentThreadId(), before));
    }
}

// Small products run single-threaded whatever the width, from any number of threads at once.
TEST_F(ComputeThreadsTest, SmallProductsAreBitIdenticalAcrossWidthsAndConcurrentCallers) {
    constexpr int64_t m = 16, n = 256, k = 640;
    const auto a = values(m * k, 1), b = values(n * k, 2);
    MLModelConfiguration::setSharedThreadCount(1);
    std::vector<float> expected(m * n);
    gemm(false, true, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, expected.data(), n);

    MLModelConfiguration::setSharedThreadCount(8);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t) {
        pool.emplace_back([&] {
            std::vector<float> c(m * n);
            for (int i = 0; i < 20; ++i) {
                gemm(false, true, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
                if (std::memcmp(c.data(), expected.data(), c.size() * sizeof(float)) != 0)
                    ++mismatches;
            }
        });
    }
    for (auto &th : pool)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Large products on one thread each (the compiled kernels, run by several callers at once, each
// with its own scratch) give every caller the same bits, with and without accumulation.
TEST_F(ComputeThreadsTest, LargeProductsFromConcurrentCallersAreBitIdentical) {
    constexpr int64_t m = 64, n = 512, k = 1024;
    const auto a = values(m * k, 6), b = values(n * k, 7), start = values(m * n, 8);
    MLModelConfiguration::setSharedThreadCount(1);
    std::vector<float> expected(m * n), accumulated = start;
    gemm(false, true, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, expected.data(), n);
    gemm(false, true, m, n, k, 1.0f, a.data(), k, b.data(), k, 1.0f, accumulated.data(), n);
    for (int64_t i : {int64_t{0}, m * n / 2 + 3, m * n - 1})
        EXPECT_NEAR(accumulated[static_cast<std::size_t>(i)],
                    expected[static_cast<std::size_t>(i)] + start[static_cast<std::size_t>(i)], 1e-5f);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                std::vector<float> c(m * n), d = start;
                gemm(false, true, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
                gemm(false, true, m, n, k, 1.0f, a.data(), k, b.data(), k, 1.0f, d.data(), n);
                if (c != expected || d != accumulated)
                    ++mismatches;
            }
        });
    }
    for (auto &caller : callers)
        caller.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Large threaded products agree with single-threaded ones up to summation order, whichever way
// they are split (wide outputs by columns, tall narrow ones by rows), with every transpose, a
// non-zero beta and sizes that do not divide evenly.
TEST_F(ComputeThreadsTest, LargeThreadedProductsMatchSingleThreaded) {
    struct Case {
        bool transA, transB;
        int64_t m, n, k;
        float beta;
        int64_t pad; // added to every leading dimension
    } cases[] = {
        {false, false, 96, 512, 1024, 0.0f, 0},
        {false, true, 37, 1001, 1100, 0.0f, 0},
        {true, false, 53, 777, 900, 0.5f, 0},
        {true, true, 40, 613, 1500, 1.0f, 0},
        {false, true, 4000, 20, 700, 0.0f, 0},
        {true, false, 3001, 17, 800, -1.0f, 0},
        // Left operands too large to repack per narrow slice: wider column slices.
        {false, true, 150, 1100, 2000, 0.0f, 0},
        {true, false, 130, 900, 2100, 0.5f, 0},
        // Rows of every operand padded, as a view into a wider tensor is.
        {false, true, 188, 512, 1024, 1.0f, 24},
        {true, true, 100, 384, 700, 0.0f, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "x" + std::to_string(c.n) + "x" + std::to_string(c.k));
        const int64_t lda = (c.transA ? c.m : c.k) + c.pad, ldb = (c.transB ? c.k : c.n) + c.pad;
        const int64_t ldc = c.n + c.pad;
        const auto a = values(static_cast<std::size_t>((c.transA ? c.k : c.m) * lda), 3),
                   b = values(static_cast<std::size_t>((c.transB ? c.n : c.k) * ldb), 4),
                   start = values(static_cast<std::size_t>(c.m * ldc), 5);
        std::vector<float> one = start, many = start;
        MLModelConfiguration::setSharedThreadCount(1);
        gemm(c.transA, c.transB, c.m, c.n, c.k, 1.0f, a.data(), lda, b.data(), ldb, c.beta, one.data(), ldc);
        MLModelConfiguration::setSharedThreadCount(4);
        gemm(c.transA, c.transB, c.m, c.n, c.k, 1.0f, a.data(), lda, b.data(), ldb, c.beta, many.data(), ldc);
        // Spot-check the single-threaded result against a plain loop.
        for (int64_t i : {int64_t{0}, c.m / 2, c.m - 1})
            for (int64_t j : {int64_t{0}, c.n / 3, c.n - 1}) {
                double s = c.beta * double(start[static_cast<std::size_t>(i * ldc + j)]);
                for (int64_t p = 0; p < c.k; ++p)
                    s += double(a[static_cast<std::size_t>(c.transA ? p * lda + i : i * lda + p)]) *
                         b[static_cast<std::size_t>(c.transB ? j * ldb + p : p * ldb + j)];
                ASSERT_NEAR(one[static_cast<std::size_t>(i * ldc + j)], s, 1e-3) << i << "," << j;
            }
        for (std::size_t i = 0; i < one.size(); ++i) {
            ASSERT_NEAR(many[i], one[i], 1e-3f) << i;
            // Padding between rows is never written.
            if (static_cast<int64_t>(i) % ldc >= c.n) {
                ASSERT_EQ(one[i], start[i]) << i;
            }
        }
    }
}

} // namespace
