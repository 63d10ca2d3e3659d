#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace platform::coreml::mil {

// Recycles the tensor buffers of one program across predictions: a buffer released by a running
// prediction goes back to the pool and serves a later request of a similar size, so after the first
// prediction the large arrays need neither fresh pages nor zero fill from the system. Thread-safe:
// concurrent predictions draw from the same pool, each buffer being held by one tensor at a time.
// Contents of a recycled buffer are stale; kernels write every element they produce.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    static std::shared_ptr<BufferPool> create();
    ~BufferPool();
    BufferPool(const BufferPool &) = delete;
    BufferPool &operator=(const BufferPool &) = delete;

    std::shared_ptr<float[]> floats(std::size_t count);
    std::shared_ptr<int32_t[]> ints(std::size_t count);

    // Bytes currently held for reuse, and how many requests needed fresh memory (for tests).
    std::size_t cachedBytes() const;
    std::size_t freshAllocations() const;

    // Makes Tensor::make draw from `pool` on this thread while alive (nested scopes restore).
    class Scope {
    public:
        explicit Scope(BufferPool *pool);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        BufferPool *previous_;
    };
    // The pool of the innermost scope on this thread, or null.
    static BufferPool *current();

private:
    BufferPool() = default;
    void *take(std::size_t bytes, std::size_t &capacity);
    void give(void *block, std::size_t capacity);
    template <typename T> std::shared_ptr<T[]> buffer(std::size_t count);

    mutable std::mutex mutex_;
    std::multimap<std::size_t, void *> free_; // capacity -> block
    std::size_t cached_ = 0, inUse_ = 0, highWater_ = 0, fresh_ = 0;
};

} // namespace platform::coreml::mil
