#include "LocalHub.h"

#include "platform/crypto/SHA1.h"
#include "platform/crypto/SHA256.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;

struct LocalHub::Impl {
    fs::path root;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool releasing = false;
    std::size_t held = 0;
    std::size_t maxHeld = 0;
    bool stopping = false;
    ETagMode etagMode = ETagMode::strong;
    std::optional<std::string> lastModified;
    std::size_t pageSize = 0;
    std::set<std::string> lfs; // "repo/path"
    struct Script {
        std::vector<Fault> faults;
        bool repeatLast = false;
        std::size_t seen = 0;
    };
    std::map<std::string, Script> scripts;
    std::vector<Request> log;
    mutable std::condition_variable logged;
    // Listing digests by file, kept while size and modification time stay (when asked for): a real hub
    // has its ids at hand rather than hashing every file again for each listing.
    bool cacheDigests = false;
    struct Digests {
        std::uintmax_t size = 0;
        fs::file_time_type modified{};
        std::string gitSHA1;
        std::string sha256;
    };
    std::map<std::string, Digests> digests;

    Digests digestsFor(const fs::path &file, bool withSHA256);

    Fault faultFor(const std::string &path) {
        std::lock_guard lock(mutex);
        auto it = scripts.find(path);
        if (it == scripts.end())
            return {};
        Script &script = it->second;
        std::size_t n = script.seen++;
        if (n < script.faults.size())
            return script.faults[n];
        if (script.repeatLast && !script.faults.empty())
            return script.faults.back();
        return {};
    }

    // Blocks until releaseHeld() or shutdown. Returns false on shutdown.
    void hold() {
        std::unique_lock lock(mutex);
        ++held;
        maxHeld = std::max(maxHeld, held);
        released.wait(lock, [&] { return releasing || stopping; });
        --held;
    }

    void sleepFor(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, delay, [&] { return stopping; });
    }

    std::optional<std::string> validatorFor(const fs::path &file) {
        std::lock_guard lock(mutex);
        if (etagMode == ETagMode::none)
            return std::nullopt;
        std::error_code error;
        auto size = fs::file_size(file, error);
        auto stamp = fs::last_write_time(file, error).time_since_epoch().count();
        std::string tag = "\"" + std::to_string(size) + "-" + std::to_string(stamp) + "\"";
        return etagMode == ETagMode::weak ? "W/" + tag : tag;
    }

    void handle(const httplib::Request &request, httplib::Response &response);
    void serveTree(const std::string &repo, const std::string &folder, const httplib::Request &request,
                   httplib::Response &response);
    void serveFile(const fs::path &file, const Fault &fault, const httplib::Request &request,
                   httplib::Response &response);
};

