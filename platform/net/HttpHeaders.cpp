#include "platform/net/HttpHeaders.h"

#include <algorithm>

namespace platform::net {

bool HttpHeaders::sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
    for (const auto &[key, val] : fields_)
        if (sameName(key, name))
            return val;
    return std::nullopt;
}

void HttpHeaders::set(std::string_view name, std::string value) {
    remove(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field &field) { return sameName(field.first, name); });
}

} // namespace platform::net
