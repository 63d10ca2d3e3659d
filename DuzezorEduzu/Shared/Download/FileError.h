#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

// A file-system failure of the model cache in the platform's Cocoa form: a code (4: no such file,
// 259: corrupt file, 260: read of a missing file, 512: write failure), the file's path and a readable
// description, which is the error's text.
class FileError : public std::runtime_error {
public:
    enum class Code : int {
        noSuchFile = 4,
        fileReadCorruptFile = 259,
        fileReadNoSuchFile = 260,
        fileWriteUnknown = 512,
    };

    FileError(Code code, std::filesystem::path filePath, const std::string &description)
        : std::runtime_error(description), code_(code), filePath_(std::move(filePath)) {}

    Code code() const noexcept { return code_; }
    int rawCode() const noexcept { return static_cast<int>(code_); }
    const std::filesystem::path &filePath() const noexcept { return filePath_; }

    static constexpr const char *domain = "NSCocoaErrorDomain";

private:
    Code code_;
    std::filesystem::path filePath_;
};

} // namespace DuzezorEduzu
