#include "platform/coreml/mil/BlobFile.h"

#include "platform/coreml/MLModelError.h"
#include "platform/sys/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        throw MLModelError(MLModelError::Code::io, "weight file " + path_.string() + ": " + what);
    };
    try {
        fd_ = platform::sys::openRegularFile(path);
    } catch (const std::filesystem::filesystem_error &error) {
        fail("cannot open: " + error.code().message());
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        fail(std::string("cannot open: ") + std::strerror(errno));
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ < 64)
        fail("truncated header (" + std::to_string(size_) + " bytes)");
    uint8_t header[64];
    try {
        readAt(0, sizeof header, header);
    } catch (const MLModelError &) {
        fail("cannot read the header");
    }
    const uint32_t version = readLE<uint32_t>(header + 4);
    if (version != 2)
        fail("unsupported storage version " + std::to_string(version) + " (expected 2)");
}

BlobFile::~BlobFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void BlobFile::readAt(uint64_t offset, std::size_t bytes, void *out) const {
    auto *dst = static_cast<uint8_t *>(out);
    while (bytes > 0) {
        const ssize_t got = ::pread(fd_, dst, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // The file shrank or failed since it was opened.
            throw MLModelError(MLModelError::Code::io,
                               "weight file " + path_.string() + ": cannot read at offset " +
                                   std::to_string(offset) +
                                   (got < 0 ? std::string(": ") + std::strerror(errno) : " (file shrank)"));
        }
        dst += got;
        offset += static_cast<uint64_t>(got);
        bytes -= static_cast<std::size_t>(got);
    }
}

BlobFile::Extent BlobFile::locate(uint64_t recordOffset, DataType declaredType, uint64_t elementCount) const {
    auto fail = [&](const std::string &what) {
        throw MLModelError(MLModelError::Code::io, "weight file " + path_.string() + ", blob at offset " +
                                                       std::to_string(recordOffset) + ": " + what);
    };
    if (recordOffset % 64 != 0)
        fail("offset is not 64-byte aligned");
    if (recordOffset > size_ || size_ - recordOffset < 64)
        fail("metadata record past the end of the file");
    uint8_t record[64];
    readAt(recordOffset, sizeof record, record);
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
    return Extent{dataOffset, static_cast<std::size_t>(sizeInBytes)};
}

void BlobFile::copy(const Extent &extent, std::size_t from, std::size_t bytes, void *out) const {
    if (from > extent.bytes || bytes > extent.bytes - from) {
        throw MLModelError(MLModelError::Code::io, "weight file " + path_.string() +
                                                       ": read past the blob at offset " +
                                                       std::to_string(extent.offset));
    }
    readAt(extent.offset + from, bytes, out);
}

BlobFile::View BlobFile::read(uint64_t recordOffset, DataType declaredType, uint64_t elementCount) const {
    const Extent extent = locate(recordOffset, declaredType, elementCount);
    View view;
    view.storage.resize(extent.bytes);
    copy(extent, 0, extent.bytes, view.storage.data());
    view.data = view.storage.data();
    view.bytes = extent.bytes;
    return view;
}

} // namespace platform::coreml::mil
