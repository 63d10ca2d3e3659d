#pragma once
// A data folder of the fuzzing process's own (its pid in the name, removed at exit), emptied before
// each input, where the store targets put the bytes under the file name the service reads.
#include "FuzzScratchFolder.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace storefuzz {

inline std::string_view capped(const uint8_t *data, std::size_t size) {
    return harkener_fuzz::inputText(data, size);
}

class Folder {
public:
    static Folder &get() {
        static Folder folder;
        return folder;
    }

    const std::filesystem::path &path() const { return scratch_.path(); }
    void clear() const { scratch_.clear(); }
    std::filesystem::path write(const std::string &name, std::string_view bytes) const {
        return scratch_.write(name, bytes);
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
    Folder() = default;
    harkener_fuzz::ScratchFolder scratch_{"harkener-store-fuzz"};
};

// A fixed "now", so a file kept aside gets the same name in every run.
inline std::chrono::system_clock::time_point fixedNow() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); // 2026-01-01
}

} // namespace storefuzz
