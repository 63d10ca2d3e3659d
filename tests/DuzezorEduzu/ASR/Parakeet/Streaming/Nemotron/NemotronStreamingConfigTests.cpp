#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::NemotronChunkSize;
using DuzezorEduzu::NemotronMelExtractor;
using DuzezorEduzu::NemotronStreamingConfig;

NemotronStreamingConfig readMetadata(const std::string &text) {
    test_support::TempFolder folder("nemotron-metadata");
    const fs::path path = folder.path() / "metadata.json";
    std::ofstream(path) << text;
    return NemotronStreamingConfig::fromFile(path);
}

// The reader's fallbacks: the 1120 ms geometry.
NemotronStreamingConfig fallbacks() {
    NemotronStreamingConfig config;
    config.chunkMelFrames = 112;
    config.chunkMs = 1120;
    config.totalMelFrames = 121;
    return config;
}

TEST(NemotronChunkSizeTest, RawValuesRepositoriesAndFolders) {
    EXPECT_FALSE(DuzezorEduzu::nemotronChunkSize(1000));
    EXPECT_EQ(DuzezorEduzu::nemotronChunkSize(1120), NemotronChunkSize::ms1120);
    EXPECT_EQ(DuzezorEduzu::allNemotronChunkSizes,
              (std::array{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560}));
    EXPECT_EQ(DuzezorEduzu::subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    const auto entry = DuzezorEduzu::repo(NemotronChunkSize::ms560);
    EXPECT_EQ(entry, DuzezorEduzu::Repo::nemotronStreaming560);
    EXPECT_EQ(DuzezorEduzu::folderName(entry), "nemotron-streaming/560ms");
    EXPECT_EQ(DuzezorEduzu::subPath(entry), "nemotron_coreml_560ms");
}

TEST(NemotronStreamingConfigTest, BuiltInValuesAreThe2240Geometry) {
    const NemotronStreamingConfig config;
    EXPECT_EQ(config.chunkSamples(), 35840);
    EXPECT_EQ(config.totalMelFrames, 233);
    EXPECT_EQ(config.chunkMs, 2240);
}

TEST(NemotronStreamingConfigTest, MembersThatAreNotExactIntegersTakeTheFallback) {
    const struct {
        const char *json;
        std::function<void(NemotronStreamingConfig &)> expected; // applied to the fallbacks
    } cases[] = {
        {R"({"chunk_ms": 560, "chunk_mel_frames": 56, "total_mel_frames": 65})",
         [](auto &c) {
             c.chunkMs = 560;
             c.chunkMelFrames = 56;
             c.totalMelFrames = 65;
         }},
        {R"({})", [](auto &) {}},
        {R"({"chunk_mel_frames": 56.0})", [](auto &c) { c.chunkMelFrames = 56; }},
        {R"({"chunk_mel_frames": 56.5})", [](auto &) {}},
        {R"({"chunk_mel_frames": "56"})", [](auto &) {}},
        {R"({"chunk_mel_frames": true})", [](auto &) {}},
        {R"({"chunk_mel_frames": null})", [](auto &) {}},
        {R"({"blank_idx": 1e30})", [](auto &) {}},                                    // no 64-bit integer
        {R"({"blank_idx": 18446744073709551615})", [](auto &) {}},                    // past the signed range
        {R"({"blank_idx": 4294967296})", [](auto &c) { c.blankIdx = 4294967296LL; }}, // stored as read
        {R"({"pre_encode_cache": -3})", [](auto &c) { c.preEncodeCache = -3; }},
        {R"({"cache_time_shape": [1, 2, 3.0]})",
         [](auto &c) {
             c.cacheTimeShape = {1, 2, 3};
         }},
        {R"({"cache_time_shape": []})", [](auto &c) { c.cacheTimeShape = {}; }},
        {R"({"cache_time_shape": [1, "2"]})", [](auto &) {}},
        {R"({"cache_time_shape": [1, 2.5]})", [](auto &) {}},
        {R"({"cache_channel_shape": 5})", [](auto &) {}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.json);
        NemotronStreamingConfig expected = fallbacks();
        testCase.expected(expected);
        EXPECT_EQ(readMetadata(testCase.json), expected);
    }
    EXPECT_EQ(
        readMetadata(R"({"chunk_ms": 560, "chunk_mel_frames": 56, "total_mel_frames": 65})").chunkSamples(),
        8960);
}

TEST(NemotronStreamingConfigTest, DocumentsThatCannotBeReadFail) {
    try {
        readMetadata("[1, 2]");
        FAIL() << "a top-level array was read";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid metadata.json format");
    }
    EXPECT_THROW(readMetadata("{\"chunk_ms\": "), nlohmann::json::parse_error);
    EXPECT_THROW(NemotronStreamingConfig::fromFile("/nonexistent/metadata.json"), fs::filesystem_error);
}

TEST(NemotronStreamingConfigTest, SizesARecogniserCannotUseAreNamed) {
    const struct {
        std::function<void(NemotronStreamingConfig &)> change;
        const char *named;
    } cases[] = {
        {[](auto &c) { c.chunkMelFrames = -112; }, "chunk_mel_frames"},
        {[](auto &c) { c.chunkMelFrames = 0; }, "chunk_mel_frames"},
        {[](auto &c) { c.chunkMelFrames = INT64_MAX / 100; }, "chunk_mel_frames"},
        // Frames past the encoder input's room would be cut from every chunk unheard.
        {[](auto &c) { c.chunkMelFrames = 225; }, "chunk_mel_frames"},
        // Chunk samples past 32 bits were once cut to none at finish(), dropping what was buffered.
        {[](auto &c) {
             c.chunkMelFrames = 13421773;
             c.totalMelFrames = 13421782;
         },
         "chunk_mel_frames"},
        {[](auto &c) { c.melFeatures = 0; }, "mel_features"},
        {[](auto &c) { c.preEncodeCache = -1; }, "pre_encode_cache"},
        {[](auto &c) { c.totalMelFrames = 8; }, "total_mel_frames"},
        {[](auto &c) { c.totalMelFrames = 1LL << 40; }, "total_mel_frames"},
        {[](auto &c) { c.chunkMelFrames = 225; }, "chunk_mel_frames 225 does not fit total_mel_frames 233"},
        {[](auto &c) { c.blankIdx = 1LL << 32; }, "blank_idx"},
        {[](auto &c) { c.blankIdx = -(1LL << 32); }, "blank_idx"},
        {[](auto &c) { c.blankIdx = -1; }, "blank_idx"},
        {[](auto &c) { c.decoderHidden = -640; }, "decoder_hidden"},
        {[](auto &c) { c.decoderLayers = -2; }, "decoder_layers"},
        {[](auto &c) {
             c.cacheChannelShape = {1, -24, 70, 1024};
         },
         "cache_channel_shape"},
        {[](auto &c) {
             c.cacheTimeShape = {1LL << 40, 1LL << 40};
         },
         "cache_time_shape"},
    };
    EXPECT_NO_THROW(NemotronStreamingConfig().checkUsable());
    EXPECT_NO_THROW(fallbacks().checkUsable());
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.named);
        NemotronStreamingConfig config;
        testCase.change(config);
        try {
            config.checkUsable();
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            EXPECT_NE(std::string(error.what()).find(testCase.named), std::string::npos) << error.what();
        }
    }
}

