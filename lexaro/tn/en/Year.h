#pragma once
// Years as spoken English: 1995 'nineteen ninety five', 2005 'two thousand five', 1905 'nineteen oh five'.
#include <cstdint>
#include <string>

namespace lexaro::tn::en {

// Never fails: every year has a reading ('zero' for 0).
std::string verbalize_year(std::uint32_t year);

} // namespace lexaro::tn::en
