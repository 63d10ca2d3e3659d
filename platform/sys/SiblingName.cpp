#include "platform/sys/SiblingName.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace platform::sys {

namespace {

// FNV-1a: stable across runs and builds, which a name looked up again later needs.
std::string nameDigest(const std::string &name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

std::string siblingName(std::string_view prefix, const std::string &name, std::string_view suffix) {
    const std::size_t fixed = prefix.size() + suffix.size();
    if (fixed + name.size() <= maxFileNameBytes)
        return std::string(prefix) + name + std::string(suffix);
    const std::string digest = "~" + nameDigest(name);
    std::size_t keep = maxFileNameBytes > fixed + digest.size() ? maxFileNameBytes - fixed - digest.size() : 0;
    keep = std::min(keep, name.size());
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(prefix) + name.substr(0, keep) + digest + std::string(suffix);
}

std::filesystem::path siblingPath(const std::filesystem::path &file, std::string_view prefix,
                                  std::string_view suffix) {
    return file.parent_path() / siblingName(prefix, file.filename().string(), suffix);
}

} // namespace platform::sys
