#pragma once
// Written clock times to words: '5:30 pm' gives 'five thirty PM', '5:00' 'five o'clock', '1:01:01' 'one
// hour one minute and one second'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::time {

std::optional<std::string> parse(std::string_view span);

// 'five o'clock' (with the flag), 'five oh five', 'seventeen thirty'.
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool sayOclock);
// Trimmed, non-empty, all ASCII digits, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

} // namespace lexaro::tn::en::time
