#include "HarkenerCore/SampleStore.h"

#include "platform/audio/AACFileWriter.h"
#include "platform/sys/LargeBuffer.h"
#include "platform/sys/NumberCheck.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/SerialExecutor.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace HarkenerCore {

SampleStore::SampleStore(std::optional<std::filesystem::path> recordingURL) {
    if (!recordingURL)
        return;
    std::error_code ignored;
    if (recordingURL->has_parent_path())
        std::filesystem::create_directories(recordingURL->parent_path(), ignored);
    // Opening a named pipe for writing waits for a reader, and a device holds no recording.
    if (std::filesystem::exists(*recordingURL, ignored) && !platform::sys::isRegularFile(*recordingURL)) {
        recordingFailure_ = "Cannot record to " + recordingURL->string() + ": it is not a regular file";
        return;
    }
    try {
        file_ = std::make_shared<platform::audio::AACFileWriter>(*recordingURL, sampleRate, recordingBitRate);
        writeQueue_ = std::make_unique<platform::sys::SerialExecutor>("SampleStore.write");
    } catch (const std::exception &e) {
        file_.reset(); // no recording; the samples still reach the readers
        noteRecordingFailure(e);
    }
}

void SampleStore::noteRecordingFailure(const std::exception &e) {
    std::lock_guard lock(mutex_);
    if (!recordingFailure_)
        recordingFailure_ = e.what();
}

std::optional<std::string> SampleStore::recordingFailure() const {
    std::lock_guard lock(mutex_);
    return recordingFailure_;
}

SampleStore::~SampleStore() {
    closeFile();
}

int64_t SampleStore::count() const {
    std::lock_guard lock(mutex_);
    return base_ + static_cast<int64_t>(buffer_.size() - front_);
}

int64_t SampleStore::base() const {
    std::lock_guard lock(mutex_);
    return base_;
}

std::vector<float> SampleStore::samples(int64_t from, int64_t to) const {
    std::lock_guard lock(mutex_);
    const int64_t kept = static_cast<int64_t>(buffer_.size() - front_);
    // Bounds clamped before they are offset: a bound far outside the store must not overflow.
    const int64_t lo = std::clamp(from, base_, base_ + kept) - base_;
    const int64_t hi = std::clamp(to, base_, base_ + kept) - base_;
    if (lo >= hi)
        return {};
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(front_);
    return std::vector<float>(first + lo, first + hi);
}

void SampleStore::discard(int64_t before) {
    std::lock_guard lock(mutex_);
    const int64_t kept = static_cast<int64_t>(buffer_.size() - front_);
    const int64_t n = before <= base_ ? 0 : std::min(before - base_, kept);
    if (n <= 0)
        return;
    front_ += static_cast<size_t>(n);
    base_ += n;
    // Moving the kept tail down only once the dropped front outweighs it keeps discards cheap.
    if (front_ >= buffer_.size() - front_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(front_));
        front_ = 0;
        // Memory follows the kept tail, not the longest recording the store ever held.
        constexpr size_t smallestRelease = size_t{1} << 20;
        if (buffer_.capacity() > smallestRelease && buffer_.capacity() > 4 * buffer_.size())
            buffer_.shrink_to_fit();
    }
}

void SampleStore::append(std::span<const float> run) {
    if (run.empty())
        return;
    std::shared_ptr<platform::audio::AACFileWriter> file;
    {
        std::lock_guard lock(mutex_);
        buffer_.insert(buffer_.end(), run.begin(), run.end());
        file = file_;
    }
    if (!file)
        return;
    writeQueue_->post([this, file, copy = std::vector<float>(run.begin(), run.end())] {
        {
            std::lock_guard lock(mutex_);
            if (file_ != file)
                return; // appended as the file was closed: it ends before this run
        }
        try {
            file->write(copy.data(), copy.size());
        } catch (const std::exception &e) {
            noteRecordingFailure(e); // the file stays short; the samples still reach the readers
        }
    });
}

void SampleStore::reserve(int64_t total) {
    std::lock_guard lock(mutex_);
    const int64_t needed = total - base_ + static_cast<int64_t>(front_);
    if (needed <= static_cast<int64_t>(buffer_.capacity()))
        return;
    // Room that cannot be made is refused by the total's name, the store unchanged: a total past what
    // memory holds is no recording that can arrive.
    try {
        if (static_cast<uint64_t>(needed) > buffer_.max_size())
            throw std::length_error("past the largest array");
        // Growth stays geometric, so a run of small reservations costs no more than appending.
        buffer_.reserve(std::max(static_cast<size_t>(needed), 2 * buffer_.capacity()));
    } catch (const std::exception &e) {
        throw std::length_error("SampleStore::reserve: no room for total " + platform::sys::numberText(total) +
                                " samples (" + e.what() + ")");
    }
    // A long catch-up then faults its untouched room in huge pages rather than one 4 KiB page at a time.
    platform::sys::adviseHugePages(buffer_.data() + buffer_.size(),
                                   (buffer_.capacity() - buffer_.size()) * sizeof(float));
}

void SampleStore::closeFile() {
    if (!writeQueue_)
        return;
    writeQueue_->sync([this] {
        std::shared_ptr<platform::audio::AACFileWriter> file;
        {
            std::lock_guard lock(mutex_);
            file.swap(file_);
        }
        if (file) {
            try {
                file->close();
            } catch (const std::exception &e) {
                noteRecordingFailure(e); // the recording stays as far as it was written
            }
        }
    });
}

bool SampleStore::isRecording() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

} // namespace HarkenerCore
