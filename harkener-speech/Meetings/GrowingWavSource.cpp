#include "harkener-speech/Meetings/GrowingWavSource.h"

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
    // A header already written is judged now, so a file of another kind is refused at once.
    const GrowingWavHeader now = header(info.st_size);
    if (now.state == GrowingWavHeader::State::refused) {
        ::close(descriptor_);
        descriptor_ = -1;
        throw FormatRefused(now.why);
    }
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
            // The writer is done: a header still not whole will never be.
            const off_t length = descriptor_ >= 0 ? ::lseek(descriptor_, 0, SEEK_END) : 0;
            if (!ready_ && length > 0)
                throw std::runtime_error("no whole WAV header: " + missing_);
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

GrowingWavHeader GrowingWavSource::header(int64_t length) const {
    const platform::audio::ReadAt read = [this](uint64_t offset, std::span<uint8_t> into) -> std::size_t {
        const ssize_t got = ::pread(descriptor_, into.data(), into.size(), static_cast<off_t>(offset));
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    };
    return GrowingWavHeader::read(read, static_cast<uint64_t>(length));
}

// A failed look at the file ends the pull quietly and leaves read_ as it was: the next look tries
// again. A file grown past what a WAV file can hold is not a recording: that fails, and so does a
// header, written since the start, that announces another kind of file.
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
        // Read again at every look: the writer may set the data size late, or put chunks after it.
        const GrowingWavHeader now = header(length);
        if (now.state == GrowingWavHeader::State::refused)
            throw FormatRefused(now.why);
        if (now.state == GrowingWavHeader::State::incomplete) {
            if (!ready_) {
                missing_ = now.why;
                return;
            }
        } else if (!ready_) {
            ready_ = now;
        }
        // Where the samples are and how they are stored stay as first read; only their count moves.
        const int64_t available =
            now.state == GrowingWavHeader::State::ready && now.dataOffset == ready_->dataOffset
                ? static_cast<int64_t>(now.samples)
                : read_;
        if (read_ >= available)
            return;
        const WavSampleEncoding &encoding = ready_->encoding;
        const std::size_t width = encoding.bytesPerSample;
        store_.reserve(available); // a long catch-up lands in one allocation
        const auto wanted = static_cast<std::size_t>(std::min(available - read_, samplesPerRead)) * width;
        if (wanted > capacity) {
            bytes = std::make_unique_for_overwrite<uint8_t[]>(wanted);
            capacity = wanted;
        }
        const ssize_t got =
            ::pread(descriptor_, bytes.get(), wanted,
                    static_cast<off_t>(ready_->dataOffset + width * static_cast<uint64_t>(read_)));
        if (got < static_cast<ssize_t>(width))
            return;
        const std::size_t whole = static_cast<std::size_t>(got) / width * width;
        // Converted a block at a time into one block that stays in cache, so a long catch-up needs no
        // second copy of its samples and the store is the only memory written per sample.
        for (std::size_t at = 0; at < whole; at += width * conversionBlock) {
            const std::size_t size = std::min(width * conversionBlock, whole - at);
            encoding.toFloat(std::span<const uint8_t>(bytes.get() + at, size), block.data());
            store_.append(std::span<const float>(block.data(), size / width));
        }
        read_ += static_cast<int64_t>(whole / width);
        if (read_ >= available)
            return;
    }
}

} // namespace harkener
