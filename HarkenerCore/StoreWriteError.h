#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace HarkenerCore {

// A change the user asked for that could not be saved in its store file. The message names the
// file and the reason: "cannot write <file>: <reason>".
class StoreWriteError : public std::runtime_error {
public:
    StoreWriteError(const std::string &file, const std::string &reason)
        : std::runtime_error("cannot write " + file + ": " + reason), reason_(reason) {}
    const std::string &reason() const { return reason_; }

private:
    std::string reason_;
};

// Writes a store file whole and atomically (missing parent folders are made), as the lenient
// writers do, but throws StoreWriteError with the file system's reason when it cannot. Without
// `flushToDisk` only the replacement is atomic; the bytes reach the disk later.
void saveStoreFile(const std::filesystem::path &path, std::string_view contents, bool flushToDisk = true);

} // namespace HarkenerCore
