#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace Cloner = PocketTtsVoiceCloner;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Sample i holds a value that identifies it (exact in fp16 as well: multiples of 1/64 below 16).
float clonerSample(std::size_t i) {
    return static_cast<float>(i % 1000) / 64.0f;
}

std::vector<float> clonerSamples(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = clonerSample(i);
    return samples;
}

std::string clonerFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::processingFailed);
        return error.message();
    }
    return "";
}

class PocketTtsVoiceClonerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        models = std::make_unique<test_support::TempFolder>("pocketclonemodels");
        encoder = MLModel::load(test_support::writePocketTtsMimiEncoder(models->path(), "encoder"));
    }
    static void TearDownTestSuite() {
        encoder.reset();
        models.reset();
    }
    static inline std::unique_ptr<test_support::TempFolder> models;
    static inline std::shared_ptr<MLModel> encoder;
    test_support::TempFolder folder{"pocketclone"};
};

TEST_F(PocketTtsVoiceClonerTest, OnlyFramesCoveringRealAudioAreKept) {
    struct FramesCase {
        std::size_t samples;
        int frames;
    };
    for (const FramesCase c : {FramesCase{24000, 13}, FramesCase{57600, 30}, FramesCase{15 * 24000, 125}}) {
        const auto voice = Cloner::cloneVoice(clonerSamples(c.samples), *encoder, std::nullopt);
        ASSERT_EQ(voice.promptLength, c.frames) << c.samples;
        ASSERT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(c.frames) * 1024);
        EXPECT_FALSE(voice.cacheSnapshot);
        // Row f holds samples f * 1920 ... + 1023; the zero fill shows past the end of the audio.
        const std::size_t used = std::min<std::size_t>(c.samples, 240000);
        for (int f : {0, c.frames - 1})
            for (std::size_t d : {std::size_t{0}, std::size_t{959}, std::size_t{1023}}) {
                const std::size_t i = static_cast<std::size_t>(f) * 1920 + d;
                EXPECT_EQ(voice.audioPrompt[static_cast<std::size_t>(f) * 1024 + d],
                          i < used ? clonerSample(i) : 0.0f)
                    << c.samples << " frame " << f << " value " << d;
            }
    }
    // The length as it is, never rounded up to the minimum it falls short of.
    for (const auto &[samples, seconds] : std::vector<std::pair<std::size_t, std::string>>{
             {12000, "0.5"}, {23040, "0.96"}, {23999, "0.99996"}})
        EXPECT_EQ(clonerFailure([&] { Cloner::cloneVoice(clonerSamples(samples), *encoder, std::nullopt); }),
                  "Audio too short for voice cloning: " + seconds + "s (minimum 1.0s required)");
}

TEST_F(PocketTtsVoiceClonerTest, NonFiniteSamplesTheEncoderWouldReadAreRefused) {
    struct NonFiniteCase {
        std::size_t at;
        float value;
        bool refused;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const NonFiniteCase c : {NonFiniteCase{0, nan, true}, NonFiniteCase{239999, inf, true},
                                  NonFiniteCase{30000, -inf, true}, NonFiniteCase{240000, nan, false}}) {
        auto samples = clonerSamples(11 * 24000);
        samples[c.at] = c.value;
        const auto message = clonerFailure([&] { Cloner::cloneVoice(samples, *encoder, std::nullopt); });
        EXPECT_EQ(message,
                  c.refused ? "Audio for voice cloning holds samples that are not finite numbers" : "")
            << c.at;
    }
}

TEST_F(PocketTtsVoiceClonerTest, AnEncoderWithFewerFramesLimitsTheVoice) {
    const auto sparse =
        MLModel::load(test_support::writePocketTtsMimiEncoder(folder.path(), "sparse", 24000));
    const auto voice = Cloner::cloneVoice(clonerSamples(15 * 24000), *sparse, std::nullopt);
    ASSERT_EQ(voice.promptLength, 10);
    EXPECT_EQ(voice.audioPrompt[9 * 1024 + 5], clonerSample(9 * 24000 + 5));
}

