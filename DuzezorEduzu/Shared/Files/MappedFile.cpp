#include "DuzezorEduzu/Shared/Files/MappedFile.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "platform/sys/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

struct MappedFile::Storage {
    const uint8_t *bytes = nullptr;
    std::size_t length = 0;
    bool mapped = false;
    std::string owned; // the plain-read fallback keeps its bytes here

    Storage() = default;
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;
    ~Storage() {
        if (mapped)
            ::munmap(const_cast<uint8_t *>(bytes), length);
    }
};

namespace {

[[noreturn]] void throwMappedFileError(const std::filesystem::path &path, const char *what, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

} // namespace

MappedFile::MappedFile(std::shared_ptr<const Storage> storage)
    : storage_(std::move(storage)), data_(storage_->bytes), size_(storage_->length) {}

MappedFile MappedFile::open(const std::filesystem::path &path) {
    const int fd = platform::sys::openRegularFile(path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throwMappedFileError(path, "Cannot read the size of file", error);
    }
    auto storage = std::make_shared<Storage>();
    if (info.st_size > 0) {
        void *address =
            ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (address != MAP_FAILED) {
            storage->bytes = static_cast<const uint8_t *>(address);
            storage->length = static_cast<std::size_t>(info.st_size);
            storage->mapped = true;
        }
    }
    ::close(fd); // a mapping keeps its own reference to the file
    if (!storage->mapped && info.st_size != 0)
        return fromBytes(readFileContents(path)); // not mappable (a special file system)
    return MappedFile(std::move(storage));
}

MappedFile MappedFile::fromBytes(std::string bytes) {
    auto storage = std::make_shared<Storage>();
    storage->owned = std::move(bytes);
    storage->bytes = reinterpret_cast<const uint8_t *>(storage->owned.data());
    storage->length = storage->owned.size();
    return MappedFile(std::move(storage));
}

} // namespace DuzezorEduzu
