#include "DuzezorEduzu/Shared/Download/FileDownloader.h"

#include "platform/sys/RegularFile.h"
#include "platform/sys/SiblingName.h"

#include "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/HubRefusal.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Download/StreamingDownloadDelegate.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/net/URLError.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <thread>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::net::HttpRequest;
using platform::net::HttpResponseHead;

namespace {

const AppLogger &downloaderLogger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

platform::sys::Sleeper &orReal(platform::sys::Sleeper *sleeper) {
    return sleeper ? *sleeper : platform::sys::threadSleeper();
}

std::int64_t fileSize(const fs::path &at) {
    std::error_code error;
    const auto size = fs::file_size(at, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

void clearPartialDownload(const fs::path &partial) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fs::remove(FileDownloader::validatorFile(partial), ignored);
}

// Only a regular file of our own is resumed or written: a folder, pipe or link left at the partial
// file's name would fail every attempt, hold the write open for ever, or write through the link into
// a file outside the cache. Whatever stands there goes (a link, not what it names).
void discardUnlessRegularFile(const fs::path &partial) {
    std::error_code error;
    const auto status = fs::symlink_status(partial, error);
    if (error || !fs::exists(status) || fs::is_regular_file(status))
        return;
    downloaderLogger().warning("Removing " + partial.string() + ": not a regular file");
    fs::remove_all(partial, error);
    if (error)
        throw fs::filesystem_error("Could not remove what stands at the partial file's place", partial,
                                   error);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<std::string> readValidator(const fs::path &file) {
    if (!platform::sys::isRegularFile(file))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.back()))
        text.pop_back();
    std::size_t begin = 0;
    while (begin < text.size() && isSpace(text[begin]))
        ++begin;
    return text.substr(begin);
}

// Replaces the file in one step; failures are ignored (the transfer goes on without resume data).
void writeValidator(const fs::path &file, const std::string &value) {
    const fs::path temporary = platform::sys::siblingPath(file, ".", "." + temporaryName("tmp"));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << value;
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error)
        fs::remove(temporary, error);
}

// A refused request, named with the hub's answer: its status and, when the body has one, its words.
[[noreturn]] void throwForStatus(const HttpResponseHead &response, std::string_view body,
                                 const std::string &activity, const std::string &path) {
    const int status = response.statusCode;
    if (status == 429 || status == 503) {
        const auto said = HubRefusal::hubMessage(body);
        auto limited = std::make_exception_ptr(DownloadError::rateLimited(
            status, "Rate limited while " + activity + " (HTTP " + std::to_string(status) + ")" +
                        (said ? " (the hub said: " + *said + ")" : std::string())));
        if (auto wait = HFClient::retryAfter(response))
            throw RetryPolicy::RetryAfterHint(limited, *wait);
        std::rethrow_exception(limited);
    }
    HubRefusal::raise(path, status, body);
}

// What a streamed transfer answered; a refusal's body is kept for its message, never written.
struct StreamAnswer {
    HttpResponseHead head;
    std::string refusalBody;
};

