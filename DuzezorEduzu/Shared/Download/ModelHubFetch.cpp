// Single files from the hub into memory.
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

namespace DuzezorEduzu {

std::vector<std::uint8_t> ModelHub::fetchFile(const std::string &from, const std::string &description,
                                              int maxAttempts, double minBackoff, const CallOptions &options) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    return FileDownloader::fetchData(from, description, maxAttempts, minBackoff, std::nullopt, options.stop,
                                     options.timing);
}

std::pair<std::vector<std::uint8_t>, platform::net::HttpResponseHead>
ModelHub::fetchWithAuth(const std::string &from, const CallOptions &options) {
    if (offlineMode())
        throw DownloadError::networkDisabled("fetchWithAuth(" + from + ")");
    platform::net::HttpRequest request;
    request.url = from;
    request.timeoutSeconds = 1800;
    HFClient::authorize(request);
    auto response = session().data(request, options.stop);
    return {std::move(response.body), std::move(response.head)};
}

} // namespace DuzezorEduzu
