#pragma once
// Written serial codes: not built yet, so it answers no match for every span.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::serial {

inline std::optional<std::string> parse(std::string_view) {
    return std::nullopt;
}

} // namespace lexaro::tn::en::serial
