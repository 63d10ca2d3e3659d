#include "platform/coreml/mil/BlobFile.h"

#include "platform/coreml/MLModelError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::coreml::mil {

namespace {

constexpr uint32_t kSentinel = 0xDEADBEEFu;

template <typename T> T readLE(const uint8_t *p) {
    T value;
    std::memcpy(&value, p, sizeof(T)); // little-endian host
    return value;
}

} // namespace

BlobFile::BlobFile(const std::filesystem::path &path) : path_(path) {
    auto fail = [&](const std::string &what) {
        throw MLModelError(MLModelError::Code::io, "weight file " + path_.string() + ": " + what);
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("not a regular file");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ < 64) {
        ::close(fd);
        fail("truncated header (" + std::to_string(size_) + " bytes)");
    }
    void *mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        fail(std::string("cannot map: ") + std::strerror(errno));
    base_ = static_cast<const uint8_t *>(mapped);
    const uint32_t version = readLE<uint32_t>(base_ + 4);
    if (version != 2) {
        ::munmap(const_cast<uint8_t *>(base_), size_);
        base_ = nullptr;
        fail("unsupported storage version " + std::to_string(version) + " (expected 2)");
    }
}

BlobFile::~BlobFile() {
    if (base_)
        ::munmap(const_cast<uint8_t *>(base_), size_);
}

BlobFile::View BlobFile::read(uint64_t recordOffset, DataType declaredType, uint64_t elementCount) const {
    auto fail = [&](const std::string &what) {
        throw MLModelError(MLModelError::Code::io, "weight file " + path_.string() + ", blob at offset " +
                                                       std::to_string(recordOffset) + ": " + what);
    };
    if (recordOffset % 64 != 0)
        fail("offset is not 64-byte aligned");
    if (recordOffset > size_ || size_ - recordOffset < 64)
        fail("metadata record past the end of the file");
    const uint8_t *record = base_ + recordOffset;
    const uint32_t sentinel = readLE<uint32_t>(record);
    if (sentinel != kSentinel)
        fail("bad sentinel");
    const uint32_t code = readLE<uint32_t>(record + 4);
    const uint64_t sizeInBytes = readLE<uint64_t>(record + 8);
    const uint64_t dataOffset = readLE<uint64_t>(record + 16);
    const uint64_t paddingBits = readLE<uint64_t>(record + 24);
    auto stored = dataTypeFromBlobCode(code);
    if (!stored)
        fail("unknown data type code " + std::to_string(code));
    if (*stored != declaredType) {
        fail("stored type " + dataTypeName(*stored) + " differs from declared " + dataTypeName(declaredType));
    }
    if (dataOffset < recordOffset + 64)
        fail("data offset before the end of its record");
    if (dataOffset > size_ || sizeInBytes > size_ - dataOffset)
        fail("data runs past the end of the file");
    const int bits = bitWidth(declaredType);
    if (elementCount > (UINT64_MAX - 7) / static_cast<uint64_t>(bits))
        fail("element count overflows");
    if (isSubByte(declaredType)) {
        if (paddingBits >= 8)
            fail("padding of " + std::to_string(paddingBits) + " bits");
        if (sizeInBytes * 8 - paddingBits != elementCount * static_cast<uint64_t>(bits)) {
            fail("size " + std::to_string(sizeInBytes) + " bytes does not hold " +
                 std::to_string(elementCount) + " elements");
        }
    } else if (sizeInBytes != elementCount * static_cast<uint64_t>(bits / 8)) {
        fail("size " + std::to_string(sizeInBytes) + " bytes does not hold " + std::to_string(elementCount) +
             " elements of " + dataTypeName(declaredType));
    }
    return View{base_ + dataOffset, static_cast<std::size_t>(sizeInBytes)};
}

} // namespace platform::coreml::mil
