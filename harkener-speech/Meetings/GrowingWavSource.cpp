#include "harkener-speech/Meetings/GrowingWavSource.h"

#include "harkener-speech/Meetings/Pcm16ToFloat.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <span>
#include <system_error>
#include <unistd.h>

namespace harkener {

GrowingWavSource::GrowingWavSource(std::filesystem::path url) : url_(std::move(url)) {}

GrowingWavSource::~GrowingWavSource() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void GrowingWavSource::start() {
    std::lock_guard lock(mutex_);
    if (descriptor_ >= 0)
        return;
    const int descriptor = ::open(url_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + url_.string());
    descriptor_ = descriptor;
}

int64_t GrowingWavSource::stop() {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
        pull();
        stopped_ = true;
        if (descriptor_ >= 0)
            ::close(descriptor_); // a failed close loses nothing already read
        descriptor_ = -1;
    }
    return store_.count();
}

int64_t GrowingWavSource::sampleCount() {
    std::lock_guard lock(mutex_);
    if (!stopped_)
        pull();
    return store_.count();
}

std::vector<float> GrowingWavSource::samples(int64_t from, int64_t to) {
    return store_.samples(from, to);
}

void GrowingWavSource::discard(int64_t before) {
    store_.discard(before);
}

// Every failure ends the pull quietly and leaves read_ as it was: the next look tries again.
void GrowingWavSource::pull() {
    if (descriptor_ < 0)
        return;
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t capacity = 0;
    while (true) {
        const off_t length = ::lseek(descriptor_, 0, SEEK_END);
        if (length < 0)
            return;
        const int64_t available = (static_cast<int64_t>(length) - headerBytes) / 2;
        if (read_ >= available)
            return;
        store_.reserve(available); // a long catch-up lands in one allocation
        const auto wanted = static_cast<std::size_t>(2 * std::min(available - read_, samplesPerRead));
        if (wanted > capacity) {
            bytes = std::make_unique_for_overwrite<uint8_t[]>(wanted);
            capacity = wanted;
        }
        const ssize_t got =
            ::pread(descriptor_, bytes.get(), wanted, static_cast<off_t>(headerBytes + 2 * read_));
        if (got < 2)
            return;
        const auto whole = static_cast<std::size_t>(got) & ~std::size_t{1};
        // Converted a block at a time, so a long catch-up needs no second copy of its samples.
        for (std::size_t at = 0; at < whole; at += 2 * conversionBlock) {
            const std::size_t size = std::min(2 * conversionBlock, whole - at);
            store_.append(pcm16ToFloat(std::span<const uint8_t>(bytes.get() + at, size)));
        }
        read_ += static_cast<int64_t>(whole / 2);
        if (read_ >= available)
            return;
    }
}

} // namespace harkener
