#include "DuzezorEduzu/Shared/Download/DownloadError.h"

#include "platform/sys/NumberCheck.h"

#include <cmath>

namespace DuzezorEduzu {

DownloadError::DownloadError(Case kind, const std::string &text) : std::runtime_error(text), case_(kind) {}

std::string DownloadError::describe(const std::exception_ptr &error) {
    if (!error)
        return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    DownloadError error(Case::rateLimited, "Hugging Face rate limit encountered: " + message);
    error.statusCode_ = statusCode;
    error.message_ = std::move(message);
    return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    DownloadError error(Case::downloadFailed, "Failed to download " + path + ": " + describe(underlying));
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error(Case::modelNotFound, "Model file not found: " + path);
    error.path_ = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error(Case::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                     " (rate limit or server issue): " + snippet);
    error.path_ = std::move(path);
    error.snippet_ = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error(Case::invalidArtifact, "Downloaded artifact for " + path + " is invalid (" + reason +
                                                   "); refusing to cache it.");
    error.path_ = std::move(path);
    error.reason_ = std::move(reason);
    return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    // Whole seconds, fraction dropped; written as a number, never converted to an integer type a large
    // window would not fit.
    DownloadError error(Case::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                           platform::sys::numberText(std::trunc(window)) +
                                           "s); cancelled for retry.");
    error.path_ = std::move(path);
    error.window_ = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error(Case::networkDisabled, "DuzezorEduzu offline mode: " + operation + " blocked");
    error.operation_ = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string joined;
    for (std::size_t i = 0; i < missing.size(); ++i)
        joined += (i ? ", " : "") + missing[i];
    DownloadError error(Case::modelMissing,
                        "DuzezorEduzu offline mode: required models missing for " + repo + ": " + joined);
    error.repo_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Case::invalidResponse, "Received an invalid response from Hugging Face.");
}

} // namespace DuzezorEduzu
