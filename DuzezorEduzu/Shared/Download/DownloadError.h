#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The one error of the hub client and the downloaders. Each case has a fixed message.
class DownloadError : public std::runtime_error {
public:
    enum class Case {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Case kind() const noexcept { return case_; }

    // Payloads; only those of the error's case are meaningful.
    int statusCode() const noexcept { return statusCode_; }
    const std::string &message() const noexcept { return message_; }
    const std::string &path() const noexcept { return path_; }
    const std::string &snippet() const noexcept { return snippet_; }
    const std::string &reason() const noexcept { return reason_; }
    double window() const noexcept { return window_; }
    const std::string &operation() const noexcept { return operation_; }
    const std::string &repo() const noexcept { return repo_; }
    const std::vector<std::string> &missing() const noexcept { return missing_; }
    const std::exception_ptr &underlying() const noexcept { return underlying_; }

    // The description of any error: what() of a standard exception, a generic text otherwise.
    static std::string describe(const std::exception_ptr &error);

private:
    DownloadError(Case kind, const std::string &text);

    Case case_;
    int statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::string snippet_;
    std::string reason_;
    double window_ = 0;
    std::string operation_;
    std::string repo_;
    std::vector<std::string> missing_;
    std::exception_ptr underlying_;
};

} // namespace DuzezorEduzu
