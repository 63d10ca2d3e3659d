// Single files from the hub, into memory or streamed into place.
#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

platform::net::HttpRequest fetchRequest(const std::string &from) {
    platform::net::HttpRequest request;
    request.url = from;
    request.timeoutSeconds = 1800;
    HFClient::authorize(request);
    return request;
}

void removePartialData(const fs::path &partial) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fs::remove(FileDownloader::validatorFile(partial), ignored);
}

} // namespace

std::vector<std::uint8_t> ModelHub::fetchFile(const std::string &from, const std::string &description,
                                              int maxAttempts, double minBackoff, const HubFileCheck &check,
                                              const CallOptions &options) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    auto body = FileDownloader::fetchData(from, description, maxAttempts, minBackoff, std::nullopt, options.stop,
                                          options.timing);
    check.checkReceived(description, from, body);
    return body;
}

std::size_t ModelHub::fetchFileTo(const std::string &from, const std::string &description,
                                  const fs::path &destination, int maxAttempts, double minBackoff,
                                  const HubFileCheck &check, const CallOptions &options) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    const auto body = FileDownloader::fetchData(from, description, maxAttempts, minBackoff, std::nullopt,
                                                options.stop, options.timing);
    check.storeReceived(description, from, body, destination);
    return body.size();
}

bool ModelHub::fetchFileInto(const std::string &from, const std::string &description,
                             const fs::path &destination, int maxAttempts, double minBackoff,
                             const ContentObserver &observer, const std::function<bool()> &accept,
                             const CallOptions &options) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    const DestinationLock lock(destination, options.stop);
    const fs::path partial = FileDownloader::partialFile(destination);
    try {
        // No expected size: a partial file of any length is resumed or replaced, never taken as it is,
        // so the observer sees every byte that `accept` judges.
        const fs::path complete = FileDownloader::download(
            fetchRequest(from), description, -1, partial, {}, maxAttempts, minBackoff,
            DownloadConfig::defaultConfig(), std::nullopt, options.stop, options.timing, observer);
        if (!accept()) {
            removePartialData(complete);
            return false;
        }
        try {
            placeCachedFile(complete, destination);
        } catch (const fs::filesystem_error &error) {
            throw fs::filesystem_error("Could not move the downloaded file into place", complete, destination,
                                       error.code());
        }
    } catch (...) {
        removePartialData(partial);
        throw;
    }
    return true;
}

std::pair<std::vector<std::uint8_t>, platform::net::HttpResponseHead>
ModelHub::fetchWithAuth(const std::string &from, const CallOptions &options) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchWithAuth(" + from + ")");
    auto request = fetchRequest(from);
    auto response = session().data(request, options.stop);
    return {std::move(response.body), std::move(response.head)};
}

} // namespace DuzezorEduzu
