#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

using namespace DuzezorEduzu;
using namespace testsupport;

namespace {

// Points the temporary folder at a fresh folder for the test and collects the factory's log.
class AudioSourceFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char *saved = std::getenv("TMPDIR");
        savedTmp_ = saved ? std::optional<std::string>(saved) : std::nullopt;
        std::filesystem::create_directory(tmp());
        setenv("TMPDIR", tmp().c_str(), 1);
        platform::sys::SystemLog::setSinkForTesting([this](const platform::sys::SystemLogRecord &r) {
            if (r.category == "AudioSourceFactory")
                log.push_back(r.message);
        });
        testing::internal::CaptureStderr(); // warnings and errors are mirrored there
    }
    void TearDown() override {
        testing::internal::GetCapturedStderr();
        platform::sys::SystemLog::setSinkForTesting({});
        if (savedTmp_)
            setenv("TMPDIR", savedTmp_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::filesystem::path tmp() const { return folder.path() / "tmp"; }
    std::vector<std::filesystem::path> temporaryFiles() const {
        std::vector<std::filesystem::path> out;
        for (const auto &entry : std::filesystem::directory_iterator(tmp()))
            out.push_back(entry.path());
        return out;
    }
    std::string failureOf(const std::filesystem::path &file, int rate = 16000) {
        try {
            AudioSourceFactory().makeDiskBackedSource(file, rate);
        } catch (const AudioSourceError &error) {
            EXPECT_EQ(std::string(error.what()), "Processing failed: " + error.message());
            return error.message();
        }
        ADD_FAILURE() << "no failure for " << file;
        return {};
    }

    AudioFixtureFolder folder;
    std::vector<std::string> log;
    std::optional<std::string> savedTmp_;
};

// "duzezoreduzu-streaming-" + upper-case version-4 UUID + ".raw".
bool isStreamingFileName(const std::string &name) {
    const std::string prefix = "duzezoreduzu-streaming-", suffix = ".raw";
    if (name.size() != prefix.size() + 36 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    const std::string uuid = name.substr(prefix.size(), 36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-'
                 : !std::isxdigit(static_cast<unsigned char>(uuid[i])) || std::islower(uuid[i]))
            return false;
    }
    return uuid[14] == '4' && std::string("89AB").find(uuid[19]) != std::string::npos;
}

void expectCopyRules(const AudioSampleSource &source, const std::vector<float> &samples) {
    const int64_t n = static_cast<int64_t>(samples.size());
    ASSERT_EQ(source.sampleCount(), n);
    struct Case {
        int64_t offset, count, copied, from;
    };
    const Case cases[] = {
        {-5, 10, 10, 0},        {0, n, n, 0}, {n, 10, 0, 0}, {n + 3, 1, 0, 0},
        {n - 4, 100, 4, n - 4}, {7, 0, 0, 0}, {7, -3, 0, 0}, {3, 5, 5, 3},
    };
    for (const auto &c : cases) {
        std::vector<float> destination(static_cast<size_t>(n) + 8, 42.0f);
        source.copySamples(destination.data(), c.offset, c.count);
        for (int64_t i = 0; i < static_cast<int64_t>(destination.size()); ++i) {
            const float expected = i < c.copied ? samples[static_cast<size_t>(c.from + i)] : 42.0f;
            ASSERT_EQ(destination[static_cast<size_t>(i)], expected)
                << "offset " << c.offset << " count " << c.count << " at " << i;
        }
    }
}

TEST(ArrayAudioSampleSource, CopyRules) {
    const auto samples = makeNoise(100);
    expectCopyRules(ArrayAudioSampleSource(samples), samples);
    ArrayAudioSampleSource empty({});
    float untouched = 1.0f;
    empty.copySamples(&untouched, 0, 1);
    EXPECT_EQ(untouched, 1.0f);
}

TEST_F(AudioSourceFactoryTest, ConvertsToAMappedTemporaryFileThatMatchesTheConverter) {
    const auto left = makeTone(440, 44100, 44100 * 3, 0.5f);
    const auto right = makeNoise(44100 * 3, 7, 0.1f);
    const auto input = folder / "stereo.wav";
    writeBytes(input, wavBytes16({left, right}, 44100));

    auto result = AudioSourceFactory().makeDiskBackedSource(input, 16000);
    const auto &source = result.source;
    EXPECT_GE(result.loadDuration, 0.0);
    EXPECT_EQ(source.fileURL().parent_path(), tmp());
    EXPECT_TRUE(isStreamingFileName(source.fileURL().filename().string())) << source.fileURL();
    EXPECT_EQ(static_cast<uintmax_t>(source.sampleCount()) * 4, std::filesystem::file_size(source.fileURL()));

    // Same road as the converter's file road: channel mean, then the same resampler.
    const auto expected = AudioConverter().resampleAudioFile(input);
    ASSERT_EQ(source.sampleCount(), static_cast<int64_t>(expected.size()));
    std::vector<float> copied(expected.size());
    source.copySamples(copied.data(), 0, source.sampleCount());
    for (size_t i = 0; i < copied.size(); ++i)
        ASSERT_NEAR(copied[i], expected[i], 1e-5) << i;
    expectCopyRules(source, copied);

    const std::vector<std::string> expectedLog = {
        "Streaming conversion 44100.0Hz\u00D72ch \u2192 16000.0Hz\u00D71ch",
        "Streaming audio temp file size=" + std::to_string(copied.size() * 4) + " bytes",
        "Streaming audio total samples=" + std::to_string(copied.size()),
    };
    EXPECT_EQ(log, expectedLog);

    // Copies share the mapping; cleanup removes the file and is harmless twice.
    auto copy = std::make_unique<DiskBackedAudioSampleSource>(source);
    result = AudioSourceFactory::Result{DiskBackedAudioSampleSource::map(copy->fileURL()), 0};
    copy->cleanup();
    EXPECT_FALSE(std::filesystem::exists(copy->fileURL()));
    copy->cleanup();
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(AudioSourceFactoryTest, SameRateAndEmptyAudio) {
    const auto samples = makeNoise(40000, 3);
    writeBytes(folder / "mono16k.wav", wavBytes16({samples}, 16000));
    const auto same = AudioSourceFactory().makeDiskBackedSource(folder / "mono16k.wav", 16000).source;
    ASSERT_EQ(same.sampleCount(), 40000);
    std::vector<float> copied(40000);
    same.copySamples(copied.data(), 0, 40000);
    for (size_t i = 0; i < copied.size(); i += 13)
        ASSERT_NEAR(copied[i], samples[i], 1.0 / 32768 + 1e-6);
    same.cleanup();

    writeBytes(folder / "none.wav", wavBytes16({std::vector<float>{}}, 48000));
    const auto empty = AudioSourceFactory().makeDiskBackedSource(folder / "none.wav", 16000).source;
    EXPECT_EQ(empty.sampleCount(), 0);
    EXPECT_EQ(std::filesystem::file_size(empty.fileURL()), 0u);
    float untouched = 5.0f;
    empty.copySamples(&untouched, 0, 1);
    EXPECT_EQ(untouched, 5.0f);
    empty.cleanup();
}

TEST_F(AudioSourceFactoryTest, FailuresAreClearAndLeaveNoTemporaryFile) {
    const auto tone = makeTone(440, 44100, 44100 * 4);
    const auto wav = wavBytes16({tone}, 44100);
    // A cut-off WAV is read up to its last whole frame; a FLAC cut off fails midway.
    encodeAudioFile(folder / "whole.flac", {tone}, 44100, AudioEncoding::flac);
    auto flac = readBytes(folder / "whole.flac");
    flac.resize(flac.size() * 2 / 3);
    writeBytes(folder / "cut.flac", flac);
    writeBytes(folder / "text.wav", std::vector<uint8_t>(500, 't'));
    writeBytes(folder / "empty.wav", {});
    writeBytes(folder / "good.wav", wav);

    struct Case {
        const char *file;
        int rate;
        const char *messageStart;
    };
    const Case cases[] = {
        {"cut.flac", 16000, "Failed while reading audio: "},
        {"text.wav", 16000, "Streaming audio source creation failed: "},
        {"empty.wav", 16000, "Streaming audio source creation failed: "},
        {"missing.wav", 16000, "Streaming audio source creation failed: "},
        {"good.wav", 0,
         "Unsupported audio format 1 ch, 44100 Hz, Float32, deinterleaved; failed to create converter"},
        {"good.wav", -16000, "Unsupported audio format "},
    };
    for (const auto &c : cases) {
        log.clear();
        const std::string message = failureOf(folder / c.file, c.rate);
        EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << c.file << ": " << message;
        EXPECT_TRUE(temporaryFiles().empty()) << c.file;
        if (std::string(c.messageStart).rfind("Streaming audio", 0) == 0) {
            EXPECT_EQ(log, std::vector<std::string>{message}) << c.file;
        }
    }
    // The read failure is logged once by the conversion step, not again by the outer handler.
    log.clear();
    failureOf(folder / "cut.flac");
    ASSERT_EQ(log.size(), 2u); // the debug "Streaming conversion" line, then the error
    EXPECT_EQ(log[1].rfind("Streaming conversion failed before file mapping: Processing failed: Failed while "
                           "reading audio: ",
                           0),
              0u)
        << log[1];

    std::filesystem::remove_all(tmp()); // no temporary folder at all
    EXPECT_EQ(failureOf(folder / "good.wav")
                  .rfind("Failed to create temporary audio buffer at " + tmp().string(), 0),
              0u);
    std::filesystem::create_directory(tmp());
}

TEST(AudioSourceFactory, OutputCapacityRule) {
    EXPECT_EQ(AudioSourceFactory::outputCapacity(44100, 16000), 5945u);
    EXPECT_EQ(AudioSourceFactory::outputCapacity(16000, 16000), 16384u);
    EXPECT_EQ(AudioSourceFactory::outputCapacity(48000, 1000), 1024u);
}

} // namespace