TEST_F(PocketTtsVoiceClonerTest, Fp16WithAPaddedFrameStrideReadsLikeContiguousFp32) {
    constexpr int frames = 3;
    constexpr int dim = 1024;
    constexpr int padded = 1030;
    std::vector<float> values(frames * dim);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = clonerSample(i * 7);
    MLMultiArray fp32({1, frames, dim}, MLMultiArrayDataType::Float32);
    fp32.assign(values.data(), static_cast<int64_t>(values.size()));

    std::vector<uint16_t> halves(static_cast<std::size_t>(frames) * padded, 0x7C00); // padding: infinity
    for (int f = 0; f < frames; ++f)
        for (int d = 0; d < dim; ++d)
            halves[static_cast<std::size_t>(f * padded + d)] =
                platform::coreml::floatToHalf(values[f * dim + d]);
    MLMultiArray fp16(halves.data(), {1, frames, dim}, MLMultiArrayDataType::Float16,
                      {frames * padded, padded, 1});

    std::vector<uint16_t> packedHalves(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        packedHalves[i] = platform::coreml::floatToHalf(values[i]);
    MLMultiArray contiguousFp16(packedHalves.data(), {1, frames, dim}, MLMultiArrayDataType::Float16,
                                {frames * dim, dim, 1});

    EXPECT_EQ(Cloner::extractConditioning(fp32, frames, dim), values);
    EXPECT_EQ(Cloner::extractConditioning(fp16, frames, dim), values);
    EXPECT_EQ(Cloner::extractConditioning(contiguousFp16, frames, dim), values);
    // Two frames of three: only the first two rows.
    EXPECT_EQ(Cloner::extractConditioning(fp16, 2, dim),
              std::vector<float>(values.begin(), values.begin() + 2 * dim));
    // More frames than the array holds give what is there, never more.
    EXPECT_EQ(Cloner::extractConditioning(fp32, 5, dim).size(), values.size());
    // Arrays with a zero dimension hold no frames, whatever the frame count says: none are read.
    for (const auto &[shape, type] : std::vector<std::pair<std::vector<int64_t>, MLMultiArrayDataType>>{
             {{0, frames, dim}, MLMultiArrayDataType::Float32},
             {{0, frames, dim}, MLMultiArrayDataType::Float16},
             {{1, frames, dim, 0}, MLMultiArrayDataType::Float32}}) {
        const MLMultiArray empty(shape, type);
        EXPECT_TRUE(Cloner::extractConditioning(empty, frames, dim).empty()) << shape.size() << "-d";
    }
}

TEST_F(PocketTtsVoiceClonerTest, ProjectionMatchesAHandComputationAndRefusesOtherSizes) {
    Cloner::SpeakerProjection projection;
    projection.encoderRecoverPinv.resize(32768);
    projection.targetProj.resize(32768);
    for (std::size_t i = 0; i < 32768; ++i) {
        projection.encoderRecoverPinv[i] = static_cast<float>(static_cast<int>(i % 13) - 6) / 8.0f;
        projection.targetProj[i] = static_cast<float>(static_cast<int>(i % 7) - 3) / 4.0f;
    }
    const int frames = 2;
    std::vector<float> conditioning(frames * 1024);
    for (std::size_t i = 0; i < conditioning.size(); ++i)
        conditioning[i] = static_cast<float>(static_cast<int>(i % 5) - 2) / 2.0f;

    std::vector<double> expected(frames * 1024, 0.0);
    for (int f = 0; f < frames; ++f) {
        double latent[32] = {};
        for (int k = 0; k < 32; ++k)
            for (int d = 0; d < 1024; ++d)
                latent[k] += conditioning[f * 1024 + d] * projection.encoderRecoverPinv[d * 32 + k];
        for (int o = 0; o < 1024; ++o)
            for (int k = 0; k < 32; ++k)
                expected[f * 1024 + o] += latent[k] * projection.targetProj[o * 32 + k];
    }
    const auto result = Cloner::reproject(conditioning, frames, projection);
    ASSERT_EQ(result.size(), expected.size());
    for (std::size_t i = 0; i < result.size(); ++i)
        ASSERT_NEAR(result[i], expected[i], 1e-3) << i;

    // Through cloning: the extracted frames go through the same two products.
    const auto samples = clonerSamples(24000);
    const auto plain = Cloner::cloneVoice(samples, *encoder, std::nullopt);
    const auto projected = Cloner::cloneVoice(samples, *encoder, projection);
    EXPECT_EQ(projected.audioPrompt, Cloner::reproject(plain.audioPrompt, plain.promptLength, projection));

    EXPECT_FALSE(
        clonerFailure([&] { Cloner::reproject(std::vector<float>(2 * 512), 2, projection); }).empty());
    auto shortMatrix = projection;
    shortMatrix.targetProj.pop_back();
    EXPECT_EQ(clonerFailure([&] { Cloner::reproject(conditioning, frames, shortMatrix); }),
              "Speaker projection matrices must hold 32768 values each");
}

TEST_F(PocketTtsVoiceClonerTest, VoiceFilesRoundTripAndAreSizeChecked) {
    PocketTtsVoiceData voice;
    voice.audioPrompt = clonerSamples(125 * 1024);
    voice.promptLength = 125;
    const auto file = folder.path() / "voice.bin";
    test_support::writePocketTtsBytes(file, "old contents");
    Cloner::saveVoice(voice, file);
    EXPECT_EQ(fs::file_size(file), 512000u);
    const auto loaded = Cloner::loadVoice(file);
    EXPECT_EQ(loaded.promptLength, 125);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    test_support::writePocketTtsBytes(file, std::string(4097, '\0'));
    EXPECT_EQ(Cloner::loadVoice(file).promptLength, 1);

    struct BadVoiceCase {
        std::size_t bytes;
        const char *text;
    };
    const BadVoiceCase cases[] = {
        {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
        {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
        {129 * 1024 * 4, "Voice file too large: 129 frames (max 125)"},
    };
    for (const auto &c : cases) {
        test_support::writePocketTtsBytes(file, std::string(c.bytes, '\0'));
        EXPECT_EQ(clonerFailure([&] { Cloner::loadVoice(file); }), c.text);
    }
}

// A save that cannot write a voice loadVoice reads back as the same voice refuses before touching the
// file: the user's old voice stays.
TEST_F(PocketTtsVoiceClonerTest, AVoiceThatCannotBeSavedLeavesTheOldFile) {
    const auto file = folder.path() / "voice.bin";
    struct Case {
        const char *what;
        std::size_t values;
        int promptLength;
        const char *text;
    } cases[] = {
        {"predefined voice (no audio prompt)", 0, 0,
         "Cannot save voice: it has no audio prompt (a predefined voice lives in its language pack)"},
        {"130 frames", 130 * 1024, 130, "Cannot save voice: 130 frames (max 125)"},
        {"512 values per frame", 30 * 512, 30,
         "Cannot save voice: its audio prompt holds 15360 values for 30 frames, not 1024 per frame"},
        {"length disagrees", 2 * 1024, 3,
         "Cannot save voice: its audio prompt holds 2048 values for 3 frames, not 1024 per frame"},
    };
    for (const auto &c : cases) {
        test_support::writePocketTtsBytes(file, std::string(4096, '\x01'));
        PocketTtsVoiceData voice;
        voice.audioPrompt = clonerSamples(c.values);
        voice.promptLength = c.promptLength;
        EXPECT_EQ(clonerFailure([&] { Cloner::saveVoice(voice, file); }), c.text) << c.what;
        EXPECT_EQ(Cloner::loadVoice(file).promptLength, 1) << c.what;
        EXPECT_EQ(fs::file_size(file), 4096u) << c.what;
    }
}

TEST_F(PocketTtsVoiceClonerTest, AudioFilesAreReadAt24kHzOrFailWithTheirReason) {
    const auto wav = folder.path() / "speech.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({std::vector<float>(36000, 0.25f)}, 24000));
    EXPECT_EQ(Cloner::cloneVoice(wav, *encoder, std::nullopt).promptLength, 19);

    const auto empty = folder.path() / "empty.wav";
    testsupport::writeBytes(empty, testsupport::wavBytes16({std::vector<float>()}, 24000));
    EXPECT_EQ(clonerFailure([&] { Cloner::loadAudio(empty); }),
              "Failed to load audio file: Processing failed: Audio file contains no samples");

    const auto garbage = folder.path() / "garbage.wav";
    test_support::writePocketTtsBytes(garbage, "not audio at all");
    EXPECT_EQ(clonerFailure([&] { Cloner::loadAudio(garbage); }).rfind("Failed to load audio file: ", 0), 0u);
    EXPECT_GT(clonerFailure([&] { Cloner::loadAudio(garbage); }).size(),
              std::string("Failed to load audio file: ").size());
}

} // namespace
} // namespace DuzezorEduzu
