#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/RemoteFile.h"
#include "DuzezorEduzu/Shared/Download/URLSession.h"
#include "platform/net/HttpResponse.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// Lists a hub repository's files at one revision through the JSON tree interface: follows page
// links, descends into folders, returns one flat depth-first list.
class HFTreeLister {
public:
    using Filter = std::function<bool(const std::string &path, bool isFolder)>;
    using Fetch = std::function<std::pair<std::vector<std::uint8_t>, platform::net::HttpResponseHead>(
        const std::string &url)>;

    // Entries whose path would leave the listed folder (absolute, "..", backslash, NUL, or not below
    // the folder being listed) fail the listing with DownloadError::invalidResponse. A transport
    // failure of a page (time-out, unknown host, refused connection...) keeps its URL error code, so
    // that it is classified as before, in an error whose text names the host and the repository.
    static std::vector<RemoteFile> listTree(const std::string &repoRemotePath, const std::string &revision,
                                            const std::string &startingAt, const Filter &include,
                                            const Fetch &fetch);

    // The standard fetch: one GET through the session, with the token for the hub's own host only,
    // given up after `timeoutSeconds` without an answer (at least 0; +inf waits without end).
    static Fetch fetch(const URLSession &session, std::stop_token stop,
                       double timeoutSeconds = DownloadConfig::defaultListingTimeout);
};

} // namespace DuzezorEduzu
