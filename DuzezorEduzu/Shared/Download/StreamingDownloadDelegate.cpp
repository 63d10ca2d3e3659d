#include "DuzezorEduzu/Shared/Download/StreamingDownloadDelegate.h"

#include "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/net/URLError.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

namespace {

const AppLogger &logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The last non-empty piece between "/" characters: the total of "bytes 100-999/1000".
std::optional<std::int64_t> contentRangeTotal(const std::string &value) {
    std::string_view rest = value;
    std::string_view last;
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        if (!piece.empty())
            last = piece;
        if (slash == std::string_view::npos)
            break;
        rest = rest.substr(slash + 1);
    }
    return parseDecimal(last);
}

// The first byte of "bytes 100-999/1000".
std::optional<std::int64_t> contentRangeStart(const std::string &value) {
    std::string_view text = value;
    if (!text.starts_with("bytes "))
        return std::nullopt;
    text.remove_prefix(6);
    return parseDecimal(text.substr(0, text.find('-')));
}

// Enough of a refusal's body for the hub's message; the rest is dropped.
constexpr std::size_t refusalBodyLimit = 4096;

std::exception_ptr systemError(int code, const std::string &what) {
    return std::make_exception_ptr(std::system_error(code, std::generic_category(), what));
}

} // namespace

StreamingDownloadDelegate::StreamingDownloadDelegate(std::filesystem::path destination,
                                                     std::int64_t resumeOffset, std::string path,
                                                     std::int64_t minStallBytes, double stallWindow,
                                                     LiveBytesCallback onProgress,
                                                     ResponseCallback onResponse, ContentObserver observer)
    : destination_(std::move(destination)), resumeOffset_(resumeOffset), path_(std::move(path)),
      minStallBytes_(minStallBytes), stallWindow_(stallWindow), onProgress_(std::move(onProgress)),
      onResponse_(std::move(onResponse)), observer_(std::move(observer)) {
    checkStallWindow(stallWindow_, platform::sys::NumberCheck("StreamingDownloadDelegate", [&](const std::string &message) {
                         throw DownloadError::downloadFailed(
                             path_, std::make_exception_ptr(platform::sys::NumberError(message)));
                     }));
}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    if (state_.handle >= 0)
        ::close(state_.handle);
}

bool StreamingDownloadDelegate::attach(std::stop_source task) {
    std::unique_lock lock(mutex_);
    if (state_.cancelled) {
        state_.finished = true;
        lock.unlock();
        task.request_stop();
        return false;
    }
    state_.task = task;
    return true;
}

void StreamingDownloadDelegate::cancel() {
    std::optional<std::stop_source> task;
    {
        std::lock_guard lock(mutex_);
        state_.cancelled = true;
        task = state_.task;
    }
    if (task)
        task->request_stop();
}

bool StreamingDownloadDelegate::checkStall() {
    std::optional<std::stop_source> task;
    {
        std::lock_guard lock(mutex_);
        if (state_.finished)
            return false;
        if (state_.stalled || !state_.task)
            return true;
        const std::int64_t growth = state_.bytesWritten - state_.bytesAtWindowStart;
        state_.bytesAtWindowStart = state_.bytesWritten;
        if (growth >= minStallBytes_)
            return true;
        state_.stalled = true;
        task = state_.task;
    }
    // Written as a number, never converted to an integer type a large window would not fit.
    logger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                     platform::sys::numberText(std::trunc(stallWindow_)) + "s); cancelling for retry.");
    task->request_stop();
    return true;
}

