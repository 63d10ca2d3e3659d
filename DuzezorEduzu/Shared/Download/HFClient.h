#pragma once
#include "DuzezorEduzu/Shared/Download/URLSession.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpResponse.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// Small stateless helpers for talking to the model hub.
class HFClient {
public:
    // The shared session, made once from the registry's proxy settings.
    static const URLSession &session();
    // What session() is built from: the registry's proxy settings as they are now.
    static URLSessionConfiguration makeSessionConfiguration();

    // While on, every hub operation fails with DownloadError::networkDisabled.
    static bool offlineMode();
    static void setOfflineMode(bool on);

    // HF_TOKEN, then HUGGING_FACE_HUB_TOKEN, then HUGGINGFACEHUB_API_TOKEN: the first one set,
    // even when empty.
    static std::optional<std::string> huggingFaceToken();
    // Adds "Authorization: Bearer <token>" when a token is set and the request goes to the hub's own
    // origin (the registry's base address): the token never travels to another host.
    static void authorize(platform::net::HttpRequest &request);

    // The "next" target of the "Link" header, resolved against the response's URL.
    static std::optional<std::string> nextPageURL(const platform::net::HttpResponseHead &response);
    static bool looksLikeHTML(std::string_view bytes);
    // Throws DownloadError::htmlErrorResponse when the body is markup rather than JSON.
    static void validateJSONResponse(std::string_view bytes, const std::string &path);
    // Seconds the server asks us to wait ("Retry-After": seconds or an HTTP date), never negative.
    static std::optional<double>
    retryAfter(const platform::net::HttpResponseHead &response,
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // The first `count` user-visible characters of UTF-8 text.
    static std::string prefixCharacters(std::string_view text, std::size_t count);
};

} // namespace DuzezorEduzu
