#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"

#include <string>

namespace DuzezorEduzu {

// Refuses a record whose times have no meaning (NaN, negative) as a download failure of `path` naming
// the field, before anything is fetched or a damaged-looking cache is cleared for it. An infinite
// time-out or window stays what the transport makes of it: none.
void checkDownloadConfig(const DownloadConfig &config, const std::string &path);

} // namespace DuzezorEduzu