bool StreamingDownloadDelegate::didReceiveResponse(const platform::net::HttpResponseHead &response) {
    if (onResponse_)
        onResponse_(response);
    const int status = response.statusCode;
    if (status < 200 || status > 299) {
        // No file: the body is kept only for the hub's words, and the status judged afterwards.
        std::lock_guard lock(mutex_);
        state_.refused = true;
        return true;
    }

    std::int64_t start = 0;
    std::exception_ptr failure;
    // Never through a link, and never waiting on a pipe: only a regular file takes the body.
    const int fd =
        ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat opened {};
    if (fd < 0) {
        failure = systemError(errno, "cannot open " + destination_.string());
    } else if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        failure = systemError(EINVAL, "cannot write " + destination_.string() + ": not a regular file");
    } else if (status == 206) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        start = resumeOffset_;
        const auto rangeHeader = response.headers.value("Content-Range");
        const std::int64_t rangeStart =
            rangeHeader ? contentRangeStart(*rangeHeader).value_or(-1) : resumeOffset_;
        if (end < 0) {
            failure = systemError(errno, "cannot seek in " + destination_.string());
        } else if (end != resumeOffset_ || rangeStart != resumeOffset_) {
            // Bytes that would not line up with the file on disk: never append them.
            failure = std::make_exception_ptr(DownloadError::invalidArtifact(
                path_, "server resumed at byte " + std::to_string(rangeStart) + " but " +
                           std::to_string(static_cast<long long>(end)) + " bytes are on disk"));
        }
    } else if (const off_t size = ::lseek(fd, 0, SEEK_END);
               size != 0 && (size < 0 || ::ftruncate(fd, 0) != 0)) {
        // Only a non-empty file is cut: truncating an empty one makes ext4 flush the whole file on close.
        failure = systemError(errno, "cannot truncate " + destination_.string());
    } else if (::lseek(fd, 0, SEEK_SET) != 0) {
        failure = systemError(errno, "cannot seek in " + destination_.string());
    }
    if (failure) {
        if (fd >= 0)
            ::close(fd);
        std::lock_guard lock(mutex_);
        state_.writeError = failure;
        return false;
    }

    std::int64_t expected = -1;
    auto range = response.headers.value("Content-Range");
    if (auto total = range ? contentRangeTotal(*range) : std::nullopt)
        expected = *total;
    else if (response.expectedContentLength)
        expected = *response.expectedContentLength + start;

    {
        std::lock_guard lock(mutex_);
        state_.handle = fd;
        state_.bytesWritten = start;
        // Resumed bytes were not moved by this transfer: they must not count as progress in the window.
        state_.bytesAtWindowStart = start;
        state_.expectedTotal = expected;
        state_.partialAnswer = status == 206;
    }
    if (observer_.restart)
        observer_.restart(start);
    return true;
}

bool StreamingDownloadDelegate::didReceiveData(const char *data, std::size_t size) {
    bool written = false;
    std::int64_t bytes = 0, expected = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_.handle >= 0 && !state_.writeError) {
            const char *cursor = data;
            std::size_t left = size;
            while (left > 0) {
                const ssize_t n = ::write(state_.handle, cursor, left);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    state_.writeError =
                        systemError(n < 0 ? errno : EIO, "cannot write " + destination_.string());
                    break;
                }
                cursor += n;
                left -= static_cast<std::size_t>(n);
                // Bytes that reached the file count, even when a later piece of the chunk fails.
                state_.bytesWritten += n;
            }
            written = !state_.writeError;
            bytes = state_.bytesWritten;
            expected = state_.expectedTotal;
        }
    }
    if (written) {
        if (observer_.bytes)
            observer_.bytes(data, size);
        if (onProgress_)
            onProgress_(bytes, expected);
        return true;
    }
    std::optional<std::stop_source> task;
    {
        std::lock_guard lock(mutex_);
        if (!state_.writeError) {
            // The body of a non-2xx answer: its start kept for the message, the rest dropped.
            if (state_.refused && state_.refusalBody.size() < refusalBodyLimit)
                state_.refusalBody.append(data, std::min(size, refusalBodyLimit - state_.refusalBody.size()));
            return true;
        }
        state_.cancelled = true;
        task = state_.task;
    }
    if (task)
        task->request_stop();
    return false;
}

platform::net::HttpResponseHead
StreamingDownloadDelegate::didComplete(std::exception_ptr transportError,
                                       std::optional<platform::net::HttpResponseHead> response) {
    std::exception_ptr writeError;
    bool stalled = false, shortRange = false;
    {
        std::lock_guard lock(mutex_);
        if (state_.finished)
            throw platform::net::URLError(platform::net::URLError::Code::cancelled);
        state_.finished = true;
        state_.task.reset();
        if (state_.handle >= 0) {
            ::close(state_.handle);
            state_.handle = -1;
        }
        writeError = state_.writeError;
        stalled = state_.stalled;
        shortRange =
            state_.partialAnswer && state_.expectedTotal >= 0 && state_.bytesWritten < state_.expectedTotal;
    }
    if (stalled)
        throw DownloadError::stalled(path_, stallWindow_);
    if (writeError)
        std::rethrow_exception(writeError);
    if (transportError)
        std::rethrow_exception(transportError);
    // A range answer that ends before the file does is a cut transfer, not a whole file: the next
    // attempt resumes from what arrived.
    if (shortRange)
        throw platform::net::URLError(platform::net::URLError::Code::networkConnectionLost,
                                      "the range answer for " + path_ + " ended before the end of the file");
    if (response)
        return *response;
    throw DownloadError::invalidResponse();
}

std::int64_t StreamingDownloadDelegate::bytesWritten() const {
    std::lock_guard lock(mutex_);
    return state_.bytesWritten;
}

std::string StreamingDownloadDelegate::refusalBody() const {
    std::lock_guard lock(mutex_);
    return state_.refusalBody;
}

std::int64_t StreamingDownloadDelegate::expectedTotal() const {
    std::lock_guard lock(mutex_);
    return state_.expectedTotal;
}

} // namespace DuzezorEduzu
