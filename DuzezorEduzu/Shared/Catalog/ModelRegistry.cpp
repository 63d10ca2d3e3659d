#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace DuzezorEduzu::ModelRegistry {

namespace {

// Configuration is meant to be set before downloads start; the lock keeps a late writer from tearing it.
struct State {
    std::mutex mutex;
    std::optional<std::string> customBaseURL;
    OverrideMap repoOverrides;
    OverrideMap revisionOverrides;
};

const AppLogger &logger() {
    static const AppLogger log("ModelRegistry");
    return log;
}

State &state() {
    static State s;
    return s;
}

std::optional<std::string> environment(const char *name) {
    if (const char *value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a valid percent escape.
bool allOf(std::string_view s, std::string_view extra) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

struct ParsedURL {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<int> port;
};

// Syntax of an absolute or relative address; what a URL parser would refuse, this refuses.
std::optional<ParsedURL> parseURL(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    ParsedURL url;
    std::string_view rest = text;

    const std::size_t firstDelimiter = rest.find_first_of(":/?#");
    if (firstDelimiter != std::string_view::npos && rest[firstDelimiter] == ':') {
        const std::string_view scheme = rest.substr(0, firstDelimiter);
        if (scheme.empty() || !isAlpha(scheme[0]))
            return std::nullopt;
        for (char c : scheme)
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
                return std::nullopt;
        url.scheme = std::string(scheme);
        rest.remove_prefix(firstDelimiter + 1);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            if (!allOf(authority.substr(0, at), ":"))
                return std::nullopt;
            authority.remove_prefix(at + 1);
        }
        std::string_view host;
        std::string_view portText;
        bool hasPort = false;
        if (authority.starts_with("[")) {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            host = authority.substr(1, close - 1);
            if (host.empty() || !allOf(host, ":"))
                return std::nullopt;
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return std::nullopt;
                hasPort = true;
                portText = after.substr(1);
            }
        } else {
            const std::size_t colon = authority.find(':');
            host = authority.substr(0, colon);
            if (colon != std::string_view::npos) {
                hasPort = true;
                portText = authority.substr(colon + 1);
            }
            if (!allOf(host, ""))
                return std::nullopt;
        }
        if (!std::all_of(portText.begin(), portText.end(), isDigit))
            return std::nullopt;
        if (!host.empty())
            url.host = std::string(host);
        if (hasPort && !portText.empty()) {
            if (portText.size() > 5)
                return std::nullopt;
            const int port = std::stoi(std::string(portText));
            if (port > 65535)
                return std::nullopt;
            url.port = port;
        }
    }

    // Path, query and fragment: at most one '#', no brackets, spaces or other raw characters.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos && rest.find('#', hash + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view beforeFragment = rest.substr(0, hash);
    if (!allOf(beforeFragment, ":@/?") ||
        (hash != std::string_view::npos && !allOf(rest.substr(hash + 1), ":@/?")))
        return std::nullopt;
    return url;
}

std::string checkedURL(std::string text) {
    if (!parseURL(text))
        throw Error::invalidURL(std::move(text));
    return text;
}

std::size_t characterCount(std::string_view s) {
    // Code points: identifiers are plain ASCII in practice, and this never splits a character.
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct OverrideMatch {
    std::string key;
    std::string value;
};

// The longest key equal to the identifier or naming a folder above it.
std::optional<OverrideMatch> findOverride(const OverrideMap &overrides, std::string_view repo) {
    std::vector<const OverrideMap::value_type *> entries;
    for (const auto &entry : overrides)
        entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(), [](const auto *a, const auto *b) {
        return characterCount(a->first) > characterCount(b->first);
    });
    for (const auto *entry : entries) {
        const std::string &key = entry->first;
        if (repo == key || (repo.size() > key.size() && repo.starts_with(key) && repo[key.size()] == '/'))
            return OverrideMatch{key, entry->second};
    }
    return std::nullopt;
}

std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts)
        out += p;
    return out;
}

// Credentials in a proxy address stay out of the log.
std::string withoutCredentials(std::string_view text) {
    const std::size_t schemeEnd = text.find("://");
    const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    const std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    const std::size_t at = text.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos || at < authorityStart)
        return std::string(text);
    return join({text.substr(0, authorityStart), "***", text.substr(at)});
}

