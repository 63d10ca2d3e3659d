#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/SiblingName.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// A failed status, with the wait a busy hub asked for so the caller's retry can honour it.
[[noreturn]] void throwForStatus(const std::string &description,
                                 const platform::net::HttpResponseHead &head) {
    throw AssetDownloader::Error(description, head.statusCode, HFClient::retryAfter(head));
}

// A model asset is never empty and never a web page: a 200 carrying either is a portal, a proxy's
// notice or a hub error page, and stored it would be trusted by every later existence test.
bool looksLikeWebPage(std::string_view start) {
    while (!start.empty() && std::isspace(static_cast<unsigned char>(start.front())))
        start.remove_prefix(1);
    std::string lowered(start.substr(0, 14));
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.starts_with("<!doctype html") || lowered.starts_with("<html");
}

void checkBody(const std::string &description, const platform::net::HttpResponseHead &head,
               std::string_view start, std::uintmax_t size) {
    const auto type = head.headers.value("Content-Type");
    std::string lowered = type.value_or("");
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (size == 0 || lowered.starts_with("text/html") || looksLikeWebPage(start))
        throw AssetDownloader::Error(description, head.statusCode);
}

std::string_view bodyStart(const std::vector<std::uint8_t> &body) {
    return {reinterpret_cast<const char *>(body.data()), std::min<std::size_t>(body.size(), 512)};
}

std::string fileStart(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::string start(512, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return start;
}

fs::path siblingTemporary(const fs::path &destination) {
    return platform::sys::siblingPath(destination, ".", "." + temporaryName("tmp"));
}

void writeAll(const fs::path &file, const std::uint8_t *data, std::size_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(code, std::generic_category(), "cannot write " + file.string());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
}

void assetCheckReceived(const AssetDownloader::Descriptor &descriptor, const fs::path &received) {
    try {
        descriptor.check(received);
    } catch (const std::exception &e) {
        throw std::runtime_error("The body received for " + descriptor.description + " from " +
                                 descriptor.remoteURL + " cannot be used: " + e.what());
    }
}

} // namespace

AssetDownloader::Error::Error(std::string description, int statusCode, std::optional<double> retryAfter)
    : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) +
                         ") while downloading " + description),
      description_(std::move(description)), statusCode_(statusCode), retryAfter_(retryAfter) {}

const AssetDownloader::DataWriter &AssetDownloader::defaultDataWriter() {
    static const DataWriter writer = [](const std::vector<std::uint8_t> &data, const fs::path &to) {
        const fs::path temporary = siblingTemporary(to);
        try {
            writeAll(temporary, data.data(), data.size());
            fs::rename(temporary, to);
        } catch (...) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw;
        }
    };
    return writer;
}

const AssetDownloader::FileMover &AssetDownloader::defaultFileMover() {
    static const FileMover mover = [](const fs::path &temporary, const fs::path &to) {
        if (fs::exists(fs::symlink_status(to)))
            fs::remove(to);
        std::error_code error;
        fs::rename(temporary, to, error);
        if (error == std::errc::cross_device_link) {
            // The session's temporary folder is on another file system: copy beside the destination
            // first so the destination still appears in one step.
            const fs::path staged = siblingTemporary(to);
            try {
                fs::copy_file(temporary, staged);
                fs::rename(staged, to);
            } catch (...) {
                std::error_code ignored;
                fs::remove(staged, ignored);
                throw;
            }
            fs::remove(temporary, error);
            return;
        }
        if (error)
            throw fs::filesystem_error("cannot move downloaded file", temporary, to, error);
    };
    return mover;
}

fs::path AssetDownloader::ensure(const Descriptor &descriptor, const URLSession &session,
                                 const AppLogger &logger, std::stop_token stop) {
    const fs::path &destination = descriptor.destinationURL;
    if (descriptor.skipIfExists && platform::sys::isRegularFile(destination))
        return destination;
    if (destination.has_parent_path())
        fs::create_directories(destination.parent_path());
    // One transfer per destination: a caller that waited here finds the file in place and keeps it.
    const DestinationLock lock(destination, stop);
    if (descriptor.skipIfExists && platform::sys::isRegularFile(destination))
        return destination;
    logger.info("Downloading " + descriptor.description + "\u2026");

    platform::net::HttpRequest request;
    request.url = descriptor.remoteURL;
    if (const auto *data = std::get_if<TransferMode::Data>(&descriptor.transferMode.value)) {
        auto response = session.data(request, stop);
        if (!isSuccess(response.head.statusCode))
            throwForStatus(descriptor.description, response.head);
        checkBody(descriptor.description, response.head, bodyStart(response.body), response.body.size());
        if (descriptor.check) {
            const fs::path staged = siblingTemporary(destination);
            try {
                writeAll(staged, response.body.data(), response.body.size());
                assetCheckReceived(descriptor, staged);
            } catch (...) {
                std::error_code ignored;
                fs::remove(staged, ignored);
                throw;
            }
            std::error_code ignored;
            fs::remove(staged, ignored);
        }
        data->writer(response.body, destination);
    } else {
        const auto &file = std::get<TransferMode::File>(descriptor.transferMode.value);
        auto [temporary, head] = session.download(request, stop);
        try {
            if (!isSuccess(head.statusCode))
                throwForStatus(descriptor.description, head);
            std::error_code sizeError;
            const auto size = fs::file_size(temporary, sizeError);
            checkBody(descriptor.description, head, fileStart(temporary), sizeError ? 0 : size);
            if (descriptor.check)
                assetCheckReceived(descriptor, temporary);
            file.mover(temporary, destination);
        } catch (...) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw;
        }
        std::error_code ignored;
        fs::remove(temporary, ignored); // a mover that copied leaves it behind
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

fs::path AssetDownloader::ensureUsable(const Descriptor &descriptor, const URLSession &session,
                                       const AppLogger &logger, std::stop_token stop) {
    Descriptor wanted = descriptor;
    wanted.skipIfExists = true;
    ensure(wanted, session, logger, stop);
    if (!descriptor.check)
        return descriptor.destinationURL;
    const CachedCopy copy{descriptor.description,
                          {descriptor.destinationURL},
                          [&] { ensure(wanted, session, logger, stop); },
                          &logger,
                          stop};
    copy.use<void>([&] { descriptor.check(descriptor.destinationURL); });
    return descriptor.destinationURL;
}

void AssetDownloader::requireJSONDocument(const fs::path &file) {
    platform::sys::requireRegularFile(file);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad())
        throw std::system_error(EIO, std::generic_category(), "cannot read " + file.string());
    if (!nlohmann::json::accept(text))
        throw std::runtime_error(file.filename().string() + " is not a complete JSON document");
}

std::vector<std::uint8_t> AssetDownloader::fetchData(const std::string &url, const std::string &description,
                                                     const URLSession &session, const AppLogger &logger,
                                                     std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    platform::net::HttpRequest request;
    request.url = url;
    auto response = session.data(request, stop);
    if (!isSuccess(response.head.statusCode))
        throwForStatus(description, response.head);
    checkBody(description, response.head, bodyStart(response.body), response.body.size());
    return std::move(response.body);
}

} // namespace DuzezorEduzu
