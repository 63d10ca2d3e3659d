#include "harkener-speech/Meetings/GrowingWavSource.h"

#include "harkener-speech/Meetings/Pcm16ToFloat.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace harkener {

namespace {

std::runtime_error tooLarge(off_t length) {
    return std::runtime_error("the file holds " + std::to_string(length) +
                              " bytes, more than a WAV file can (" +
                              std::to_string(GrowingWavSource::largestFileBytes) + ")");
}

} // namespace

GrowingWavSource::GrowingWavSource(std::filesystem::path url) : url_(std::move(url)) {}

GrowingWavSource::~GrowingWavSource() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void GrowingWavSource::start() {
    std::lock_guard lock(mutex_);
    if (descriptor_ >= 0)
        return;
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int descriptor = ::open(url_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + url_.string());
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        const int failure = errno;
        ::close(descriptor);
        throw std::system_error(failure, std::generic_category(), "cannot open " + url_.string());
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(descriptor);
        throw std::runtime_error("not a regular file");
    }
    if (info.st_size > largestFileBytes) {
        ::close(descriptor);
        throw tooLarge(info.st_size);
    }
    descriptor_ = descriptor;
}

int64_t GrowingWavSource::stop() {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
        stopped_ = true;
        const auto close = [this] {
            if (descriptor_ >= 0)
                ::close(descriptor_); // a failed close loses nothing already read
            descriptor_ = -1;
        };
        try {
            pull();
        } catch (...) {
            close();
            throw;
        }
        close();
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

// A failed look at the file ends the pull quietly and leaves read_ as it was: the next look tries
// again. A file grown past what a WAV file can hold is not a recording: that fails.
void GrowingWavSource::pull() {
    if (descriptor_ < 0)
        return;
    std::unique_ptr<uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::array<float, conversionBlock> block;
    while (true) {
        const off_t length = ::lseek(descriptor_, 0, SEEK_END);
        if (length < 0)
            return;
        if (length > largestFileBytes)
            throw tooLarge(length);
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
        // Converted a block at a time into one block that stays in cache, so a long catch-up needs no
        // second copy of its samples and the store is the only memory written per sample.
        for (std::size_t at = 0; at < whole; at += 2 * conversionBlock) {
            const std::size_t size = std::min(2 * conversionBlock, whole - at);
            pcm16ToFloat(std::span<const uint8_t>(bytes.get() + at, size), block.data());
            store_.append(std::span<const float>(block.data(), size / 2));
        }
        read_ += static_cast<int64_t>(whole / 2);
        if (read_ >= available)
            return;
    }
}

} // namespace harkener