StreamAnswer streamDownload(const HttpRequest &request, const fs::path &to, std::int64_t resumeOffset,
                                const std::string &path, std::int64_t minStallBytes, double stallWindow,
                                const URLSession &session, LiveBytesCallback onProgress,
                                StreamingDownloadDelegate::ResponseCallback onResponse, std::stop_token stop,
                                platform::sys::Sleeper &watchdogSleeper, const ContentObserver &observer) {
    auto delegate =
        std::make_shared<StreamingDownloadDelegate>(to, resumeOffset, path, minStallBytes, stallWindow,
                                                    std::move(onProgress), std::move(onResponse), observer);
    std::stop_source task;
    std::stop_callback onCallerStop(stop, [&] { delegate->cancel(); });
    if (!delegate->attach(task))
        throw platform::net::URLError(platform::net::URLError::Code::cancelled);

    std::jthread watchdog;
    // A window past the clock's range never ends, so it has no watchdog (its cast would overflow into a
    // window that ends at once).
    const auto window =
        delegate->watchdogEnabled()
            ? platform::sys::NumberCheck("DownloadConfig").durationOrForever(stallWindow, "stallWindow")
            : std::chrono::nanoseconds::max();
    if (window != std::chrono::nanoseconds::max()) {
        watchdog = std::jthread([delegate, window, &watchdogSleeper](std::stop_token watchdogStop) {
            while (watchdogSleeper.sleepFor(window, watchdogStop))
                if (!delegate->checkStall())
                    return;
        });
    }

    std::optional<HttpResponseHead> response;
    std::exception_ptr transportError;
    try {
        response = session.stream(
            request, [&](const HttpResponseHead &head) { return delegate->didReceiveResponse(head); },
            [&](const char *data, std::size_t size) { return delegate->didReceiveData(data, size); },
            task.get_token());
    } catch (...) {
        transportError = std::current_exception();
    }
    // Finishing first means a watchdog tick that races with the end of the transfer changes nothing.
    std::optional<HttpResponseHead> result;
    std::exception_ptr failure;
    try {
        result = delegate->didComplete(transportError, response);
    } catch (...) {
        failure = std::current_exception();
    }
    watchdog.request_stop();
    if (watchdog.joinable())
        watchdog.join();
    if (failure)
        std::rethrow_exception(failure);
    return {*result, delegate->refusalBody()};
}

} // namespace

fs::path FileDownloader::partialFile(const fs::path &destination) {
    return platform::sys::siblingPath(destination, "", ".partial");
}

fs::path FileDownloader::validatorFile(const fs::path &partial) {
    return platform::sys::siblingPath(partial, "", ".etag");
}

std::optional<std::string> FileDownloader::resumeValidator(const HttpResponseHead &from) {
    if (auto etag = from.headers.value("ETag"); etag && !etag->starts_with("W/"))
        return etag;
    if (auto modified = from.headers.value("Last-Modified"))
        return modified;
    return std::nullopt;
}

