#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>

namespace platform::audio {

// Writes mono float audio as AAC in an MP4 audio file (as ".m4a"), whatever the name's
// extension. Blocks of any length are buffered into the encoder's frames; close() (or destruction)
// encodes the tail and finishes the file. Not thread-safe: one writer thread at a time.
class AACFileWriter {
public:
    // Creates the file at once. Throws AudioError(writeFailed) when it cannot be made.
    AACFileWriter(const std::filesystem::path &path, int sampleRate, int bitRate);
    ~AACFileWriter();
    AACFileWriter(const AACFileWriter &) = delete;
    AACFileWriter &operator=(const AACFileWriter &) = delete;

    // Throws AudioError(writeFailed); after a failure the writer refuses further work. A file
    // removed or replaced at its path is such a failure, found within a second of audio.
    void write(const float *samples, size_t count);
    // Finishes the file; later calls do nothing. Throws AudioError(writeFailed) as write() does,
    // and for a file no longer at its path.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::audio
