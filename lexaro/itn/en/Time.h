#pragma once
// Spoken times to clock times: 'half past five' gives '05:30', 'five thirty pm' '05:30 p.m.', 'five
// thirty E S T' '05:30 EST'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::itn::en::time {

std::optional<std::string> parse(std::string_view span);

// Two-digit hour and minute at least, then the marker and the zone when present ('05:30 p.m. est').
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view marker,
                        std::string_view zone);

} // namespace lexaro::itn::en::time
