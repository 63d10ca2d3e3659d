#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"

#include <string>

namespace platform::sys {
class NumberCheck;
}

namespace DuzezorEduzu {

// Refuses a record whose times have no meaning (NaN, negative) as a download failure of `path` naming
// the field, before anything is fetched or a damaged-looking cache is cleared for it. An infinite
// time-out or window stays what the transport makes of it: none.
void checkDownloadConfig(const DownloadConfig &config, const std::string &path);

// Refuses the stall window's one value without meaning, NaN, through `check` (0 or less turns the
// watchdog off; +inf never ends).
void checkStallWindow(double stallWindow, const platform::sys::NumberCheck &check);

} // namespace DuzezorEduzu
