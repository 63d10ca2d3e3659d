#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// A model hub on 127.0.0.1 (random port) for tests and benchmarks. It serves
//   GET /api/models/{owner}/{repo}/tree/{rev}[/{path}]   folder listings as JSON (everything below with
//                                                        "recursive=true"), paged when asked
//   GET /{owner}/{repo}/resolve/{rev}/{path}            file bytes, with Range / If-Range
// from root()/{owner}/{repo}/..., whatever the revision. Faults are scripted per request path and
// attempt, and every request is logged before it is answered.
class LocalHub {
public:
    enum class ETagMode { strong, weak, none };

    // What to do with one request to a path. A default Fault serves the request normally.
    struct Fault {
        int status = 0;                          // answer with this status (body below or a short text)
        std::optional<std::string> retryAfter{}; // "Retry-After" value
        std::optional<std::string> body{};       // replaces the body
        std::string contentType = "text/plain";
        std::optional<std::int64_t> cutAfter{};    // close the connection after this many body bytes
        std::optional<std::int64_t> stallAfter{};  // send this many body bytes, then go silent
        bool silent = false;                       // never send a response head
        std::size_t trickleBytes = 0;              // send the body in pieces this small...
        std::chrono::milliseconds trickleDelay{0}; // ...with this pause between them
        std::optional<std::string> redirectTo{};   // 302 to this path (or absolute URL)
        bool ignoreRange = false;                  // answer a range request with 200 and the whole file
        std::vector<std::pair<std::string, std::string>> headers{}; // added to (or replacing) the answer's
    };

    struct Request {
        std::string method;
        std::string path; // without the query
        std::map<std::string, std::string> query;
        std::optional<std::string> authorization;
        std::optional<std::string> range;
        std::optional<std::string> ifRange;
    };

    explicit LocalHub(std::filesystem::path root);
    ~LocalHub();
    LocalHub(const LocalHub &) = delete;
    LocalHub &operator=(const LocalHub &) = delete;

    std::string baseURL() const; // "http://127.0.0.1:PORT", no trailing slash
    int port() const;
    const std::filesystem::path &root() const;

    // Writes root()/repo/path with the content; an LFS file is listed with its SHA-256.
    void addFile(const std::string &repo, const std::string &path, std::string_view content,
                 bool lfs = false);
    std::filesystem::path filePath(const std::string &repo, const std::string &path) const;
    void markLFS(const std::string &repo, const std::string &path);

    void setETagMode(ETagMode mode);
    void setLastModified(std::optional<std::string> httpDate);
    void setPageSize(std::size_t entries); // 0: one page
    // Keeps each file's listing digests while its size and modification time stay, for benchmarks over
    // large files that do not change. Off by default: a test may rewrite a file within one clock tick.
    void setDigestCaching(bool on);

    // The n-th request (from 0) to this URL path meets faults[n]; later ones are served normally,
    // or all meet the last fault when repeatLast is set.
    void script(const std::string &path, std::vector<Fault> faults, bool repeatLast = false);
    // Lets requests held by silent / stallAfter faults finish (they close without more data).
    void releaseHeld();
    // After releaseHeld: later silent / stallAfter faults hold their requests again.
    void holdAgain();
    // Requests waiting in a silent / stallAfter fault now, and the most that ever waited together.
    std::size_t heldCount() const;
    std::size_t maxHeldAtOnce() const;

    std::vector<Request> requests() const;
    // Waits until `count` requests to the URL path have arrived (counted before they are answered);
    // false when `bound` passes first.
    bool waitForRequests(const std::string &path, std::size_t count,
                         std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    std::vector<Request> requestsFor(const std::string &path) const;

    // URL paths of the two interfaces, for scripting and log checks.
    static std::string treePath(const std::string &repo, const std::string &revision,
                                const std::string &folder = {});
    static std::string resolvePath(const std::string &repo, const std::string &revision,
                                   const std::string &file);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace test_support
