#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// Says whether a file fetched from the hub, or the cached copy of one, can be used: the checks of the
// family's own reader (its parse, its sizes), throwing what is wrong. There is no empty check: every
// fetch names the one its reader makes, so no file reaches the cache unchecked and no damaged copy is
// trusted. A reader of files checks a stored file; a reader of bytes checks the bytes.
class HubFileCheck {
public:
    using OfFile = std::function<void(const std::filesystem::path &file)>;
    using OfBytes = std::function<void(std::string_view bytes)>;

    // Throw std::invalid_argument for an empty function.
    static HubFileCheck ofFile(OfFile check);
    static HubFileCheck ofBytes(OfBytes check);

    // A body received: a check of files reads it from a temporary file of its own, removed after.
    void checkBody(std::span<const std::uint8_t> body) const;
    void checkBody(std::string_view body) const;
    // A file in place (a cached copy, or a body staged beside its destination).
    void checkFile(const std::filesystem::path &file) const;
    // checkBody, a refusal thrown as UnusableBody naming the file and where it came from.
    void checkReceived(const std::string &description, const std::string &url,
                       std::span<const std::uint8_t> body) const;

private:
    HubFileCheck(OfFile ofFile, OfBytes ofBytes);
    OfFile ofFile_;
    OfBytes ofBytes_;
};

// A body received with a success status that the file's reader refuses; names the file, the address and
// the reader's reason.
class UnusableBody : public std::runtime_error {
public:
    UnusableBody(const std::string &description, const std::string &url, std::string reason);
    const std::string &reason() const { return reason_; }

private:
    std::string reason_;
};

} // namespace DuzezorEduzu
