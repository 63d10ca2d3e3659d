#pragma once
#include "platform/coreml/mil/DataType.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::coreml::mil {

// A weight file ("blob storage v2") read with positioned reads: nothing of it stays in memory
// beyond what a caller copies out, and a file shrunk underneath gives an error, not a fault.
// Every access is validated against the file size, so a damaged file gives an MLModelError naming
// the file and offset, never a bad read.
class BlobFile {
public:
    explicit BlobFile(const std::filesystem::path &path);
    ~BlobFile();
    BlobFile(const BlobFile &) = delete;
    BlobFile &operator=(const BlobFile &) = delete;

    // Where a blob's data sits in the file.
    struct Extent {
        uint64_t offset = 0;
        std::size_t bytes = 0;
    };

    // The data extent of the blob whose metadata record sits at `recordOffset`, checked against the
    // declared element type and element count.
    Extent locate(uint64_t recordOffset, DataType declaredType, uint64_t elementCount) const;

    // Copies `bytes` bytes starting `from` bytes into `extent` to `out`.
    void copy(const Extent &extent, std::size_t from, std::size_t bytes, void *out) const;

    // The whole blob copied out (for small blobs and tests).
    struct View {
        std::vector<uint8_t> storage;
        const uint8_t *data = nullptr;
        std::size_t bytes = 0;
    };
    View read(uint64_t recordOffset, DataType declaredType, uint64_t elementCount) const;

    const std::filesystem::path &path() const { return path_; }
    std::size_t size() const { return size_; }

private:
    void readAt(uint64_t offset, std::size_t bytes, void *out) const;

    std::filesystem::path path_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

} // namespace platform::coreml::mil