namespace {

bool isSafeRelative(const std::string &path) {
    if (path.empty())
        return true;
    if (path.front() == '/' || path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
        return false;
    for (const auto &part : fs::path(path))
        if (part == "..")
            return false;
    return true;
}

std::vector<std::string> splitPath(const std::string &path) {
    std::vector<std::string> parts;
    std::size_t start = 1; // after the leading "/"
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

struct Route {
    std::string repo;
    std::string rest;
};

std::string joinFrom(const std::vector<std::string> &parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i)
        out += (i > from ? "/" : "") + parts[i];
    return out;
}

// /api/models/{owner}/{repo}/tree/{rev}[/{path}]
std::optional<Route> parseTree(const std::string &path) {
    if (!path.starts_with("/api/models/"))
        return std::nullopt;
    auto parts = splitPath(path);
    if (parts.size() < 6 || parts[3].empty() || parts[4] != "tree" || parts[2].empty() || parts[5].empty())
        return std::nullopt;
    return Route{parts[2] + "/" + parts[3], joinFrom(parts, 6)};
}

// /{owner}/{repo}/resolve/{rev}/{path}
std::optional<Route> parseResolve(const std::string &path) {
    auto parts = splitPath(path);
    if (parts.size() < 5 || parts[0].empty() || parts[1].empty() || parts[2] != "resolve" || parts[3].empty())
        return std::nullopt;
    Route route{parts[0] + "/" + parts[1], joinFrom(parts, 4)};
    if (route.rest.empty())
        return std::nullopt;
    return route;
}

// "bytes=N-"
std::optional<std::int64_t> rangeStart(const std::string &range) {
    if (!range.starts_with("bytes=") || !range.ends_with("-") || range.size() < 8)
        return std::nullopt;
    const std::string digits = range.substr(6, range.size() - 7);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18)
        return std::nullopt;
    return std::stoll(digits);
}

std::string readAll(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string gitBlobSHA1(const fs::path &file) {
    platform::crypto::SHA1 digest;
    auto size = fs::file_size(file);
    std::string header = "blob " + std::to_string(size);
    digest.update(header.data(), header.size() + 1); // the NUL ends git's header
    std::ifstream in(file, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return digest.finalizeHex();
}

} // namespace

void LocalHub::Impl::handle(const httplib::Request &request, httplib::Response &response) {
    // Range handling is ours (the library would otherwise answer 206 on its own).
    const_cast<httplib::Request &>(request).ranges.clear();
    const std::string path = request.path;
    Fault fault = faultFor(path);

    for (const auto &[name, value] : fault.headers)
        response.set_header(name, value);
    if (fault.retryAfter)
        response.set_header("Retry-After", *fault.retryAfter);
    if (fault.silent) {
        hold();
        response.status = 503;
        return;
    }
    if (fault.redirectTo) {
        std::string target = fault.redirectTo->starts_with("http")
                                 ? *fault.redirectTo
                                 : "http://127.0.0.1:" + std::to_string(port) + *fault.redirectTo;
        response.status = 302;
        response.set_header("Location", target);
        return;
    }
    if (fault.status != 0 && fault.status != 200) {
        response.status = fault.status;
        response.set_content(fault.body.value_or("error " + std::to_string(fault.status)), fault.contentType);
        return;
    }
    if (fault.body) {
        response.status = 200;
        response.set_content(*fault.body, fault.contentType);
        return;
    }

    if (auto tree = parseTree(path)) {
        serveTree(tree->repo, tree->rest, request, response);
        return;
    }
    if (auto file = parseResolve(path); file && isSafeRelative(file->rest)) {
        fs::path onDisk = root / file->repo / file->rest;
        if (fs::is_regular_file(onDisk)) {
            serveFile(onDisk, fault, request, response);
            return;
        }
        response.status = 404;
        response.set_content(R"({"error":"Entry not found"})", "application/json");
        return;
    }
    response.status = 404;
    response.set_content(R"({"error":"Repository not found"})", "application/json");
}

void LocalHub::Impl::serveTree(const std::string &repo, const std::string &folder,
                               const httplib::Request &request, httplib::Response &response) {
    fs::path directory = root / repo / folder;
    if (!isSafeRelative(folder) || !fs::is_directory(directory)) {
        response.status = 404;
        response.set_content(R"({"error":"Entry not found"})", "application/json");
        return;
    }
    // "recursive=true" lists everything below the folder, as the hub does; otherwise one level.
    const bool recursive = request.has_param("recursive") && request.get_param_value("recursive") == "true";
    std::vector<fs::directory_entry> entries;
    if (recursive)
        entries.assign(fs::recursive_directory_iterator(directory), {});
    else
        entries.assign(fs::directory_iterator(directory), {});
    std::sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        return a.path().lexically_relative(directory).generic_string() <
               b.path().lexically_relative(directory).generic_string();
    });

