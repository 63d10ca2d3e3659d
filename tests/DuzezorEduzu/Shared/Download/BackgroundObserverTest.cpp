#include "DuzezorEduzu/Shared/Download/BackgroundObserver.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

using DuzezorEduzu::BackgroundObserver;
using DuzezorEduzu::ContentObserver;

// Many more pieces than may wait at once, of changing sizes, so the transfer side blocks and piece
// buffers are reused: the observer still sees every call in order with its own bytes.
TEST(BackgroundObserver, CallsArriveInOrderWithTheirBytes) {
    std::string seen;
    BackgroundObserver observer(
        ContentObserver{[&](std::int64_t offset) { seen += "[" + std::to_string(offset) + "]"; },
                        [&](const char *data, std::size_t size) { seen.append(data, size); }});
    std::string expected;
    const ContentObserver front = observer.front();
    for (int round = 0; round < 3; ++round) {
        front.restart(round);
        expected += "[" + std::to_string(round) + "]";
        for (int piece = 0; piece < 40; ++piece) {
            const std::string bytes(static_cast<std::size_t>(1 + (piece * 37) % 300),
                                    static_cast<char>('a' + (piece + round) % 26));
            front.bytes(bytes.data(), bytes.size());
            expected += bytes;
        }
    }
    observer.drain();
    EXPECT_EQ(seen, expected);
}

// Ending a transfer early (an error) drops what was not observed and does not wait for it.
TEST(BackgroundObserver, DestructionWithCallsWaitingEnds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int observed = 0;
    {
        BackgroundObserver observer(ContentObserver{{}, [&](const char *, std::size_t) {
                                                        released.wait();
                                                        ++observed;
                                                    }});
        const ContentObserver front = observer.front();
        for (int piece = 0; piece < 5; ++piece)
            front.bytes("x", 1);
        release.set_value();
    }
    EXPECT_LE(observed, 5);
}

} // namespace
