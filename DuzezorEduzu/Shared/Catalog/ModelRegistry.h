#pragma once
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace DuzezorEduzu::ModelRegistry {

// Failure to form an address from the composed text.
class Error : public std::runtime_error {
public:
    enum class Case { invalidURL };
    static Error invalidURL(std::string text) { return Error(Case::invalidURL, std::move(text)); }

    Case errorCase() const { return case_; }
    // The text that could not be parsed as an address.
    const std::string &text() const { return text_; }

private:
    Error(Case c, std::string text)
        : std::runtime_error("Invalid URL construction: " + text), case_(c), text_(std::move(text)) {}
    Case case_;
    std::string text_;
};

// Base address: the assigned one, else $REGISTRY_URL, else $MODEL_REGISTRY_URL, else the public hub.
// Read afresh at every call.
std::string baseURL();
// Stores the custom base address; it cannot be made absent again.
void setBaseURL(std::string url);

inline constexpr std::string_view defaultBaseURL = "https://huggingface.co";

// Address builders. The texts are joined exactly as given and the result must parse as an address,
// else Error::invalidURL is thrown with the composed text.
std::string resolveModel(std::string_view repo, std::string_view path, std::string_view revision);
std::string apiModels(std::string_view repo, std::string_view path);
std::string apiDatasets(std::string_view dataset, std::string_view path);
std::string resolveDataset(std::string_view dataset, std::string_view path, std::string_view revision);
// Plain text, not checked as an address, without a trailing "/".
std::string resolveDatasetBase(std::string_view dataset, std::string_view revision);

using OverrideMap = std::map<std::string, std::string>;

// Overrides keyed by repository identifier; a key matches the identifier itself and anything below it
// ("org/model" matches "org/model/ANE", not "org/model-x"), the longest key first.
OverrideMap repoOverrides();
void setRepoOverrides(OverrideMap overrides);
OverrideMap revisionOverrides();
void setRevisionOverrides(OverrideMap overrides);

std::string mapRepoPath(std::string_view repo);
std::string mapRevision(std::string_view repo, std::string_view defaultRevision);

// Proxy settings for hub sessions, under the platform's key names.
inline constexpr std::string_view kCFNetworkProxiesHTTPSEnable = "HTTPSEnable";
inline constexpr std::string_view kCFNetworkProxiesHTTPSProxy = "HTTPSProxy";
inline constexpr std::string_view kCFNetworkProxiesHTTPSPort = "HTTPSPort";
inline constexpr std::string_view kCFNetworkProxiesHTTPEnable = "HTTPEnable";
inline constexpr std::string_view kCFNetworkProxiesHTTPProxy = "HTTPProxy";
inline constexpr std::string_view kCFNetworkProxiesHTTPPort = "HTTPPort";

using ProxyValue = std::variant<bool, int, std::string>;
using ProxySettings = std::map<std::string, ProxyValue, std::less<>>;

// From https_proxy and http_proxy, each for its own scheme; absent when neither gives settings.
std::optional<ProxySettings> configureProxySettings();

} // namespace DuzezorEduzu::ModelRegistry