    std::size_t first = 0, count = entries.size(), pageSize;
    {
        std::lock_guard lock(mutex);
        pageSize = this->pageSize;
    }
    if (pageSize > 0) {
        if (request.has_param("cursor"))
            first = std::min<std::size_t>(std::stoul(request.get_param_value("cursor")), entries.size());
        count = std::min(pageSize, entries.size() - first);
        if (first + count < entries.size()) {
            // The other query parameters stay, so a recursive listing stays recursive.
            httplib::Params params = request.params;
            params.erase("cursor");
            params.emplace("cursor", std::to_string(first + count));
            const std::string next = httplib::append_query_params(
                "http://127.0.0.1:" + std::to_string(port) + request.path, params);
            if (!response.has_header("Link"))
                response.set_header("Link", "<" + next + ">; rel=\"next\"");
        }
    }
    nlohmann::json page = nlohmann::json::array();
    for (std::size_t i = first; i < first + count; ++i) {
        const auto &entry = entries[i];
        std::string entryPath = fs::relative(entry.path(), root / repo).generic_string();
        nlohmann::json item;
        if (entry.is_directory()) {
            item = {{"type", "directory"},
                    {"oid", "0000000000000000000000000000000000000000"},
                    {"size", 0},
                    {"path", entryPath}};
        } else {
            auto size = static_cast<std::int64_t>(fs::file_size(entry.path()));
            bool isLFS;
            {
                std::lock_guard lock(mutex);
                isLFS = lfs.count(repo + "/" + entryPath) > 0;
            }
            const Digests ids = digestsFor(entry.path(), isLFS);
            item = {{"type", "file"}, {"oid", ids.gitSHA1}, {"size", size}, {"path", entryPath}};
            if (isLFS)
                item["lfs"] = {{"oid", ids.sha256}, {"size", size}, {"pointerSize", 134}};
        }
        page.push_back(std::move(item));
    }
    response.status = 200;
    response.set_content(page.dump(), "application/json");
}

LocalHub::Impl::Digests LocalHub::Impl::digestsFor(const fs::path &file, bool withSHA256) {
    Digests current{fs::file_size(file), fs::last_write_time(file), {}, {}};
    {
        std::lock_guard lock(mutex);
        auto it = digests.find(file.string());
        if (cacheDigests && it != digests.end() && it->second.size == current.size &&
            it->second.modified == current.modified && (!withSHA256 || !it->second.sha256.empty()))
            return it->second;
    }
    current.gitSHA1 = gitBlobSHA1(file);
    if (withSHA256) {
        platform::crypto::SHA256 digest;
        digest.update(readAll(file));
        current.sha256 = digest.finalizeHex();
    }
    std::lock_guard lock(mutex);
    digests[file.string()] = current;
    return current;
}

void LocalHub::Impl::serveFile(const fs::path &file, const Fault &fault, const httplib::Request &request,
                               httplib::Response &response) {
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(file));
    const auto validator = validatorFor(file);
    std::optional<std::string> lastModifiedValue;
    {
        std::lock_guard lock(mutex);
        lastModifiedValue = lastModified;
    }
    if (validator && !response.has_header("ETag"))
        response.set_header("ETag", *validator);
    if (lastModifiedValue && !response.has_header("Last-Modified"))
        response.set_header("Last-Modified", *lastModifiedValue);

    std::int64_t start = 0;
    bool partial = false;
    if (request.has_header("Range") && !fault.ignoreRange) {
        const std::string range = request.get_header_value("Range");
        bool validatorMatches = true;
        if (request.has_header("If-Range")) {
            std::string ifRange = request.get_header_value("If-Range");
            bool strongTag = validator && !validator->starts_with("W/") && *validator == ifRange;
            bool date = lastModifiedValue && *lastModifiedValue == ifRange;
            validatorMatches = strongTag || date;
        }
        const auto first = rangeStart(range);
        if (validatorMatches && first) {
            start = *first;
            if (start >= size) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(size));
                response.set_content("range not satisfiable", "text/plain");
                return;
            }
            partial = true;
        }
    }
    response.status = partial ? 206 : 200;
    if (partial && !response.has_header("Content-Range"))
        response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                 std::to_string(size - 1) + "/" + std::to_string(size));
    const std::int64_t length = size - start;
    std::string contentType = "application/octet-stream";
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    response.set_content_provider(
        static_cast<std::size_t>(length), contentType,
        [this, stream, start, fault](std::size_t offset, std::size_t, httplib::DataSink &sink) {
            const auto sent = static_cast<std::int64_t>(offset);
            if (fault.cutAfter && sent >= *fault.cutAfter)
                return false;
            if (fault.stallAfter && sent >= *fault.stallAfter) {
                hold();
                return false;
            }
            std::int64_t piece =
                fault.trickleBytes > 0 ? static_cast<std::int64_t>(fault.trickleBytes) : (1 << 20);
            if (fault.cutAfter)
                piece = std::min(piece, *fault.cutAfter - sent);
            if (fault.stallAfter)
                piece = std::min(piece, *fault.stallAfter - sent);
            static thread_local std::vector<char> buffer;
            buffer.resize(static_cast<std::size_t>(piece));
            stream->seekg(start + sent);
            stream->read(buffer.data(), piece);
            const auto got = stream->gcount();
            if (got <= 0)
                return false;
            if (!sink.write(buffer.data(), static_cast<std::size_t>(got)))
                return false;
            if (fault.trickleDelay.count() > 0)
                sleepFor(fault.trickleDelay);
            return true;
        });
}

