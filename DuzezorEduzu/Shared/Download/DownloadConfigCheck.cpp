#include "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"

#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "platform/sys/NumberCheck.h"

#include <cmath>
#include <exception>

namespace DuzezorEduzu {

void checkDownloadConfig(const DownloadConfig &config, const std::string &path) {
    const platform::sys::NumberCheck check("DownloadConfig", [&](const std::string &message) {
        throw DownloadError::downloadFailed(path,
                                            std::make_exception_ptr(platform::sys::NumberError(message)));
    });
    check.durationOrForever(config.timeout, "timeout");
    check.durationOrForever(config.listingTimeout, "listingTimeout");
    checkStallWindow(config.stallWindow, check);
}

void checkStallWindow(double stallWindow, const platform::sys::NumberCheck &check) {
    if (std::isnan(stallWindow))
        check.refuse("stallWindow", "nan", "a number of seconds (0 or less: no watchdog)");
}

} // namespace DuzezorEduzu
