#pragma once
#include "DuzezorEduzu/Shared/Download/ContentObserver.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/ProgressReporter.h"
#include "DuzezorEduzu/Shared/Download/URLSession.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"
#include "platform/sys/Sleeper.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Fetches single files from the hub: resumable streaming to a partial file with a stall watchdog
// and retries, and small files into memory. Never hands back an empty, wrong-sized or HTML artifact.
// Where the file downloader waits: between attempts, and between watchdog ticks. Null means real time.
struct DownloadTiming {
    platform::sys::Sleeper *retrySleeper = nullptr;
    platform::sys::Sleeper *watchdogSleeper = nullptr;
};

class FileDownloader {
public:
    using Timing = DownloadTiming;

    // Streams the file to the partial file (default: a fresh name in the temporary folder) and
    // returns it once complete and validated; the caller moves it into place. The validator file
    // (partial + ".etag") lets a later call resume. `observer` sees the content as it is written
    // (a partial file already of the expected size is handed back unseen).
    static std::filesystem::path
    download(const platform::net::HttpRequest &request, const std::string &path, std::int64_t expectedSize,
             std::optional<std::filesystem::path> partialFileURL, LiveBytesCallback onProgress,
             int maxAttempts, double minBackoff, const DownloadConfig &config,
             std::optional<URLSessionConfiguration> configuration, std::stop_token stop, Timing timing = {},
             const ContentObserver &observer = {});

    // The whole body of a small file, with the same checks.
    static std::vector<std::uint8_t>
    fetchData(const std::string &from, const std::string &description, int maxAttempts, double minBackoff,
              std::optional<URLSessionConfiguration> configuration, std::stop_token stop, Timing timing = {});

    // Throws DownloadError::invalidArtifact when the file is HTML, empty or of the wrong size.
    static void validateDownloadedArtifact(const std::filesystem::path &at,
                                           const std::optional<platform::net::HttpResponseHead> &response,
                                           const std::string &path, std::int64_t expectedSize);

    // The validator to keep for a response: a strong "ETag", else "Last-Modified", else none.
    static std::optional<std::string> resumeValidator(const platform::net::HttpResponseHead &from);
    // "<destination>.partial": where a transfer into `destination` keeps its data until complete (bounded,
    // like every name of our own beside a file, so a name at the file system's limit can be fetched too).
    static std::filesystem::path partialFile(const std::filesystem::path &destination);
    static std::filesystem::path validatorFile(const std::filesystem::path &partial);
};

} // namespace DuzezorEduzu