void FileDownloader::validateDownloadedArtifact(const fs::path &at,
                                                const std::optional<HttpResponseHead> &response,
                                                const std::string &path, std::int64_t expectedSize) {
    if (response) {
        if (auto type = response->headers.value("Content-Type")) {
            const std::string lowered = lower(*type);
            if (lowered.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lowered);
        }
    }
    std::error_code error;
    const auto size = fs::file_size(at, error);
    if (error || size == 0)
        throw DownloadError::invalidArtifact(path, "empty file");
    if (std::ifstream in{at, std::ios::binary}) {
        char head[512];
        in.read(head, sizeof head);
        if (HFClient::looksLikeHTML(std::string_view(head, static_cast<std::size_t>(in.gcount()))))
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
    if (expectedSize >= 1 && static_cast<std::uintmax_t>(expectedSize) != size)
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
}

fs::path FileDownloader::download(const HttpRequest &request, const std::string &path,
                                  std::int64_t expectedSize, std::optional<fs::path> partialFileURL,
                                  LiveBytesCallback onProgress, int maxAttempts, double minBackoff,
                                  const DownloadConfig &config,
                                  std::optional<URLSessionConfiguration> configuration, std::stop_token stop,
                                  Timing timing, const ContentObserver &observer) {
    checkStallWindow(config.stallWindow, platform::sys::NumberCheck("DownloadConfig", [&](const std::string &message) {
                         throw DownloadError::downloadFailed(
                             path, std::make_exception_ptr(platform::sys::NumberError(message)));
                     }));
    const fs::path partial =
        partialFileURL ? *partialFileURL : fs::temp_directory_path() / temporaryName("partial");
    const fs::path validator = validatorFile(partial);
    const URLSession session(configuration ? *configuration : HFClient::session().configuration());

    std::function<fs::path(int)> attempt = [&](int number) -> fs::path {
        if (HFClient::offlineMode())
            throw DownloadError::networkDisabled("download(" + path + ")");
        discardUnlessRegularFile(partial);
        HttpRequest attemptRequest = request;
        attemptRequest.headers.remove("Range");
        attemptRequest.headers.remove("If-Range");
        const std::int64_t existing = fileSize(partial);
        const auto stored = readValidator(validator);

        std::int64_t offset = 0;
        if (existing > 0 && (!stored || stored->empty())) {
            clearPartialDownload(partial);
        } else if (existing > 0 && expectedSize > 0 && existing >= expectedSize) {
            try {
                validateDownloadedArtifact(partial, std::nullopt, path, expectedSize);
                std::error_code ignored;
                fs::remove(validator, ignored);
                return partial;
            } catch (const DownloadError &) {
                clearPartialDownload(partial);
            }
        } else if (existing > 0) {
            attemptRequest.headers.set("Range", "bytes=" + std::to_string(existing) + "-");
            attemptRequest.headers.set("If-Range", *stored);
            downloaderLogger().info("Resuming " + path + " from byte " + std::to_string(existing) +
                                    " (attempt " + std::to_string(number) + ")");
            offset = existing;
        }

        auto keepValidator = [&](const HttpResponseHead &response) {
            const int status = response.statusCode;
            if (status < 200 || status > 299 || status == 206)
                return;
            if (auto value = resumeValidator(response)) {
                writeValidator(validator, *value);
            } else {
                std::error_code ignored;
                fs::remove(validator, ignored);
            }
        };

        StreamAnswer answer;
        try {
            answer = streamDownload(attemptRequest, partial, offset, path, config.minStallBytes,
                                      config.stallWindow, session, onProgress, keepValidator, stop,
                                      orReal(timing.watchdogSleeper), observer);
        } catch (const DownloadError &error) {
            // Resumed bytes that do not line up with the file: start over next time.
            if (error.kind() == DownloadError::Case::invalidArtifact)
                clearPartialDownload(partial);
            throw;
        }

        const HttpResponseHead &response = answer.head;
        const int status = response.statusCode;
        if (status == 416) {
            clearPartialDownload(partial);
            throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
        }
        if (status < 200 || status > 299)
            throwForStatus(response, answer.refusalBody, "downloading " + path, path);
        try {
            validateDownloadedArtifact(partial, response, path, expectedSize);
        } catch (...) {
            clearPartialDownload(partial);
            throw;
        }
        std::error_code ignored;
        fs::remove(validator, ignored);
        return partial;
    };
    return RetryPolicy::withRetry<fs::path>(path, maxAttempts, minBackoff, downloaderLogger(), attempt, stop,
                                            orReal(timing.retrySleeper));
}

std::vector<std::uint8_t> FileDownloader::fetchData(const std::string &from, const std::string &description,
                                                    int maxAttempts, double minBackoff,
                                                    std::optional<URLSessionConfiguration> configuration,
                                                    std::stop_token stop, Timing timing) {
    if (HFClient::offlineMode())
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    HttpRequest request;
    request.url = from;
    request.timeoutSeconds = 1800;
    HFClient::authorize(request);
    const URLSession session(configuration ? *configuration : HFClient::session().configuration());

    std::function<std::vector<std::uint8_t>(int)> attempt = [&](int) {
        if (HFClient::offlineMode())
            throw DownloadError::networkDisabled("fetchFile(" + description + ")");
        auto response = session.data(request, stop);
        const int status = response.head.statusCode;
        if (status < 200 || status > 299)
            throwForStatus(response.head,
                           {reinterpret_cast<const char *>(response.body.data()), response.body.size()},
                           "fetching " + description, description);
        if (auto type = response.head.headers.value("Content-Type")) {
            const std::string lowered = lower(*type);
            if (lowered.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lowered);
        }
        if (response.body.empty())
            throw DownloadError::invalidArtifact(description, "empty file");
        const std::string_view body(reinterpret_cast<const char *>(response.body.data()),
                                    response.body.size());
        if (HFClient::looksLikeHTML(body))
            throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
        return std::move(response.body);
    };
    return RetryPolicy::withRetry<std::vector<std::uint8_t>>(
        description, maxAttempts, minBackoff, downloaderLogger(), attempt, stop, orReal(timing.retrySleeper));
}

} // namespace DuzezorEduzu