std::vector<float> twoTones(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                                        0.2 * std::sin(2 * std::numbers::pi * 2500.0 * t));
    }
    return samples;
}

TEST(NemotronMelExtractorTest, SilenceGivesTheLogFloorInEveryCell) {
    const auto extractor = NemotronMelExtractor::make(128);
    const auto mel = extractor.melSpectrogram(std::vector<float>(17920, 0.0f));
    EXPECT_EQ(mel->shape(), (std::vector<int64_t>{1, 128, 113}));
    const float floorLog = std::log(std::ldexp(1.0f, -24));
    EXPECT_NEAR(floorLog, -16.6355f, 1e-4f);
    for (const float value : mel->toFloatVector())
        ASSERT_FLOAT_EQ(value, floorLog);
}

TEST(NemotronMelExtractorTest, FrameCountsAtTheEdges) {
    const auto extractor = NemotronMelExtractor::make(128);
    const auto empty = extractor.melSpectrogram({});
    EXPECT_EQ(empty->shape(), (std::vector<int64_t>{1, 128, 1}));
    for (const float value : empty->toFloatVector())
        ASSERT_EQ(value, 0.0f); // no logarithm of nothing
    EXPECT_EQ(extractor.melSpectrogram(std::vector<float>{0.25f})->shape(),
              (std::vector<int64_t>{1, 128, 1}));
    EXPECT_EQ(extractor.melSpectrogram(std::vector<float>(35840))->shape(),
              (std::vector<int64_t>{1, 128, 225}));
    EXPECT_EQ(extractor.melSpectrogram(std::vector<float>(8960))->shape(),
              (std::vector<int64_t>{1, 128, 57}));
    EXPECT_EQ(NemotronMelExtractor::make(80).melSpectrogram(std::vector<float>(160))->shape(),
              (std::vector<int64_t>{1, 80, 2}));
}

TEST(NemotronMelExtractorTest, TheArrayIsTheEngineOutputTransposed) {
    const auto samples = twoTones(17920);
    const auto extractor = NemotronMelExtractor::make(128);
    const auto mel = extractor.melSpectrogram(samples);
    DuzezorEduzu::AudioMelSpectrogram engine(16000, 128, 512, 160, 400, 0.97f, 1, std::ldexp(1.0f, -24),
                                             DuzezorEduzu::AudioMelSpectrogram::LogFloorMode::additive,
                                             false);
    const auto frames = engine.computeFlatTransposed(samples, 0.0f);
    ASSERT_EQ(frames.numFrames, 113);
    for (int64_t t = 0; t < 113; ++t)
        for (int64_t m = 0; m < 128; ++m)
            ASSERT_EQ(mel->value({0, m, t}), frames.mel[static_cast<std::size_t>(t * 128 + m)])
                << t << " " << m;
}

} // namespace
