#include "DuzezorEduzu/Shared/Download/HubRefusal.h"

#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"

#include <nlohmann/json.hpp>

namespace DuzezorEduzu::HubRefusal {

std::optional<std::string> hubMessage(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    for (const char *key : {"error", "message"}) {
        const auto it = json.find(key);
        if (it != json.end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
    }
    return std::nullopt;
}

std::string answer(int status, std::string_view body) {
    std::string text = "HTTP " + std::to_string(status);
    if (const auto message = hubMessage(body))
        text += " (" + *message + ")";
    return text;
}

void raise(const std::string &what, int status, std::string_view body) {
    const std::string text = "the hub answered " + answer(status, body);
    throw DownloadError::downloadFailed(
        what, std::make_exception_ptr(DomainError(DomainError::httpDomain, status, nullptr, text)));
}

} // namespace DuzezorEduzu::HubRefusal
