#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace DuzezorEduzu {

// One file of a hub repository as the listing gives it.
struct RemoteFile {
    // The checksum a downloaded file must match.
    struct ContentID {
        enum class Kind { lfsSHA256, gitBlobSHA1 };
        Kind kind;
        std::string value;

        static ContentID lfsSHA256(std::string hex) { return {Kind::lfsSHA256, std::move(hex)}; }
        static ContentID gitBlobSHA1(std::string hex) { return {Kind::gitBlobSHA1, std::move(hex)}; }
        auto operator<=>(const ContentID &) const = default;
    };

    std::string path;       // inside the repository, never starting with "/"
    std::int64_t size = -1; // -1 when the hub gave no integral size
    std::optional<ContentID> contentID;

    auto operator<=>(const RemoteFile &) const = default;

    // A relative path that stays inside whatever folder it is joined to: not empty, no leading
    // "/", no "." or ".." component, no empty component, no backslash, no NUL.
    static bool isSafeRelativePath(const std::string &path);
};

} // namespace DuzezorEduzu
