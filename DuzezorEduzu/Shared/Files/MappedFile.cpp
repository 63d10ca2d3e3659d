#include "DuzezorEduzu/Shared/Files/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace DuzezorEduzu {

std::optional<MappedFile> MappedFile::open(const std::filesystem::path &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) { // nothing to map
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    void *address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd); // the mapping keeps the file
    if (address == MAP_FAILED)
        return std::nullopt;
    ::madvise(address, size, MADV_SEQUENTIAL);
    return MappedFile(static_cast<const std::uint8_t *>(address), size);
}

MappedFile::MappedFile(MappedFile &&other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile &MappedFile::operator=(MappedFile &&other) noexcept {
    if (this != &other) {
        if (address_)
            ::munmap(const_cast<std::uint8_t *>(address_), size_);
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (address_)
        ::munmap(const_cast<std::uint8_t *>(address_), size_);
}

} // namespace DuzezorEduzu
