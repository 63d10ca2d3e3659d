#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace DuzezorEduzu {

// A regular file mapped read-only for one pass over its bytes (hashing large model files without
// copying them). Move-only; the mapping ends with the object.
class MappedFile {
public:
    // None when the file is missing, not a regular file, or cannot be opened or mapped.
    static std::optional<MappedFile> open(const std::filesystem::path &path);

    MappedFile(MappedFile &&other) noexcept;
    MappedFile &operator=(MappedFile &&other) noexcept;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {address_, size_}; }

private:
    MappedFile(const std::uint8_t *address, std::size_t size) : address_(address), size_(size) {}

    const std::uint8_t *address_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace DuzezorEduzu
