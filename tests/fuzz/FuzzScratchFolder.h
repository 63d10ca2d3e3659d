// A folder of this fuzzing process for readers that take paths: named by the pid so parallel fuzzers
// never share a file, and removed when the process ends.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace harkener_fuzz {

class ScratchFolder {
public:
    // Under $TMPDIR (or /tmp); whatever an earlier process of the same pid left is removed first.
    explicit ScratchFolder(std::string_view stem)
        : path_(std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // Writes the bytes under the folder (making subfolders) and gives the file's path. A file that
    // cannot be written is the target's failure, not the reader's: it stops the run.
    std::filesystem::path write(const std::filesystem::path &relative, std::string_view bytes) const {
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            std::abort();
        return file;
    }

    void remove(const std::filesystem::path &relative) const {
        std::error_code ignored;
        std::filesystem::remove_all(path_ / relative, ignored);
    }

    // Everything the previous input left goes.
    void clear() const {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(path_, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

private:
    std::filesystem::path path_;
};

// The input as text, cut where larger inputs teach nothing new and only slow every run.
inline std::string_view inputText(const uint8_t *data, std::size_t size, std::size_t limit = 64 * 1024) {
    return {reinterpret_cast<const char *>(data), size < limit ? size : limit};
}

} // namespace harkener_fuzz
