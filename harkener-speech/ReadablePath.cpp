#include "harkener-speech/ReadablePath.h"

#include <system_error>

namespace harkener {

namespace {

bool existsAndIsNoRegularFile(const std::filesystem::path &path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

} // namespace

std::optional<std::string> readRefusal(const std::filesystem::path &path) {
    if (!existsAndIsNoRegularFile(path))
        return std::nullopt;
    return "cannot read " + path.string() + ": not a regular file";
}

std::optional<std::string> writeRefusal(const std::filesystem::path &path) {
    if (!existsAndIsNoRegularFile(path))
        return std::nullopt;
    return "cannot write " + path.string() + ": not a regular file";
}

} // namespace harkener
