#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::coreml::mil {

// Work buffers of the kernels of one running prediction (unfolded convolution inputs, attention
// scores, recurrent states): each pass leases what it needs for as long as it runs, one buffer per
// thread of a parallel pass, and gives it back. The buffers stay with the program, so a prediction
// that repeats an earlier one's shapes finds every buffer already there and allocates nothing.
// Thread-safe; a buffer is held by one lease at a time. Contents of a lease are stale.
class ScratchSpace {
public:
    ScratchSpace() = default;
    ~ScratchSpace();
    ScratchSpace(const ScratchSpace &) = delete;
    ScratchSpace &operator=(const ScratchSpace &) = delete;

    class Lease {
    public:
        Lease() = default;
        ~Lease();
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&other) noexcept;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;

        float *floats() const { return data_; }

    private:
        friend class ScratchSpace;
        ScratchSpace *space_ = nullptr;
        std::size_t lane_ = 0;
        float *data_ = nullptr;
    };

    // A buffer of at least `count` floats until the lease ends.
    Lease lease(std::size_t count);
    // Makes sure `lanes` buffers of at least `count` floats can be leased at once without
    // allocating: a parallel pass calls it with its thread count before its parts lease.
    void reserve(int lanes, std::size_t count);

    // Buffers allocated or enlarged so far (each a fresh allocation), and the bytes held.
    std::size_t allocations() const { return allocations_.load(std::memory_order_relaxed); }
    std::size_t bytes() const;

private:
    struct Free {
        void operator()(float *p) const;
    };
    struct Lane {
        std::unique_ptr<float[], Free> data;
        std::size_t capacity = 0;
        bool leased = false;
    };
    void resize(Lane &lane, std::size_t count);
    void giveBack(std::size_t lane);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<std::size_t> allocations_{0};
};

// The scratch spaces of one program: each running prediction takes one for its whole run, so
// concurrent predictions never share a buffer, and gives it back for the next.
class ScratchSpaces {
public:
    class Use {
    public:
        Use(ScratchSpaces &owner, ScratchSpace *space) : owner_(owner), space_(space) {}
        ~Use() { owner_.giveBack(space_); }
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
        ScratchSpace &space() const { return *space_; }

    private:
        ScratchSpaces &owner_;
        ScratchSpace *space_;
    };

    Use take();
    // Allocations over every space (for tests and diagnostics).
    std::size_t allocations() const;
    std::size_t bytes() const;

private:
    void giveBack(ScratchSpace *space);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ScratchSpace>> all_;
    std::vector<ScratchSpace *> idle_;
};

} // namespace platform::coreml::mil
