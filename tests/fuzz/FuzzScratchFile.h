// A file of this process for readers that take a path: named by the pid so parallel fuzzers never
// share one, rewritten for every input and removed when the process ends.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace harkener_fuzz {

class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view stem)
        : path_(std::filesystem::temp_directory_path() / (std::string(stem) + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }

    // Writes the bytes under the name and gives the file's path.
    std::filesystem::path write(const std::string &name, std::string_view bytes) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    std::filesystem::path path_;
};

inline std::string_view bytesAsText(const uint8_t *data, std::size_t size, std::size_t cap) {
    return {reinterpret_cast<const char *>(data), size < cap ? size : cap};
}

} // namespace harkener_fuzz
