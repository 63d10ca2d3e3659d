#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace DuzezorEduzu {

// A whole file's bytes, read-only: memory-mapped where the system allows it, read into memory
// otherwise. Copies share one mapping, which is released when the last copy goes.
class MappedFile {
public:
    MappedFile() = default;
    // Throws std::filesystem::filesystem_error naming the file when it cannot be opened or read, or is
    // not a regular file.
    static MappedFile open(const std::filesystem::path &path);
    // Bytes already in memory (tests, fuzzing, callers that built the data themselves).
    static MappedFile fromBytes(std::string bytes);

    const uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const uint8_t> bytes() const { return {data(), size()}; }

private:
    struct Storage;
    explicit MappedFile(std::shared_ptr<const Storage> storage);

    std::shared_ptr<const Storage> storage_; // keeps the mapping or the bytes alive
    const uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace DuzezorEduzu
