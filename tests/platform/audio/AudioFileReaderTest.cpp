#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioError.h"
#include "platform/audio/AudioLog.h"
#include "platform/audio/Resampler.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace platform::audio;
using namespace testsupport;

namespace {

struct Decoded {
    AudioFormat format;
    std::vector<std::vector<float>> channels;
};

Decoded decodeAll(const std::filesystem::path &path, uint32_t blockFrames = 4096) {
    AudioFileReader reader(path);
    Decoded out{reader.processingFormat(),
                std::vector<std::vector<float>>(reader.processingFormat().channelCount)};
    auto buffer = PCMBuffer::make(reader.processingFormat(), blockFrames);
    while (const uint32_t got = reader.read(*buffer, blockFrames))
        for (uint32_t c = 0; c < out.format.channelCount; ++c)
            out.channels[c].insert(out.channels[c].end(), buffer->floatChannelData(c),
                                   buffer->floatChannelData(c) + got);
    return out;
}

// The code of the AudioError that `work` throws; none (and a failure) when it throws nothing.
template <class F> std::optional<AudioError::Code> audioFailure(F &&work) {
    try {
        work();
    } catch (const AudioError &error) {
        EXPECT_NE(std::string(error.what()), "");
        return error.code();
    }
    ADD_FAILURE() << "no AudioError";
    return std::nullopt;
}

TEST(AudioFileReader, DecodesEveryFixtureEncodingAtItsOwnRateAndChannels) {
    AudioFixtureFolder folder;
    const int rate = 44100;
    const size_t frames = rate; // one second
    const auto left = makeTone(440, rate, frames, 0.5f);
    const auto right = makeTone(1000, rate, frames, 0.25f);
    struct Case {
        AudioEncoding encoding;
        size_t frameSlack; // encoder delay and padding of lossy codecs
        double rmsTolerance;
    };
    for (const Case c : {Case{AudioEncoding::wav16, 0, 1e-3}, Case{AudioEncoding::flac, 0, 1e-3},
                         Case{AudioEncoding::mp3, 2400, 0.02}, Case{AudioEncoding::aacM4a, 2400, 0.02}}) {
        const auto path = folder / ("tone" + extensionFor(c.encoding));
        encodeAudioFile(path, {left, right}, rate, c.encoding);
        const Decoded d = decodeAll(path, 1000);
        SCOPED_TRACE(path.string());
        EXPECT_EQ(d.format.sampleRate, rate);
        ASSERT_EQ(d.format.channelCount, 2u);
        EXPECT_FALSE(d.format.interleaved);
        const size_t got = d.channels[0].size();
        EXPECT_GE(got + c.frameSlack, frames);
        EXPECT_LE(got, frames + c.frameSlack);
        // Judge level away from the edges, where codec delay and fades live.
        EXPECT_NEAR(rms(d.channels[0].data() + 4096, 32768), 0.5 / std::sqrt(2.0), c.rmsTolerance);
        EXPECT_NEAR(rms(d.channels[1].data() + 4096, 32768), 0.25 / std::sqrt(2.0), c.rmsTolerance);
        if (c.encoding == AudioEncoding::wav16) {
            for (size_t i = 0; i < frames; i += 997)
                ASSERT_NEAR(d.channels[0][i], left[i], 1.0 / 32768 + 1e-6) << i;
        }
    }
}

TEST(AudioFileReader, BadInputIsAClearError) {
    AudioFixtureFolder folder;
    auto wav = wavBytes16({makeTone(440, 16000, 1600)}, 16000);
    const auto withHeaderField = [&](size_t offset, uint32_t value, size_t size) {
        auto bytes = wav;
        for (size_t i = 0; i < size; ++i)
            bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
    writeBytes(folder / "empty.wav", {});
    writeBytes(folder / "text.wav", std::vector<uint8_t>(600, 'a'));
    writeBytes(folder / "cut-header.wav", std::vector<uint8_t>(wav.begin(), wav.begin() + 20));
    auto wrongMagic = wav;
    std::memcpy(wrongMagic.data(), "RIFX", 4);
    std::memcpy(wrongMagic.data() + 8, "WAVX", 4);
    writeBytes(folder / "wrong-magic.wav", wrongMagic);
    writeBytes(folder / "zero-channels.wav", withHeaderField(22, 0, 2));
    writeBytes(folder / "zero-rate.wav", withHeaderField(24, 0, 4));
    writeBytes(folder / "huge-rate.wav", withHeaderField(24, 4000000000u, 4));
    std::filesystem::create_directory(folder / "folder.wav");
    // Opening a named pipe would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);

    using Code = AudioError::Code;
    const std::pair<const char *, Code> cases[] = {
        {"missing.wav", Code::openFailed},     {"empty.wav", Code::openFailed},
        {"text.wav", Code::openFailed},        {"cut-header.wav", Code::openFailed},
        {"wrong-magic.wav", Code::openFailed}, {"zero-channels.wav", Code::noAudioStream},
        {"zero-rate.wav", Code::openFailed},   {"huge-rate.wav", Code::openFailed},
        {"folder.wav", Code::openFailed},      {"pipe.wav", Code::openFailed},
    };
    for (const auto &[name, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(audioFailure([&] { AudioFileReader reader(folder / name); }), code);
    }
}

TEST(AudioFileReader, FileCutShortWhileReadingIsAReadErrorButUnlinkingIsNot) {
    AudioFixtureFolder folder;
    const auto wav = wavBytes16({makeNoise(16000 * 20)}, 16000); // 640 kB of samples
    const auto path = folder / "long.wav";

    writeBytes(path, wav);
    {
        AudioFileReader reader(path);
        auto buffer = PCMBuffer::make(reader.processingFormat(), 16000);
        ASSERT_EQ(reader.read(*buffer, 16000), 16000u);
        std::filesystem::resize_file(path, wav.size() / 2);
        try {
            while (reader.read(*buffer, 16000) > 0) {
            }
            FAIL() << "a shortened file read to the end without an error";
        } catch (const AudioError &error) {
            EXPECT_EQ(error.code(), AudioError::Code::readFailed);
            EXPECT_NE(std::string(error.what()).find("Failed to read audio"), std::string::npos);
        }
    }

    writeBytes(path, wav);
    AudioFileReader reader(path);
    auto buffer = PCMBuffer::make(reader.processingFormat(), 16000);
    ASSERT_EQ(reader.read(*buffer, 16000), 16000u);
    std::filesystem::remove(path); // the open descriptor keeps the data readable
    uint64_t total = 16000;
    while (const uint32_t got = reader.read(*buffer, 16000))
        total += got;
    EXPECT_EQ(total, 16000u * 20);
}

// A WAV file may carry a compressed stream; its data size then says nothing about the frame count.
// MP3 in WAV declares a block size of one byte, and at 128 kbit/s over 8000 frames/s it holds more
// bytes than frames, so a size check would call the whole file truncated.
TEST(AudioFileReader, CompressedStreamInAWavIsNotJudgedByItsByteCount) {
    AudioFixtureFolder folder;
    const int rate = 8000;
    const auto tone = makeTone(440, rate, rate, 0.5f);
    encodeAudioFile(folder / "tone.mp3", {tone, tone}, rate, AudioEncoding::mp3);
    const auto mp3 = readBytes(folder / "tone.mp3");
    std::string header;
    const auto put = [&](std::initializer_list<uint32_t> values, size_t size) {
        for (uint32_t v : values)
            for (size_t i = 0; i < size; ++i)
                header += static_cast<char>(v >> (8 * i));
    };
    header += "RIFF";
    put({static_cast<uint32_t>(4 + 8 + 30 + 8 + mp3.size())}, 4);
    header += "WAVEfmt ";
    put({30}, 4);
    put({0x55, 2}, 2);     // MPEG layer 3, stereo
    put({8000, 16000}, 4); // frames and bytes per second
    put({1, 0, 12, 1}, 2); // block align 1, no sample size, 12 extra bytes, MP3 id
    put({2}, 4);           // flags: no padding
    put({1, 1, 0}, 2);     // block size, frames per block, codec delay
    header += "data";
    put({static_cast<uint32_t>(mp3.size())}, 4);
    std::vector<uint8_t> wav(header.begin(), header.end());
    wav.insert(wav.end(), mp3.begin(), mp3.end());
    writeBytes(folder / "mp3.wav", wav);
    ASSERT_GT(mp3.size(), static_cast<size_t>(rate)) << "the stream must hold more bytes than frames";

    const Decoded d = decodeAll(folder / "mp3.wav");
    ASSERT_EQ(d.format.channelCount, 2u);
    EXPECT_EQ(d.format.sampleRate, rate);
    EXPECT_NEAR(static_cast<double>(d.channels[0].size()), rate, 2400.0);
}

// The audio layer's log lines while it lives.
class AudioLogCapture {
public:
    AudioLogCapture() {
        setAudioLogWriter([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~AudioLogCapture() { setAudioLogWriter({}); }
    std::vector<std::string> lines;
};

void putLe32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A recording cut off by a crash, or one whose recorder still writes it, is read up to the last whole
// frame the file holds, with a line saying so; with no whole frame there is nothing to read.
TEST(AudioFileReader, ACutOffOrStillGrowingWavIsReadUpToItsLastWholeFrame) {
    AudioFixtureFolder folder;
    const auto tone = makeTone(440, 16000, 1000);
    const auto mono = wavBytes16({tone}, 16000);
    const auto stereo = wavBytes16({tone, tone}, 16000);
    const auto cut = [](std::vector<uint8_t> bytes, size_t keep) {
        bytes.resize(keep);
        return bytes;
    };
    const auto withField16 = [](std::vector<uint8_t> bytes, size_t offset, uint16_t value) {
        bytes[offset] = static_cast<uint8_t>(value);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
        return bytes;
    };
    const auto withDataSize = [](std::vector<uint8_t> bytes, uint32_t data) {
        putLe32(bytes, 4, 36 + data);
        putLe32(bytes, 40, data);
        return bytes;
    };
    const auto sized = [&](uint32_t riff, uint32_t data) {
        auto bytes = mono;
        putLe32(bytes, 4, riff);
        putLe32(bytes, 40, data);
        return bytes;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint64_t frames;
        const char *logged; // part of the log line, none when the file is complete
    };
    const Case cases[] = {
        {"complete", mono, 1000, nullptr},
        {"cut mid-frame", cut(mono, 44 + 2 * 300 + 1), 300,
         "the header announces 1000 frames, the file holds 300"},
        {"stereo cut mid-frame", cut(stereo, 44 + 4 * 250 + 3), 250, "announces 1000 frames"},
        {"maximum sizes", sized(0xFFFFFFFF, 0xFFFFFFFF), 1000, "data size unknown"},
        {"data size 0 while writing", sized(36, 0), 1000, "data size unknown"},
        // A frame size field that disagrees with the channels and sample size: the samples still read.
        {"frame size field of 1 byte", withField16(mono, 32, 1), 1000, nullptr},
        // A finished header whose data size ends inside a frame: the whole frames read.
        {"declared size ends mid-frame", sized(36 + 1999, 1999), 999, nullptr},
        {"stereo declared size ends mid-frame", withDataSize(stereo, 3998), 999, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(folder / "take.wav", c.bytes);
        AudioLogCapture log;
        AudioFileReader reader(folder / "take.wav");
        EXPECT_EQ(reader.estimatedLength(), c.frames);
        const Decoded d = decodeAll(folder / "take.wav");
        ASSERT_EQ(d.channels[0].size(), c.frames);
        for (size_t i = 0; i < c.frames; i += 97)
            ASSERT_NEAR(d.channels[0][i], tone[i], 1.0 / 32768 + 1e-6) << i;
        if (!c.logged) {
            EXPECT_TRUE(log.lines.empty());
            continue;
        }
        ASSERT_EQ(log.lines.size(), 2u) << "one line per open";
        EXPECT_NE(log.lines[0].find((folder / "take.wav").string() + " up to its last whole frame"),
                  std::string::npos)
            << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << log.lines[0];
    }

    // A finished recording of no samples is empty; a cut or growing one without a whole frame fails.
    writeBytes(folder / "empty.wav", wavBytes16({{}}, 16000));
    EXPECT_TRUE(decodeAll(folder / "empty.wav").channels[0].empty());
    const std::pair<std::vector<uint8_t>, const char *> frameless[] = {
        {cut(mono, 45), "the header announces 1000 frames, but the file holds no whole frame"},
        {cut(sized(0xFFFFFFFF, 0xFFFFFFFF), 44), "data size unknown"},
    };
    for (const auto &[bytes, expected] : frameless) {
        writeBytes(folder / "frameless.wav", bytes);
        try {
            AudioFileReader reader(folder / "frameless.wav");
            ADD_FAILURE() << "opened: " << expected;
        } catch (const AudioError &error) {
            EXPECT_EQ(error.code(), AudioError::Code::readFailed);
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}

// A chunk claiming 1.8 GB in a small file made FFmpeg allocate and zero that much before any check.
// Before the samples it is refused by our own check, before FFmpeg sees the file; after complete
// samples FFmpeg is shown the file up to that chunk, and the audio reads.
TEST(AudioFileReader, ChunkSizesAreCheckedAgainstTheFileBeforeFFmpegSeesThem) {
    AudioFixtureFolder folder;
    const auto tone = makeTone(440, 16000, 800);
    const auto wav = wavBytes16({tone}, 16000);
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 0x00, 0x2D, 0x31, 0x6B, 'I',  'N', 'F',
                                       'O', 'I', 'S', 'F', 'T',  0xF0, 0x2C, 0x31, 0x6B, 'x', 0};

    auto before = std::vector<uint8_t>(wav.begin(), wav.begin() + 36);
    before.insert(before.end(), list.begin(), list.end());
    before.insert(before.end(), wav.begin() + 36, wav.end());
    writeBytes(folder / "list-before.wav", before);
    try {
        AudioFileReader reader(folder / "list-before.wav");
        FAIL() << "a 1.8 GB LIST chunk in a small file opened";
    } catch (const AudioError &error) {
        EXPECT_EQ(error.code(), AudioError::Code::openFailed);
        EXPECT_NE(std::string(error.what()).find("\"LIST\" chunk at byte 36 claims 1798384896 bytes"),
                  std::string::npos)
            << error.what();
    }

    auto after = wav;
    after.insert(after.end(), list.begin(), list.end());
    writeBytes(folder / "list-after.wav", after);
    const Decoded d = decodeAll(folder / "list-after.wav");
    EXPECT_EQ(d.channels[0].size(), tone.size());
}

TEST(AudioFileReader, ReadRejectsABufferOfAnotherFormat) {
    AudioFixtureFolder folder;
    writeBytes(folder / "a.wav", wavBytes16({makeTone(440, 16000, 100)}, 16000));
    AudioFileReader reader(folder / "a.wav");
    auto wrong = PCMBuffer::make(AudioFormat{16000, 2, SampleFormat::float32, false}, 100);
    EXPECT_EQ(audioFailure([&] { reader.read(*wrong, 100); }), AudioError::Code::unsupportedFormat);
}

TEST(Resampler, KeepsToneLevelAndLengthAcrossRates) {
    for (const auto &[from, to] : {std::pair{48000.0, 16000.0}, {44100.0, 16000.0}, {8000.0, 16000.0}}) {
        const auto tone = makeTone(300, from, static_cast<size_t>(from * 2), 0.5f);
        Resampler resampler(from, to);
        std::vector<float> out;
        for (size_t at = 0; at < tone.size(); at += 3000) // uneven blocks on purpose
            resampler.process(tone.data() + at, std::min<size_t>(3000, tone.size() - at), out);
        resampler.flush(out);
        const double expected = to * 2;
        EXPECT_NEAR(static_cast<double>(out.size()), expected, 2) << from << "->" << to;
        EXPECT_NEAR(rms(out.data() + 1000, out.size() - 2000), 0.5 / std::sqrt(2.0), 2e-3) << from;
        const auto reference = makeTone(300, to, out.size(), 0.5f);
        for (size_t i = 1000; i < out.size() - 1000; i += 101)
            ASSERT_NEAR(out[i], reference[i], 2e-3) << i;
    }
    EXPECT_EQ(audioFailure([] { Resampler(0, 16000); }), AudioError::Code::resamplerFailed);
    EXPECT_EQ(audioFailure([] { Resampler(std::nan(""), 16000); }), AudioError::Code::resamplerFailed);
}

TEST(Resampler, ARateWithoutAWholeRateIsRefusedNamingIt) {
    const std::pair<double, const char *> rates[] = {
        {std::nan(""), "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {0, "0"},
        {-16000, "-16000"},    {0.4, "0.4"},      {1e300, "1e+300"},   {4294967296.0, "4294967296"}};
    for (const auto &[rate, shown] : rates) {
        for (const bool input : {true, false}) {
            const std::string named = std::string(input ? "inputRate" : "outputRate") + " is " + shown;
            try {
                if (input)
                    Resampler(rate, 16000);
                else
                    Resampler(16000, rate);
                ADD_FAILURE() << "made with " << named;
            } catch (const AudioError &error) {
                EXPECT_EQ(error.code(), AudioError::Code::resamplerFailed);
                EXPECT_NE(std::string(error.what()).find(named), std::string::npos) << error.what();
            }
        }
    }
}

TEST(PCMBuffer, RefusesInvalidFormatsAndKeepsLengthWithinCapacity) {
    EXPECT_FALSE(PCMBuffer::make(AudioFormat{16000, 0, SampleFormat::float32, false}, 10));
    EXPECT_FALSE(PCMBuffer::make(AudioFormat{0, 1, SampleFormat::float32, false}, 10));
    EXPECT_FALSE(PCMBuffer::make(AudioFormat{1e9, 1, SampleFormat::float32, false}, 10));
    EXPECT_FALSE(PCMBuffer::make(AudioFormat{16000, 1, SampleFormat::float32, false}, uint64_t{1} << 33));
    auto interleaved = PCMBuffer::make(AudioFormat{16000, 2, SampleFormat::int16, true}, 4);
    ASSERT_TRUE(interleaved);
    EXPECT_EQ(interleaved->floatChannelData(0), nullptr);
    interleaved->setFrameLength(10);
    EXPECT_EQ(interleaved->frameLength(), 4u);
    auto *samples = reinterpret_cast<int16_t *>(interleaved->plane(0));
    samples[3] = -16384; // frame 1, channel 1
    EXPECT_EQ(interleaved->sampleAsFloat(1, 1), -0.5f);
}

} // namespace
