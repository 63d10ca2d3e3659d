#pragma once
// Scratch files for the speech-data targets whose readers take paths: one folder per process (named by
// the pid, so parallel fuzzing jobs never share a file), removed when the process ends.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tts_fuzz {

class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view target)
        : path_(std::filesystem::temp_directory_path() /
                ("harkener-" + std::string(target) + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // Writes the bytes under the folder (creating subfolders) and gives the file's path.
    std::filesystem::path write(const std::filesystem::path &relative, std::string_view bytes) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    void remove(const std::filesystem::path &relative) const {
        std::error_code ignored;
        std::filesystem::remove(path_ / relative, ignored);
    }

private:
    std::filesystem::path path_;
};

// The input as text, cut to a size that keeps one run well under a few milliseconds.
inline std::string_view inputText(const uint8_t *data, std::size_t size, std::size_t limit = 64 * 1024) {
    return {reinterpret_cast<const char *>(data), size < limit ? size : limit};
}

// The text cut at NUL bytes into at most `count` parts (the last keeps any further NULs); missing parts
// are empty. Text formats never hold a NUL, so the cut leaves every part free to be any file.
inline std::vector<std::string_view> nulSeparated(std::string_view text, std::size_t count) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        const auto nul = text.find('\0');
        if (nul == std::string_view::npos)
            break;
        parts.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    parts.push_back(text);
    parts.resize(count);
    return parts;
}

// Whether a JSON exception comes from parsing the text: a syntax error, or a number too large for any
// type (out_of_range 406, which the parser raises while reading). Readers pass these on unchanged; any
// other JSON exception escaping a reader is a finding.
inline bool fromJsonParser(const nlohmann::json::exception &error) {
    return dynamic_cast<const nlohmann::json::parse_error *>(&error) != nullptr ||
           (dynamic_cast<const nlohmann::json::out_of_range *>(&error) != nullptr && error.id == 406);
}

} // namespace tts_fuzz