void addProxy(ProxySettings &settings, std::string_view type, const std::string &text) {
    std::string_view enableKey, proxyKey, portKey;
    if (type == "HTTPS") {
        enableKey = kCFNetworkProxiesHTTPSEnable;
        proxyKey = kCFNetworkProxiesHTTPSProxy;
        portKey = kCFNetworkProxiesHTTPSPort;
    } else if (type == "HTTP") {
        enableKey = kCFNetworkProxiesHTTPEnable;
        proxyKey = kCFNetworkProxiesHTTPProxy;
        portKey = kCFNetworkProxiesHTTPPort;
    } else {
        return;
    }
    const auto url = parseURL(text);
    // Port 0 names no proxy a session can reach: the session would go direct while this logged it.
    if (!url || !url->host || !url->port || *url->port < 1) {
        logger().warning(join({"Invalid ", type, " proxy URL: ", withoutCredentials(text)}));
        return;
    }
    logger().info(join({"Configured ", type, " proxy: ", *url->host, ":", std::to_string(*url->port)}));
    settings[std::string(enableKey)] = true;
    settings[std::string(proxyKey)] = *url->host;
    settings[std::string(portKey)] = *url->port;
}

} // namespace

std::string baseURL() {
    {
        std::lock_guard lock(state().mutex);
        if (state().customBaseURL)
            return *state().customBaseURL;
    }
    if (auto v = environment("REGISTRY_URL"))
        return *v;
    if (auto v = environment("MODEL_REGISTRY_URL"))
        return *v;
    return std::string(defaultBaseURL);
}

void setBaseURL(std::string url) {
    std::lock_guard lock(state().mutex);
    state().customBaseURL = std::move(url);
}

OverrideMap repoOverrides() {
    std::lock_guard lock(state().mutex);
    return state().repoOverrides;
}

void setRepoOverrides(OverrideMap overrides) {
    std::lock_guard lock(state().mutex);
    state().repoOverrides = std::move(overrides);
}

OverrideMap revisionOverrides() {
    std::lock_guard lock(state().mutex);
    return state().revisionOverrides;
}

void setRevisionOverrides(OverrideMap overrides) {
    std::lock_guard lock(state().mutex);
    state().revisionOverrides = std::move(overrides);
}

std::string mapRepoPath(std::string_view repo) {
    const auto match = findOverride(repoOverrides(), repo);
    if (!match)
        return std::string(repo);
    return match->value + std::string(repo.substr(match->key.size()));
}

std::string mapRevision(std::string_view repo, std::string_view defaultRevision) {
    const auto match = findOverride(revisionOverrides(), repo);
    return match ? match->value : std::string(defaultRevision);
}

std::string resolveModel(std::string_view repo, std::string_view path, std::string_view revision) {
    return checkedURL(join({baseURL(), "/", mapRepoPath(repo), "/resolve/", revision, "/", path}));
}

std::string apiModels(std::string_view repo, std::string_view path) {
    return checkedURL(join({baseURL(), "/api/models/", mapRepoPath(repo), "/", path}));
}

std::string apiDatasets(std::string_view dataset, std::string_view path) {
    return checkedURL(join({baseURL(), "/api/datasets/", dataset, "/", path}));
}

std::string resolveDataset(std::string_view dataset, std::string_view path, std::string_view revision) {
    return checkedURL(join({baseURL(), "/datasets/", dataset, "/resolve/", revision, "/", path}));
}

std::string resolveDatasetBase(std::string_view dataset, std::string_view revision) {
    return join({baseURL(), "/datasets/", dataset, "/resolve/", revision});
}

std::optional<ProxySettings> configureProxySettings() {
    ProxySettings settings;
    if (auto https = environment("https_proxy"))
        addProxy(settings, "HTTPS", *https);
    if (auto http = environment("http_proxy"))
        addProxy(settings, "HTTP", *http);
    if (settings.empty())
        return std::nullopt;
    return settings;
}

} // namespace DuzezorEduzu::ModelRegistry
