#pragma once
#include "DuzezorEduzu/Shared/Download/ContentObserver.h"
#include "DuzezorEduzu/Shared/Download/ProgressReporter.h"
#include "platform/net/HttpResponse.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace DuzezorEduzu {

// Receives one streamed transfer: writes each chunk straight to the partial file, reports byte
// counts, and judges stalls when its watchdog ticks. All state sits behind one mutex that is never
// held while calling out (progress, response hook, cancellation).
class StreamingDownloadDelegate {
public:
    using ResponseCallback = std::function<void(const platform::net::HttpResponseHead &)>;

    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              std::int64_t minStallBytes, double stallWindow, LiveBytesCallback onProgress,
                              ResponseCallback onResponse, ContentObserver observer = {});
    ~StreamingDownloadDelegate();
    StreamingDownloadDelegate(const StreamingDownloadDelegate &) = delete;
    StreamingDownloadDelegate &operator=(const StreamingDownloadDelegate &) = delete;

    // Stores the running task's cancel switch. False when the caller already cancelled: the task is
    // then cancelled at once and the transfer must end with a cancellation.
    bool attach(std::stop_source task);
    // The caller's task was cancelled.
    void cancel();
    bool watchdogEnabled() const { return minStallBytes_ >= 1 && stallWindow_ > 0; }
    // One watchdog tick. False once the transfer has finished (the watchdog may stop).
    bool checkStall();

    // Transfer events. The answers: true to go on, false to cancel the transfer.
    bool didReceiveResponse(const platform::net::HttpResponseHead &response);
    bool didReceiveData(const char *data, std::size_t size);
    // Ends the transfer: the response, or the failure in order of precedence (stall, write error,
    // transport error, no response).
    platform::net::HttpResponseHead didComplete(std::exception_ptr transportError,
                                                std::optional<platform::net::HttpResponseHead> response);

    std::int64_t bytesWritten() const;
    std::int64_t expectedTotal() const;
    // The start of a refused answer's body (never written to the file): what the hub said, if anything.
    std::string refusalBody() const;

private:
    struct State {
        std::optional<std::stop_source> task;
        int handle = -1;
        std::int64_t bytesWritten = 0;
        std::int64_t expectedTotal = -1;
        bool partialAnswer = false; // a 206: its total names the whole file
        std::exception_ptr writeError;
        bool finished = false;
        std::int64_t bytesAtWindowStart = 0;
        bool stalled = false;
        bool cancelled = false;
        bool refused = false;
        std::string refusalBody;
    };

    const std::filesystem::path destination_;
    const std::int64_t resumeOffset_;
    const std::string path_;
    const std::int64_t minStallBytes_;
    const double stallWindow_;
    const LiveBytesCallback onProgress_;
    const ResponseCallback onResponse_;
    const ContentObserver observer_;
    mutable std::mutex mutex_;
    State state_;
};

} // namespace DuzezorEduzu
