#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/HubRefusal.h"
#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string_view>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// A failed status, with the wait a busy hub asked for so the caller's retry can honour it.
[[noreturn]] void throwForStatus(const std::string &description, const platform::net::HttpResponseHead &head,
                                 std::string_view body) {
    throw AssetDownloader::Error(description, head.statusCode, HFClient::retryAfter(head),
                                 HubRefusal::hubMessage(body));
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

// Runs the asset's check on what was received; a refusal names the asset and where it came from.
template <class Received> void assetCheckReceived(const std::string &description, const std::string &url, Received &&check) {
    try {
        check();
    } catch (const std::exception &) {
        throw AssetDownloader::UnusableBody(description, url, std::current_exception());
    }
}

} // namespace

AssetDownloader::Error::Error(std::string description, int statusCode, std::optional<double> retryAfter,
                              std::optional<std::string> hubMessage)
    : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) +
                         ") while downloading " + description +
                         (hubMessage ? " (the hub said: " + *hubMessage + ")" : std::string())),
      description_(std::move(description)), statusCode_(statusCode), retryAfter_(retryAfter),
      hubMessage_(std::move(hubMessage)) {}

const AssetDownloader::DataWriter &AssetDownloader::defaultDataWriter() {
    static const DataWriter writer = [](const std::vector<std::uint8_t> &data, const fs::path &to) {
        writeCachedFile(to, {reinterpret_cast<const char *>(data.data()), data.size()});
    };
    return writer;
}

const AssetDownloader::FileMover &AssetDownloader::defaultFileMover() {
    static const FileMover mover = [](const fs::path &temporary, const fs::path &to) {
        std::error_code error;
        try {
            placeCachedFile(temporary, to);
        } catch (const fs::filesystem_error &failure) {
            error = failure.code();
        }
        if (error == std::errc::cross_device_link) {
            // The session's temporary folder is on another file system: copy beside the destination
            // first so the destination still appears in one step.
            const fs::path staged = cachedFileTemporary(to);
            try {
                fs::copy_file(temporary, staged);
                placeCachedFile(staged, to);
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
            throwForStatus(descriptor.description, response.head, bodyStart(response.body));
        checkBody(descriptor.description, response.head, bodyStart(response.body), response.body.size());
        if (data->writer) {
            descriptor.check.checkReceived(descriptor.description, descriptor.remoteURL, response.body);
            data->writer(response.body, destination);
        } else {
            descriptor.check.storeReceived(descriptor.description, descriptor.remoteURL, response.body,
                                           destination);
        }
    } else {
        const auto &file = std::get<TransferMode::File>(descriptor.transferMode.value);
        auto [temporary, head] = session.download(request, stop);
        try {
            if (!isSuccess(head.statusCode))
                throwForStatus(descriptor.description, head, fileStart(temporary));
            std::error_code sizeError;
            const auto size = fs::file_size(temporary, sizeError);
            checkBody(descriptor.description, head, fileStart(temporary), sizeError ? 0 : size);
            assetCheckReceived(descriptor.description, descriptor.remoteURL,
                               [&] { descriptor.check.checkFile(temporary); });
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
    // Whatever stands at the place (a folder, a dangling link) goes through the recovery below, which
    // sets it aside before the fetch; only an empty place is a plain first fetch.
    std::error_code probe;
    if (!fs::exists(fs::symlink_status(descriptor.destinationURL, probe)))
        ensure(wanted, session, logger, stop);
    const CachedCopy copy{descriptor.description,
                          {descriptor.destinationURL},
                          [&] { ensure(wanted, session, logger, stop); },
                          &logger,
                          stop};
    copy.use<void>([&] { descriptor.check.checkFile(descriptor.destinationURL); });
    return descriptor.destinationURL;
}

namespace {

std::vector<std::uint8_t> assetReceive(const std::string &url, const std::string &description,
                                       const URLSession &session, const AppLogger &logger, std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    platform::net::HttpRequest request;
    request.url = url;
    auto response = session.data(request, stop);
    if (!isSuccess(response.head.statusCode))
        throwForStatus(description, response.head, bodyStart(response.body));
    checkBody(description, response.head, bodyStart(response.body), response.body.size());
    return std::move(response.body);
}

} // namespace

std::vector<std::uint8_t> AssetDownloader::fetchData(const std::string &url, const std::string &description,
                                                     const URLSession &session, const AppLogger &logger,
                                                     const HubFileCheck &check, std::stop_token stop) {
    auto body = assetReceive(url, description, session, logger, stop);
    check.checkReceived(description, url, body);
    return body;
}

std::size_t AssetDownloader::fetchInto(const std::string &url, const std::string &description,
                                       const URLSession &session, const AppLogger &logger, const HubFileCheck &check,
                                       const fs::path &destination, std::stop_token stop) {
    const auto body = assetReceive(url, description, session, logger, stop);
    check.storeReceived(description, url, body, destination);
    return body.size();
}

} // namespace DuzezorEduzu
