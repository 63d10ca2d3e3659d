#include "platform/coreml/mil/BufferPool.h"

#include "platform/sys/LargeBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace platform::coreml::mil {

namespace {

constexpr std::size_t kAlignment = 64;
// Small buffers come from malloc directly: cheap there, and not worth a lock.
constexpr std::size_t kSmallBytes = 16 * 1024;

thread_local BufferPool *currentPool = nullptr;

// Checked builds hand out buffers full of NaN bits (-1 as integers), so a kernel that reads an
// element it never wrote shows up in the tests instead of passing on whatever was there before.
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr bool kPoison = true;
#else
constexpr bool kPoison = false;
#endif

void *poisoned(void *block, std::size_t bytes) {
    if (kPoison)
        std::memset(block, 0xff, bytes);
    return block;
}

} // namespace

std::shared_ptr<BufferPool> BufferPool::create() {
    return std::shared_ptr<BufferPool>(new BufferPool());
}

BufferPool::~BufferPool() {
    for (auto &[capacity, block] : free_)
        std::free(block);
}

void *BufferPool::take(std::size_t bytes, std::size_t &capacity) {
    bytes = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Best fit, but never more than twice the request: a small tensor must not pin a large block.
        auto it = free_.lower_bound(bytes);
        if (it != free_.end() && it->first <= 2 * bytes) {
            capacity = it->first;
            void *block = it->second;
            free_.erase(it);
            cached_ -= capacity;
            inUse_ += capacity;
            highWater_ = std::max(highWater_, inUse_);
            return poisoned(block, bytes);
        }
        ++fresh_;
        inUse_ += bytes;
        highWater_ = std::max(highWater_, inUse_);
    }
    // Large blocks on huge pages: a fresh cache of hundreds of megabytes then costs a few hundred
    // page faults instead of tens of thousands, which on a virtual machine outweigh the writes.
    void *block = nullptr;
    try {
        block = platform::sys::allocateLargeBuffer(bytes);
    } catch (const std::bad_alloc &) {
        const std::lock_guard<std::mutex> lock(mutex_);
        inUse_ -= bytes;
        throw;
    }
    capacity = bytes;
    return poisoned(block, bytes);
}

void BufferPool::give(void *block, std::size_t capacity) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        inUse_ -= capacity;
        // Sizes that follow each other need more than the busiest moment's bytes, but twice that is
        // plenty; the bound keeps flexible shapes from growing the pool forever.
        if (cached_ + capacity <= 2 * highWater_) {
            free_.emplace(capacity, block);
            cached_ += capacity;
            return;
        }
    }
    std::free(block);
}

template <typename T> std::shared_ptr<T[]> BufferPool::buffer(std::size_t count) {
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(T);
    if (bytes <= kSmallBytes) {
        auto small = std::make_shared_for_overwrite<T[]>(std::max<std::size_t>(count, 1));
        poisoned(small.get(), bytes);
        return small;
    }
    std::size_t capacity = 0;
    void *block = take(bytes, capacity);
    auto self = shared_from_this();
    return std::shared_ptr<T[]>(static_cast<T *>(block), [self, capacity](T *p) { self->give(p, capacity); });
}

std::shared_ptr<float[]> BufferPool::floats(std::size_t count) {
    return buffer<float>(count);
}

std::shared_ptr<int32_t[]> BufferPool::ints(std::size_t count) {
    return buffer<int32_t>(count);
}

std::size_t BufferPool::cachedBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return cached_;
}

std::size_t BufferPool::freshAllocations() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fresh_;
}

BufferPool::Scope::Scope(BufferPool *pool) : previous_(currentPool) {
    currentPool = pool;
}

BufferPool::Scope::~Scope() {
    currentPool = previous_;
}

BufferPool *BufferPool::current() {
    return currentPool;
}

} // namespace platform::coreml::mil
