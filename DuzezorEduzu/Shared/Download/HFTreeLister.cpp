#include "DuzezorEduzu/Shared/Download/HFTreeLister.h"

#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/HubRefusal.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/net/URLComponents.h"
#include "platform/net/URLError.h"
#include "platform/sys/NumberCheck.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace DuzezorEduzu {

namespace {

const AppLogger &treeListerLogger() {
    static const AppLogger instance("HFTreeLister");
    return instance;
}

std::int64_t sizeOf(const nlohmann::json &entry) {
    auto it = entry.find("size");
    if (it == entry.end())
        return -1;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : -1;
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        return value >= 0 ? value : -1; // a negative size is no size
    }
    return -1;
}

std::optional<RemoteFile::ContentID> contentIDOf(const nlohmann::json &entry) {
    if (auto lfs = entry.find("lfs"); lfs != entry.end()) {
        if (lfs->is_object()) {
            auto oid = lfs->find("oid");
            if (oid != lfs->end() && oid->is_string())
                return RemoteFile::ContentID::lfsSHA256(oid->get<std::string>());
        }
        return std::nullopt;
    }
    auto oid = entry.find("oid");
    if (oid != entry.end() && oid->is_string())
        return RemoteFile::ContentID::gitBlobSHA1(oid->get<std::string>());
    return std::nullopt;
}

