#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Values appended at the back and dropped from the front a window at a time, as a streaming front end
// keeps its audio or features. Dropping moves a start index; the kept values move down only once the
// dropped front outweighs them, so each value moves at most once on average and a long stream given in
// one append costs time linear in its length (erasing the front at every window made it quadratic).
template <class T> class FrontTrimmedBuffer {
public:
    using const_iterator = typename std::vector<T>::const_iterator;

    std::size_t size() const { return values_.size() - start_; }
    bool empty() const { return size() == 0; }
    const T *data() const { return values_.data() + start_; }
    std::span<const T> view() const { return {data(), size()}; }
    const_iterator begin() const { return values_.begin() + static_cast<std::ptrdiff_t>(start_); }
    const_iterator end() const { return values_.end(); }
    const T &operator[](std::size_t index) const { return values_[start_ + index]; }
    const T &back() const { return values_.back(); }

    // A stream's window of audio or features: far below 2^28 values (about 4.6 hours of 16 kHz audio).
    // A count that would pass it is refused (std::length_error) before anything is allocated.
    static constexpr std::size_t maxValues = std::size_t{1} << 28;

    void append(std::span<const T> more) { values_.insert(values_.end(), more.begin(), more.end()); }
    void appendCopies(std::size_t count, const T &value) {
        requireRoom(count);
        values_.insert(values_.end(), count, value);
    }
    void reserve(std::size_t count) {
        requireRoom(count);
        values_.reserve(start_ + count);
    }

    // Drops the first `count` kept values (every one when fewer are kept).
    void dropFront(std::size_t count) {
        start_ += std::min(count, size());
        if (start_ >= values_.size() - start_) {
            values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(start_));
            start_ = 0;
        }
    }
    void clear() {
        values_.clear();
        start_ = 0;
    }
    std::vector<T> copy() const { return {begin(), end()}; }

private:
    void requireRoom(std::size_t count) const {
        if (count > maxValues - std::min(size(), maxValues))
            throw std::length_error("FrontTrimmedBuffer: count " + std::to_string(count) + " with " +
                                    std::to_string(size()) + " values kept passes " + std::to_string(maxValues));
    }

    std::vector<T> values_;
    std::size_t start_ = 0; // values before it are dropped
};

} // namespace DuzezorEduzu
