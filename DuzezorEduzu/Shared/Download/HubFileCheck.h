#pragma once
#include <cstdint>
#include <exception>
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

    // A body received: a check of files reads it from a temporary file of its own under `name` (so the
    // reader's errors name the file), removed after.
    void checkBody(std::span<const std::uint8_t> body, const std::string &name = "received") const;
    void checkBody(std::string_view body, const std::string &name = "received") const;
    // A file in place (a cached copy, or a body staged beside its destination).
    void checkFile(const std::filesystem::path &file) const;
    // checkBody, a refusal thrown as UnusableBody naming the file and where it came from.
    void checkReceived(const std::string &description, const std::string &url,
                       std::span<const std::uint8_t> body) const;
    // checkReceived, then the body placed at `destination` (as writeCachedFile places it) by the one
    // write the check needed: a check of files reads the copy staged under the destination's name,
    // which is then moved into place. A refused body leaves the destination as it was.
    void storeReceived(const std::string &description, const std::string &url,
                       std::span<const std::uint8_t> body, const std::filesystem::path &destination) const;

private:
    HubFileCheck(OfFile ofFile, OfBytes ofBytes);
    OfFile ofFile_;
    OfBytes ofBytes_;
};

// A body received with a success status that the file's reader refuses; names the file, the address and
// the reader's reason. It carries the reader's own failure, so a family can give its caller that error
// as the reader raised it.
class UnusableBody : public std::runtime_error {
public:
    UnusableBody(const std::string &description, const std::string &url, std::exception_ptr refusal);
    const std::string &reason() const { return reason_; }
    // The check's failure, as thrown.
    [[noreturn]] void rethrowRefusal() const { std::rethrow_exception(refusal_); }

private:
    std::string reason_;
    std::exception_ptr refusal_;
};

} // namespace DuzezorEduzu
