#include "HarkenerCore/KeptAside.h"
#include "platform/sys/SiblingName.h"

#include <string>
#include <system_error>

namespace HarkenerCore {

std::filesystem::path keepFileAside(const std::filesystem::path &file, const std::filesystem::path &base) {
    std::error_code ec;
    std::filesystem::path aside = base;
    for (int k = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)) && k <= 1000; ++k)
        aside = platform::sys::siblingPath(base, "", "-" + std::to_string(k));
    if (std::filesystem::exists(
            std::filesystem::symlink_status(aside, ec))) // never over an earlier kept file
        throw std::filesystem::filesystem_error("Cannot keep file aside", file, aside,
                                                std::make_error_code(std::errc::file_exists));
    std::filesystem::rename(file, aside, ec);
    if (ec)
        throw std::filesystem::filesystem_error("Cannot keep file aside", file, aside, ec);
    return aside;
}

} // namespace HarkenerCore
