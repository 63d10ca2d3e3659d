#pragma once
#include "DuzezorEduzu/Shared/Download/ContentObserver.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace DuzezorEduzu {

// Runs a content observer on a thread of its own, so that checking a file (hashing it) overlaps its
// transfer instead of adding to it. Calls reach the observer in order. Pieces are copied into blocks
// of `blockBytes` that are handed over whole (a hand-over per network piece would cost more than the
// work it moves), and at most a few blocks wait at a time, so a slow observer holds the transfer back
// instead of piling up memory. One instance per file, fed from one thread.
class BackgroundObserver {
public:
    explicit BackgroundObserver(ContentObserver target);
    // Drops what has not been observed yet and stops the thread.
    ~BackgroundObserver();
    BackgroundObserver(const BackgroundObserver &) = delete;
    BackgroundObserver &operator=(const BackgroundObserver &) = delete;

    // What the transfer calls; valid while this object lives.
    ContentObserver front();
    // Waits until every call made so far has reached the observer. From the feeding thread.
    void drain();

private:
    struct Call {
        bool restart = false;
        std::int64_t offset = 0;
        std::vector<char> bytes;
    };
    static constexpr std::size_t blockBytes = std::size_t{1} << 20;
    static constexpr std::size_t maxWaiting = 4;

    void append(const char *data, std::size_t size);
    void handOver();
    void enqueue(Call call);
    void run(std::stop_token stop);

    const ContentObserver target_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Call> waiting_;
    std::vector<char> filling_;            // the block being filled, on the feeding thread only
    std::vector<std::vector<char>> spare_; // observed blocks, for reuse
    bool busy_ = false;
    std::jthread worker_;
};

} // namespace DuzezorEduzu