LocalHub::LocalHub(fs::path root) : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
    fs::create_directories(impl_->root);
    auto &server = impl_->server;
    // One request per connection: stopping never waits for idle keep-alive connections.
    server.set_keep_alive_max_count(1);
    server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &) {
        Request entry;
        entry.method = request.method;
        entry.path = request.path;
        for (const auto &[key, value] : request.params)
            entry.query[key] = value;
        auto header = [&](const char *name) -> std::optional<std::string> {
            if (!request.has_header(name))
                return std::nullopt;
            return request.get_header_value(name);
        };
        entry.authorization = header("Authorization");
        entry.range = header("Range");
        entry.ifRange = header("If-Range");
        std::lock_guard lock(impl_->mutex);
        impl_->log.push_back(std::move(entry));
        impl_->logged.notify_all();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
        impl_->handle(request, response);
    });
    impl_->port = server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0)
        throw std::runtime_error("local hub could not bind to 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // The socket already listens; this waits only for the accepting thread to begin.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl_->server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("local hub did not start serving within 10 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LocalHub::~LocalHub() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

std::string LocalHub::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}
int LocalHub::port() const {
    return impl_->port;
}
const fs::path &LocalHub::root() const {
    return impl_->root;
}

fs::path LocalHub::filePath(const std::string &repo, const std::string &path) const {
    return impl_->root / repo / path;
}

void LocalHub::addFile(const std::string &repo, const std::string &path, std::string_view content, bool lfs) {
    fs::path file = filePath(repo, path);
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("local hub could not write " + file.string());
    if (lfs)
        markLFS(repo, path);
}

void LocalHub::markLFS(const std::string &repo, const std::string &path) {
    std::lock_guard lock(impl_->mutex);
    impl_->lfs.insert(repo + "/" + path);
}

void LocalHub::setETagMode(ETagMode mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->etagMode = mode;
}

void LocalHub::setLastModified(std::optional<std::string> httpDate) {
    std::lock_guard lock(impl_->mutex);
    impl_->lastModified = std::move(httpDate);
}

void LocalHub::setDigestCaching(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->cacheDigests = on;
}

void LocalHub::setPageSize(std::size_t entries) {
    std::lock_guard lock(impl_->mutex);
    impl_->pageSize = entries;
}

void LocalHub::script(const std::string &path, std::vector<Fault> faults, bool repeatLast) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts[path] = Impl::Script{std::move(faults), repeatLast, 0};
}

void LocalHub::releaseHeld() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->releasing = true;
    }
    impl_->released.notify_all();
}

void LocalHub::holdAgain() {
    std::lock_guard lock(impl_->mutex);
    impl_->releasing = false;
}

std::size_t LocalHub::heldCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->held;
}

std::size_t LocalHub::maxHeldAtOnce() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->maxHeld;
}

std::vector<LocalHub::Request> LocalHub::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

bool LocalHub::waitForRequests(const std::string &path, std::size_t count,
                               std::chrono::milliseconds bound) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->logged.wait_for(lock, bound, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                                      [&](const Request &r) { return r.path == path; })) >=
               count;
    });
}

std::vector<LocalHub::Request> LocalHub::requestsFor(const std::string &path) const {
    std::vector<Request> out;
    for (auto &entry : requests())
        if (entry.path == path)
            out.push_back(entry);
    return out;
}

std::string LocalHub::treePath(const std::string &repo, const std::string &revision,
                               const std::string &folder) {
    std::string path = "/api/models/" + repo + "/tree/" + revision;
    if (!folder.empty())
        path += "/" + folder;
    return path;
}

std::string LocalHub::resolvePath(const std::string &repo, const std::string &revision,
                                  const std::string &file) {
    return "/" + repo + "/resolve/" + revision + "/" + file;
}

} // namespace test_support