bool isBelow(const std::string &path, const std::string &folder) {
    if (!RemoteFile::isSafeRelativePath(path))
        return false;
    return folder.empty() || (path.size() > folder.size() + 1 &&
                              path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

std::string printable(const std::string &text) {
    std::string out;
    for (char c : text)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return out.substr(0, 200);
}

// "The request timed out." alone leaves the user guessing which server and which model it was.
std::pair<std::vector<std::uint8_t>, platform::net::HttpResponseHead>
fetchPage(const HFTreeLister::Fetch &fetch, const std::string &pageURL, const std::string &repoRemotePath) {
    try {
        return fetch(pageURL);
    } catch (const platform::net::URLError &error) {
        if (error.code() == platform::net::URLError::Code::cancelled)
            throw;
        const auto parts = platform::net::URLComponents::parse(pageURL);
        const std::string host = !parts                ? pageURL
                                 : parts->explicitPort ? parts->host + ":" + std::to_string(parts->port)
                                                       : parts->host;
        throw DomainError(DomainError::urlDomain, error.rawValue(), std::current_exception(),
                          "Listing the files of " + repoRemotePath + " on " + host +
                              " failed: " + error.what());
    }
}

} // namespace

std::vector<RemoteFile> HFTreeLister::listTree(const std::string &repoRemotePath, const std::string &revision,
                                               const std::string &startingAt, const Filter &include,
                                               const Fetch &fetch) {
    // One level of the walk: a folder, the page being read and the entry reached on it. The levels are
    // kept on the heap, so a hub that nests folders deeply cannot exhaust the thread's stack.
    struct Level {
        Level(std::string folderPath, std::string firstPageURL)
            : folder(std::move(folderPath)), pageURL(std::move(firstPageURL)) {}
        std::string folder;
        std::string pageURL;
        std::set<std::string> requested;
        nlohmann::json page = nlohmann::json::array();
        std::size_t next = 0;
        std::optional<std::string> nextPage; // after this page; none: the folder is done
        bool fetched = false;
    };
    const auto firstPage = [&](const std::string &folder) {
        return ModelRegistry::apiModels(repoRemotePath, folder.empty() ? "tree/" + revision
                                                                       : "tree/" + revision + "/" + folder);
    };
    const auto named = [](const std::string &folder) {
        return folder.empty() ? std::string("repo root") : folder;
    };

    std::vector<RemoteFile> files;
    std::vector<Level> levels;
    levels.emplace_back(startingAt, firstPage(startingAt));
    while (!levels.empty()) {
        Level &level = levels.back();
        if (!level.fetched) {
            if (!level.requested.insert(level.pageURL).second) {
                treeListerLogger().warning("Pagination cursor for " + named(level.folder) + " repeats " +
                                           level.pageURL + "; stopping after " +
                                           std::to_string(level.requested.size()) + " page(s).");
                levels.pop_back();
                continue;
            }
            auto [bytes, response] = fetchPage(fetch, level.pageURL, repoRemotePath);
            const int status = response.statusCode;
            if (status == 429 || status == 503) {
                const std::string activity =
                    level.folder.empty() ? "listing files" : "listing files in " + level.folder;
                throw DownloadError::rateLimited(status, "Rate limited while " + activity + " (HTTP " +
                                                             std::to_string(status) + ")");
            }
            // The hub lacks the repository, the revision or the folder (a variant): say so, not "invalid".
            const std::string listed =
                repoRemotePath + "/tree/" + revision + (level.folder.empty() ? "" : "/" + level.folder);
            if (status == 404)
                throw DownloadError::modelNotFound(listed);
            const std::string_view body(reinterpret_cast<const char *>(bytes.data()), bytes.size());
            // Any other refusal (401, 403, 5xx...) is named with the hub's own words.
            if (status >= 300 || (status > 0 && status < 200))
                HubRefusal::raise("the file list " + listed, status, body);
            HFClient::validateJSONResponse(body, level.folder);
            level.page = nlohmann::json::parse(body);
            if (!level.page.is_array())
                throw DownloadError::invalidResponse();
            for (const auto &entry : level.page)
                if (!entry.is_object())
                    throw DownloadError::invalidResponse();
            level.next = 0;
            level.nextPage = HFClient::nextPageURL(response);
            level.fetched = true;
        }

        if (level.next == level.page.size()) {
            if (!level.nextPage) {
                levels.pop_back();
                continue;
            }
            level.pageURL = *level.nextPage;
            level.fetched = false;
            continue;
        }

        const auto &entry = level.page[level.next++];
        auto pathIt = entry.find("path");
        auto typeIt = entry.find("type");
        if (pathIt == entry.end() || !pathIt->is_string() || typeIt == entry.end() || !typeIt->is_string())
            continue;
        const std::string path = pathIt->get<std::string>();
        const std::string type = typeIt->get<std::string>();
        if (type != "directory" && type != "file")
            continue;
        if (!isBelow(path, level.folder)) {
            // Never let a listing name a place outside the folder it lists (or the folder itself,
            // which would recurse for ever).
            treeListerLogger().warning("Listing of " + named(level.folder) +
                                       " names an entry outside it: " + printable(path));
            throw DownloadError::invalidResponse();
        }
        if (type == "directory") {
            if (include(path, true)) {
                std::string pageURL = firstPage(path);
                levels.emplace_back(path, std::move(pageURL)); // `level` is not used after this
            }
        } else if (include(path, false)) {
            files.push_back(RemoteFile{path, sizeOf(entry), contentIDOf(entry)});
        }
    }
    return files;
}

HFTreeLister::Fetch HFTreeLister::fetch(const URLSession &session, std::stop_token stop,
                                        double timeoutSeconds) {
    // A NaN or negative wait has no meaning: the request would silently wait without end.
    platform::sys::NumberCheck("HFTreeLister.fetch").durationOrForever(timeoutSeconds, "timeoutSeconds");
    return [session, stop, timeoutSeconds](const std::string &url) {
        if (HFClient::offlineMode()) {
            auto parts = platform::net::URLComponents::parse(url);
            throw DownloadError::networkDisabled("listTree(" + (parts ? parts->path : url) + ")");
        }
        platform::net::HttpRequest request;
        request.url = url;
        request.timeoutSeconds = timeoutSeconds;
        HFClient::authorize(request);
        auto response = session.data(request, stop);
        return std::make_pair(std::move(response.body), std::move(response.head));
    };
}

} // namespace DuzezorEduzu
