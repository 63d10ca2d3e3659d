#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// A generic error with a domain, a numeric code and an optional wrapped error: the form in which
// an HTTP status travels inside DownloadError::downloadFailed (domain "HTTP", code = status), and
// the chain that cancellation checks walk.
class DomainError : public std::runtime_error {
public:
    DomainError(std::string domain, int code, std::exception_ptr underlying = nullptr);
    // With a description of its own, for an error that says where it happened.
    DomainError(std::string domain, int code, std::exception_ptr underlying, const std::string &description);

    const std::string &domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const std::exception_ptr &underlying() const noexcept { return underlying_; }

    static constexpr const char *httpDomain = "HTTP";
    static constexpr const char *urlDomain = "NSURLErrorDomain";
    static constexpr const char *cocoaDomain = "NSCocoaErrorDomain";

private:
    std::string domain_;
    int code_;
    std::exception_ptr underlying_;
};

} // namespace DuzezorEduzu
