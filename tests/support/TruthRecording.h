#pragma once
// Recordings whose words are known: from a seed, a length, words and pauses, a gain, a sample rate, a
// channel count and a file format are drawn, and the words are voiced the way a generated model family
// hears them. A road that hears the recording must give its words back in order, once each, at their
// times. A failing seed replays the whole recording from that number alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport::truth {

// How a generated family hears a word: a sound of whole frames on the family's own grid, voiced the same
// whatever the rate it is sampled at.
struct Voice {
    std::vector<std::string> words; // word i is voiced by symbol i + 1
    int frameSamples = 1280;        // 16 kHz samples of one step of the family
    int wordFrames = 4;             // frames a word sounds
    int minGapFrames = 2;           // silence after a word, at least, so the next one is heard apart
    // The sound of `symbol` at `seconds` after its onset, in [-1, 1] before the gain.
    std::function<double(int symbol, double seconds)> sound;
    // The level silence sits at. A family that hears zero crossings needs silence off zero: a resampler's
    // or codec's faint ringing beside a word would cross zero and be heard as sound.
    double restLevel = 0;
};

struct Word {
    std::string text;
    int symbol = 0;
    double start = 0; // seconds from the start of the recording
    double end = 0;
};

// A stretch holding speech, in seconds.
struct Span {
    double start = 0;
    double end = 0;
};

enum class FileFormat {
    wav16,           // 16-bit PCM, plain 44-byte header
    wav16WithChunks, // 16-bit PCM with LIST and fact chunks before the data
    wavFloat,        // 32-bit float
    wav24,           // 24-bit PCM
    flac,
    mp3,
    m4a, // AAC, written mono by the platform's writer
};
std::string nameOf(FileFormat format);

struct DrawOptions {
    double minSeconds = 1;
    double maxSeconds = 600;
    std::vector<int> sampleRates{16000};
    int maxChannels = 1;
    std::vector<FileFormat> formats{FileFormat::wav16};
    float minGain = 0.05f;
    float maxGain = 0.9f;
};

struct Recording {
    std::uint32_t seed = 0;
    double seconds = 0;
    int sampleRate = 16000;
    int channels = 1;
    FileFormat format = FileFormat::wav16;
    float gain = 0;
    std::vector<Word> words;
    std::vector<Span> speech;
    // What the library hears: 16 kHz mono.
    std::vector<float> heard;

    // The samples at the drawn rate, one list per channel (every channel voices the words, at its own
    // level).
    std::vector<std::vector<float>> samples() const;
    // The recording in its drawn format, rate and channels, as `folder`/truth-<seed>.<ext>.
    std::filesystem::path writeFile(const std::filesystem::path &folder) const;
    // One line: seed, length, rate, channels, format, word count.
    std::string describe() const;

    const Voice *voice = nullptr;
};

// `voice` must outlive the recording.
Recording draw(std::uint32_t seed, const Voice &voice, const DrawOptions &options);

// A word a road gave back, at its start in seconds from the start of the recording.
struct HeardWord {
    std::string text;
    double start = 0;
};

// Empty when `heard` holds the truth's words in order, once each, each start within `tolerance` seconds
// of the truth's; otherwise what broke, with both word lists around the first difference.
std::string compare(const Recording &truth, const std::vector<HeardWord> &heard, double tolerance);

} // namespace testsupport::truth
