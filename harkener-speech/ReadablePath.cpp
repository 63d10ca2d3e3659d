#include "harkener-speech/ReadablePath.h"

#include <system_error>

namespace harkener {

std::optional<std::string> readRefusal(const std::filesystem::path &path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return std::nullopt;
    return "cannot read " + path.string() + ": not a regular file";
}

} // namespace harkener
