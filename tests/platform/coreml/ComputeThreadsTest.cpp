#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/mil/ComputeThreads.h"
#include "platform/coreml/mil/Gemm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using platform::coreml::MLModelConfiguration;
using platform::coreml::mil::ComputeThreads;
using platform::coreml::mil::gemm;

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
    const unsigned hw = std::thread::hardware_concurrency();
    EXPECT_EQ(saved(), hw == 0 ? 1 : static_cast<int>(hw));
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

// A large threaded product agrees with the single-threaded one up to summation order.
TEST_F(ComputeThreadsTest, LargeThreadedProductMatchesSingleThreaded) {
    constexpr int64_t m = 96, n = 512, k = 1024; // 48 M multiply-adds
    const auto a = values(m * k, 3), b = values(k * n, 4);
    std::vector<float> one(m * n), many(m * n);
    MLModelConfiguration::setSharedThreadCount(1);
    gemm(false, false, m, n, k, 1.0f, a.data(), k, b.data(), n, 0.0f, one.data(), n);
    MLModelConfiguration::setSharedThreadCount(4);
    gemm(false, false, m, n, k, 1.0f, a.data(), k, b.data(), n, 0.0f, many.data(), n);
    for (std::size_t i = 0; i < one.size(); ++i)
        ASSERT_NEAR(many[i], one[i], 1e-3f) << i;
}

} // namespace
