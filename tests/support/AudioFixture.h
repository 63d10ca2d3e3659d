#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

enum class AudioEncoding { wav16, flac, mp3, aacM4a };

// File extension for an encoding, with the dot: ".wav", ".flac", ".mp3", ".m4a".
std::string extensionFor(AudioEncoding encoding);

// Encodes the channels (same length each) with FFmpeg's own encoders into `path`.
void encodeAudioFile(const std::filesystem::path &path, const std::vector<std::vector<float>> &channels,
                     int sampleRate, AudioEncoding encoding);

// A fresh folder for one test, removed with everything in it at the end.
class AudioFixtureFolder {
public:
    AudioFixtureFolder();
    ~AudioFixtureFolder();
    AudioFixtureFolder(const AudioFixtureFolder &) = delete;
    AudioFixtureFolder &operator=(const AudioFixtureFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
