#include "DuzezorEduzu/Shared/Download/DomainError.h"

namespace DuzezorEduzu {

DomainError::DomainError(std::string domain, int code, std::exception_ptr underlying)
    : std::runtime_error("The operation couldn't be completed. (" + domain + " error " +
                         std::to_string(code) + ".)"),
      domain_(std::move(domain)), code_(code), underlying_(std::move(underlying)) {}

DomainError::DomainError(std::string domain, int code, std::exception_ptr underlying,
                         const std::string &description)
    : std::runtime_error(description), domain_(std::move(domain)), code_(code),
      underlying_(std::move(underlying)) {}

} // namespace DuzezorEduzu
