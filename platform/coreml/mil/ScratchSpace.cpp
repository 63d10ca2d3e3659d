#include "platform/coreml/mil/ScratchSpace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace platform::coreml::mil {

namespace {

constexpr std::size_t kScratchAlignment = 64;

// Checked builds fill every lease with NaN bits, so a kernel reading work memory it never wrote
// fails its tests instead of passing on what an earlier pass left there.
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr bool kPoisonLeases = true;
#else
constexpr bool kPoisonLeases = false;
#endif

} // namespace

void ScratchSpace::Free::operator()(float *p) const {
    std::free(p);
}

ScratchSpace::~ScratchSpace() = default;

void ScratchSpace::resize(Lane &lane, std::size_t count) {
    const std::size_t bytes =
        (std::max<std::size_t>(count, 1) * sizeof(float) + kScratchAlignment - 1) / kScratchAlignment *
        kScratchAlignment;
    lane.data.reset();
    lane.capacity = 0;
    void *memory = std::aligned_alloc(kScratchAlignment, bytes);
    if (!memory)
        throw std::bad_alloc();
    lane.data.reset(static_cast<float *>(memory));
    lane.capacity = bytes / sizeof(float);
    allocations_.fetch_add(1, std::memory_order_relaxed);
}

ScratchSpace::Lease ScratchSpace::lease(std::size_t count) {
    Lease lease;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The smallest free buffer that holds the request, else the largest free one enlarged, else
        // a new one: repeated passes of one prediction settle on buffers that fit them all.
        std::size_t best = lanes_.size(), largest = lanes_.size();
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            const Lane &lane = *lanes_[i];
            if (lane.leased)
                continue;
            if (lane.capacity >= count && (best == lanes_.size() || lane.capacity < lanes_[best]->capacity))
                best = i;
            if (largest == lanes_.size() || lane.capacity > lanes_[largest]->capacity)
                largest = i;
        }
        if (best == lanes_.size()) {
            if (largest == lanes_.size()) {
                lanes_.push_back(std::make_unique<Lane>());
                largest = lanes_.size() - 1;
            }
            resize(*lanes_[largest], count);
            best = largest;
        }
        lanes_[best]->leased = true;
        lease.space_ = this;
        lease.lane_ = best;
        lease.data_ = lanes_[best]->data.get();
    }
    if (kPoisonLeases)
        std::memset(lease.data_, 0xff, std::max<std::size_t>(count, 1) * sizeof(float));
    return lease;
}

void ScratchSpace::reserve(int lanes, std::size_t count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Lane *> idle;
    for (const auto &lane : lanes_)
        if (!lane->leased)
            idle.push_back(lane.get());
    while (idle.size() < static_cast<std::size_t>(std::max(lanes, 0))) {
        lanes_.push_back(std::make_unique<Lane>());
        idle.push_back(lanes_.back().get());
    }
    // The largest free buffers serve the pass; only those too small grow.
    std::sort(idle.begin(), idle.end(), [](const Lane *a, const Lane *b) { return a->capacity > b->capacity; });
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(lanes, 0)); ++i)
        if (idle[i]->capacity < count)
            resize(*idle[i], count);
}

void ScratchSpace::giveBack(std::size_t lane) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lanes_[lane]->leased = false;
}

std::size_t ScratchSpace::bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (const auto &lane : lanes_)
        total += lane->capacity * sizeof(float);
    return total;
}

ScratchSpace::Lease::~Lease() {
    if (space_)
        space_->giveBack(lane_);
}

ScratchSpace::Lease::Lease(Lease &&other) noexcept
    : space_(std::exchange(other.space_, nullptr)), lane_(other.lane_), data_(std::exchange(other.data_, nullptr)) {}

ScratchSpace::Lease &ScratchSpace::Lease::operator=(Lease &&other) noexcept {
    if (this != &other) {
        if (space_)
            space_->giveBack(lane_);
        space_ = std::exchange(other.space_, nullptr);
        lane_ = other.lane_;
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

ScratchSpaces::Use ScratchSpaces::take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) {
        all_.push_back(std::make_unique<ScratchSpace>());
        return Use(*this, all_.back().get());
    }
    ScratchSpace *space = idle_.back();
    idle_.pop_back();
    return Use(*this, space);
}

void ScratchSpaces::giveBack(ScratchSpace *space) {
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(space);
}

std::size_t ScratchSpaces::allocations() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (const auto &space : all_)
        total += space->allocations();
    return total;
}

std::size_t ScratchSpaces::bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t total = 0;
    for (const auto &space : all_)
        total += space->bytes();
    return total;
}

} // namespace platform::coreml::mil
