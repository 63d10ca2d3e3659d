#pragma once
#include "platform/coreml/mil/DataType.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::coreml::mil {

// A weight file ("blob storage v2") mapped read-only. Every access is validated against the file
// size, so a damaged file gives an MLModelError naming the file and offset, never a bad read.
class BlobFile {
public:
    explicit BlobFile(const std::filesystem::path &path);
    ~BlobFile();
    BlobFile(const BlobFile &) = delete;
    BlobFile &operator=(const BlobFile &) = delete;

    struct View {
        const uint8_t *data = nullptr;
        std::size_t bytes = 0;
    };

    // The data of the blob whose metadata record sits at `recordOffset`, checked against the
    // declared element type and element count.
    View read(uint64_t recordOffset, DataType declaredType, uint64_t elementCount) const;

    const std::filesystem::path &path() const { return path_; }
    std::size_t size() const { return size_; }

private:
    std::filesystem::path path_;
    const uint8_t *base_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform::coreml::mil
