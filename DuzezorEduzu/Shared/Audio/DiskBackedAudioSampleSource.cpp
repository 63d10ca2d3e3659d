#include "DuzezorEduzu/Shared/Audio/DiskBackedAudioSampleSource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

struct DiskBackedAudioSampleSource::Mapping {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    ~Mapping() {
        if (bytes)
            munmap(const_cast<uint8_t *>(bytes), length);
    }
};

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const Mapping> mapping,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mapping)), fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<int64_t>(mappedData_->length / floatStride)) {}

DiskBackedAudioSampleSource DiskBackedAudioSampleSource::map(const std::filesystem::path &fileURL) {
    const int fd = ::open(fileURL.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + fileURL.string());
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(),
                                "Cannot read the size of " + fileURL.string());
    }
    auto mapping = std::make_shared<Mapping>();
    mapping->length = static_cast<size_t>(info.st_size);
    if (mapping->length > 0) { // an empty file has nothing to map
        void *address = mmap(nullptr, mapping->length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "Cannot map " + fileURL.string());
        }
        mapping->bytes = static_cast<const uint8_t *>(address);
    }
    ::close(fd); // the mapping keeps its own reference to the file
    return DiskBackedAudioSampleSource(std::move(mapping), fileURL);
}

int64_t DiskBackedAudioSampleSource::mappedByteCount() const {
    return static_cast<int64_t>(mappedData_->length);
}

void DiskBackedAudioSampleSource::copySamples(float *destination, int64_t offset, int64_t count) const {
    const CopyRange range = copyRange(sampleCount_, offset, count);
    if (range.count > 0)
        std::memcpy(destination, mappedData_->bytes + range.offset * floatStride,
                    static_cast<size_t>(range.count) * floatStride);
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

} // namespace DuzezorEduzu
