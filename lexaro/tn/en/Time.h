#pragma once
// Written times: not built yet, so it answers no match for every span.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::time {

inline std::optional<std::string> parse(std::string_view) {
    return std::nullopt;
}

} // namespace lexaro::tn::en::time
