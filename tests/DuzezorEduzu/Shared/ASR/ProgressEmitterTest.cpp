#include "DuzezorEduzu/Shared/ASR/ProgressEmitter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using DuzezorEduzu::ProgressEmitter;

namespace {
std::vector<double> drain(ProgressEmitter::Stream stream) {
    std::vector<double> values;
    while (auto v = stream.next({}))
        values.push_back(*v);
    return values;
}
} // namespace

TEST(ProgressEmitterTest, SessionEmitsZeroClampedReportsAndOne) {
    ProgressEmitter emitter;
    emitter.report(0.3); // before any session: dropped
    auto stream = emitter.ensureSession();
    EXPECT_TRUE(emitter.isActive());
    emitter.ensureSession(); // same stream, nothing emitted
    emitter.report(0.25);
    emitter.report(1.7);
    emitter.report(-0.2);
    emitter.report(0.0);
    emitter.finishSession();
    EXPECT_FALSE(emitter.isActive());
    emitter.report(0.5); // after the end: dropped
    EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 0.0, 1.0}));
}

TEST(ProgressEmitterTest, NextSessionStartsAFreshStream) {
    ProgressEmitter emitter;
    auto first = emitter.ensureSession();
    emitter.finishSession();
    auto second = emitter.ensureSession();
    emitter.report(0.5);
    emitter.finishSession();
    EXPECT_EQ(drain(first), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(drain(second), (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST(ProgressEmitterTest, FailureEndsTheStreamWithTheErrorAfterItsValues) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    emitter.report(0.4);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_FALSE(emitter.isActive());
    EXPECT_EQ(stream.next({}), 0.0);
    EXPECT_EQ(stream.next({}), 0.4);
    EXPECT_THROW(stream.next({}), std::runtime_error);
    EXPECT_EQ(stream.next({}), std::nullopt);
}

TEST(ProgressEmitterTest, EndingAnIdleEmitterDoesNothing) {
    ProgressEmitter emitter;
    emitter.finishSession();
    emitter.failSession(std::make_exception_ptr(std::runtime_error("ignored")));
    EXPECT_FALSE(emitter.isActive());
    auto stream = emitter.ensureSession();
    emitter.finishSession();
    EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitterTest, ReaderOnAnotherThreadSeesReportsInOrder) {
    ProgressEmitter emitter;
    auto stream = emitter.ensureSession();
    std::vector<double> seen;
    std::thread reader([&] { seen = drain(stream); });
    for (int i = 1; i < 100; ++i)
        emitter.report(i / 100.0);
    emitter.finishSession();
    reader.join();
    ASSERT_EQ(seen.size(), 101u);
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_LT(seen[i], seen[i + 1]);
}

TEST(ProgressEmitterTest, DestroyingTheEmitterEndsTheStreamAndStopUnblocksAReader) {
    std::optional<ProgressEmitter::Stream> stream;
    {
        ProgressEmitter emitter;
        stream = emitter.ensureSession();
    }
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0}));

    ProgressEmitter emitter;
    auto waiting = emitter.ensureSession();
    EXPECT_EQ(waiting.next({}), 0.0);
    std::stop_source stop;
    std::optional<double> result = 5.0;
    std::thread reader([&] { result = waiting.next(stop.get_token()); });
    stop.request_stop();
    reader.join();
    EXPECT_EQ(result, std::nullopt);
}
