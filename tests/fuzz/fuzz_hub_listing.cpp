// The hub's tree listing as the lister walks it: the input is a sequence of pages (separated by
// byte 0x01), each a "Link" header line followed by the JSON body; byte 0x02 before the header asks
// for a 429 answer. Requests past the last page get an empty array, so folders named by a page are
// listed too. The header line also goes through the next-page and Retry-After readers alone.
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/HFTreeLister.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using DuzezorEduzu::AppLogger;
using DuzezorEduzu::DownloadError;
using DuzezorEduzu::HFClient;
using DuzezorEduzu::HFTreeLister;

namespace {

struct FuzzPage {
    bool rateLimited = false;
    std::string link;
    std::string body;
};

std::vector<FuzzPage> fuzzPages(std::string_view input) {
    std::vector<FuzzPage> pages;
    while (!input.empty() && pages.size() < 32) {
        const auto end = input.find('\x01');
        std::string_view chunk = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        FuzzPage page;
        if (!chunk.empty() && chunk.front() == '\x02') {
            page.rateLimited = true;
            chunk.remove_prefix(1);
        }
        const auto feed = chunk.find('\n');
        page.link = std::string(chunk.substr(0, feed));
        page.body = feed == std::string_view::npos ? std::string() : std::string(chunk.substr(feed + 1));
        pages.push_back(std::move(page));
    }
    return pages;
}

platform::net::HttpResponseHead fuzzHead(const std::string &url, int status, const std::string &link) {
    platform::net::HttpResponseHead head;
    head.statusCode = status;
    head.url = url;
    if (!link.empty())
        head.headers.set("Link", link);
    return head;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    AppLogger::setMirrorsToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), std::min<std::size_t>(size, 65536));
    const std::vector<FuzzPage> pages = fuzzPages(input);

    for (const FuzzPage &page : pages) {
        const auto head = fuzzHead("https://huggingface.co/api/models/o/r/tree/main", 200, page.link);
        (void)HFClient::nextPageURL(head);
        platform::net::HttpResponseHead retry;
        retry.headers.set("Retry-After", page.link);
        (void)HFClient::retryAfter(retry);
        (void)HFClient::looksLikeHTML(page.body);
    }

    std::size_t served = 0;
    std::size_t requests = 0;
    const HFTreeLister::Fetch fetch = [&](const std::string &url) {
        ++requests;
        if (served >= pages.size() || requests > 256) {
            const std::string empty = "[]";
            return std::make_pair(std::vector<std::uint8_t>(empty.begin(), empty.end()), fuzzHead(url, 200, ""));
        }
        const FuzzPage &page = pages[served++];
        return std::make_pair(std::vector<std::uint8_t>(page.body.begin(), page.body.end()),
                              fuzzHead(url, page.rateLimited ? 429 : 200, page.link));
    };
    // Every other folder declined, decided by the path, so filtered branches are walked too.
    const HFTreeLister::Filter include = [](const std::string &path, bool isFolder) {
        return !isFolder || path.size() % 3 != 1;
    };
    const std::string start = size > 0 && data[0] % 4 == 0 ? "sub" : "";
    try {
        const auto files = HFTreeLister::listTree("owner/repo", "main", start, include, fetch);
        for (const auto &file : files)
            if (!DuzezorEduzu::RemoteFile::isSafeRelativePath(file.path))
                __builtin_trap(); // the lister promised never to name a place outside the repository
    } catch (const DownloadError &) {
    } catch (const DuzezorEduzu::ModelRegistry::Error &) {
    } catch (const nlohmann::json::exception &) {
    }
    return 0;
}
