#pragma once
// A data folder of the fuzzing process's own (its pid in the name, removed at exit), emptied before
// each input, where the store targets put the bytes under the file name the service reads.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace storefuzz {

// Larger files teach nothing new and only slow every run.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;

inline std::string_view capped(const uint8_t *data, std::size_t size) {
    return {reinterpret_cast<const char *>(data), std::min(size, kMaxFileBytes)};
}

class Folder {
public:
    static Folder &get() {
        static Folder *const folder = new Folder; // never destroyed: the exit handler below still uses it
        return *folder;
    }

    const std::filesystem::path &path() const { return path_; }

    // Everything the previous input left goes.
    void clear() const {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(path_, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

    std::filesystem::path write(const std::string &name, std::string_view bytes) const {
        const std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            std::abort(); // the target could not set up its input: not a finding of the reader
        return file;
    }

    static std::optional<std::string> read(const std::filesystem::path &file) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Whether some file of `dir` (the original or one kept aside next to it) holds exactly `bytes`.
    static bool heldWhole(const std::filesystem::path &dir, std::string_view bytes) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.is_regular_file())
                if (const auto text = read(entry.path()); text && *text == bytes)
                    return true;
        return false;
    }

private:
    Folder() {
        const char *tmp = std::getenv("TMPDIR");
        path_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                ("harkener-store-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        std::atexit([] { std::filesystem::remove_all(Folder::get().path_); });
    }
    std::filesystem::path path_;
};

// A fixed "now", so a file kept aside gets the same name in every run.
inline std::chrono::system_clock::time_point fixedNow() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); // 2026-01-01
}

} // namespace storefuzz
