#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerTestAccess.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronEnvironment.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using DuzezorEduzu::ASRError;
using DuzezorEduzu::NemotronEnvironment;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using BuffersArray = std::shared_ptr<MLMultiArray>;

// [1, a, b] with element (0, i, j) = i * 1000 + j + offset.
BuffersArray buffersRamp(std::int64_t a, std::int64_t b, float offset = 0) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, a, b}, MLMultiArrayDataType::Float32);
    float *data = array->dataPointer<float>();
    for (std::int64_t i = 0; i < a; ++i)
        for (std::int64_t j = 0; j < b; ++j)
            data[i * b + j] = static_cast<float>(i * 1000 + j) + offset;
    return array;
}

// The same elements at padded strides: axis 1 every (2b + 3), axis 2 every 2, so the data has holes.
BuffersArray buffersPadded(const MLMultiArray &source) {
    const std::int64_t a = source.shape()[1];
    const std::int64_t b = source.shape()[2];
    const std::int64_t s1 = 2 * b + 3;
    auto *memory = new float[static_cast<std::size_t>(a * s1)];
    std::fill(memory, memory + a * s1, -99.0f);
    for (std::int64_t i = 0; i < a; ++i)
        for (std::int64_t j = 0; j < b; ++j)
            memory[i * s1 + 2 * j] = source.dataPointer<float>()[i * b + j];
    return std::make_shared<MLMultiArray>(memory, std::vector<std::int64_t>{1, a, b}, MLMultiArrayDataType::Float32,
                                          std::vector<std::int64_t>{a * s1, s1, 2},
                                          [](void *bytes) { delete[] static_cast<float *>(bytes); });
}

float buffersAt(const MLMultiArray &array, std::int64_t i, std::int64_t j) {
    return static_cast<float>(array.value(std::vector<std::int64_t>{0, i, j}));
}

// Column k of the encoder input: a cache frame, a chunk frame or zero.
void buffersExpectColumn(const MLMultiArray &input, std::int64_t column, const std::function<float(std::int64_t bin)> &want) {
    for (std::int64_t f = 0; f < 128; ++f)
        ASSERT_EQ(buffersAt(input, f, column), want(f)) << "bin " << f << ", column " << column;
}

TEST(MultilingualBuffersTest, TheMelCacheCarriesNineFramesIntoTheNextInput) {
    Manager manager; // built-in geometry: 128 bins, 121 = 9 + 112 frames
    const BuffersArray first = buffersRamp(128, 112);
    const BuffersArray input1 = Access::prependMelCache(manager, *first);
    ASSERT_EQ(input1->shape(), (std::vector<std::int64_t>{1, 128, 121}));
    for (std::int64_t k = 0; k < 9; ++k)
        buffersExpectColumn(*input1, k, [](std::int64_t) { return 0.0f; });
    for (std::int64_t k = 0; k < 112; ++k)
        buffersExpectColumn(*input1, 9 + k, [&](std::int64_t f) { return buffersAt(*first, f, k); });

    const BuffersArray cache = Access::extractMelCache(manager, *first);
    ASSERT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 128, 9}));
    Access::setMelCache(manager, cache);
    const BuffersArray second = buffersRamp(128, 112, 0.5f);
    const BuffersArray input2 = Access::prependMelCache(manager, *second);
    for (std::int64_t k = 0; k < 9; ++k)
        buffersExpectColumn(*input2, k, [&](std::int64_t f) { return buffersAt(*first, f, 103 + k); });
    for (std::int64_t k = 0; k < 112; ++k)
        buffersExpectColumn(*input2, 9 + k, [&](std::int64_t f) { return buffersAt(*second, f, k); });

    // The prefetch's twins give the same arrays.
    EXPECT_EQ(Access::prependMelCachePure(cache, *second, 121, 128, 9)->toFloatVector(), input2->toFloatVector());
    EXPECT_EQ(Access::extractMelCachePure(*first, 128, 9)->toFloatVector(), cache->toFloatVector());
}

TEST(MultilingualBuffersTest, ShortLongAndTinyChunks) {
    struct Case {
        std::int64_t frames;
        std::int64_t cacheFrames; // of a previous chunk this long, 0 for none
    };
    for (const Case c : {Case{50, 0}, Case{130, 0}, Case{112, 5}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames after a chunk of " << c.cacheFrames);
        BuffersArray cache;
        if (c.cacheFrames > 0) {
            cache = Access::extractMelCachePure(*buffersRamp(128, c.cacheFrames, 0.25f), 128, 9);
            ASSERT_EQ(cache->shape()[2], c.cacheFrames); // fewer frames than 9: all of them
        }
        const BuffersArray mel = buffersRamp(128, c.frames);
        const BuffersArray input = Access::prependMelCachePure(cache, *mel, 121, 128, 9);
        for (std::int64_t k = 0; k < 121; ++k) {
            if (k < c.cacheFrames)
                buffersExpectColumn(*input, k, [&](std::int64_t f) { return buffersAt(*cache, f, k); });
            else if (k < 9 || k - 9 >= c.frames)
                buffersExpectColumn(*input, k, [](std::int64_t) { return 0.0f; }); // gap, or after a short chunk
            else
                buffersExpectColumn(*input, k, [&](std::int64_t f) { return buffersAt(*mel, f, k - 9); }); // frames past 112 dropped
        }
        EXPECT_EQ(Access::extractMelCachePure(*mel, 128, 9)->toFloatVector(),
                  Access::extractMelCachePure(*buffersPadded(*mel), 128, 9)->toFloatVector());
    }
}

TEST(MultilingualBuffersTest, StepsAreOneFrameOfEitherLayout) {
    const BuffersArray encoded = buffersRamp(1024, 14);   // channels on axis 1
    const BuffersArray projection = buffersRamp(14, 640); // frames on axis 1
    for (const BuffersArray &source : {encoded, buffersPadded(*encoded)}) {
        auto buffer = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1024, 1}, MLMultiArrayDataType::Float32);
        Access::fillEncoderStep(*buffer, *source, 5);
        const BuffersArray fresh = Access::extractEncoderStep(*source, 5);
        ASSERT_EQ(fresh->shape(), (std::vector<std::int64_t>{1, 1024, 1}));
        for (std::int64_t d = 0; d < 1024; ++d) {
            ASSERT_EQ(buffer->dataPointer<float>()[d], static_cast<float>(d * 1000 + 5));
            ASSERT_EQ(fresh->dataPointer<float>()[d], static_cast<float>(d * 1000 + 5));
        }
    }
    for (const BuffersArray &source : {projection, buffersPadded(*projection)}) {
        auto buffer = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 640}, MLMultiArrayDataType::Float32);
        Access::fillEncoderProjStep(*buffer, *source, 5);
        const BuffersArray fresh = Access::extractEncoderProjStep(*source, 5);
        ASSERT_EQ(fresh->shape(), (std::vector<std::int64_t>{1, 1, 640}));
        for (std::int64_t p = 0; p < 640; ++p) {
            ASSERT_EQ(buffer->dataPointer<float>()[p], static_cast<float>(5 * 1000 + p));
            ASSERT_EQ(fresh->dataPointer<float>()[p], static_cast<float>(5 * 1000 + p));
        }
    }
    // Only step 0 of the decoder output reaches the joint.
    for (const BuffersArray &source : {buffersRamp(640, 3), buffersPadded(*buffersRamp(640, 3))}) {
        const BuffersArray slice = Access::sliceDecoderOutput(*source);
        ASSERT_EQ(slice->shape(), (std::vector<std::int64_t>{1, 640, 1}));
        for (std::int64_t h = 0; h < 640; ++h)
            ASSERT_EQ(slice->dataPointer<float>()[h], static_cast<float>(h * 1000));
    }
}

TEST(MultilingualBuffersTest, InputsOutsideTheContractAreRefusedByName) {
    const auto message = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            return std::string(error.what());
        }
        return std::string("no error");
    };
    const BuffersArray narrow = buffersRamp(100, 112);
    EXPECT_NE(message([&] { Access::prependMelCachePure(nullptr, *narrow, 121, 128, 9); }).find("mel has 100 bins"),
              std::string::npos);
    EXPECT_NE(message([&] { Access::extractMelCachePure(*narrow, 128, 9); }).find("mel has 100 bins"), std::string::npos);
    EXPECT_NE(message([&] { Access::prependMelCachePure(buffersRamp(100, 9), *buffersRamp(128, 112), 121, 128, 9); })
                  .find("mel cache has 100 bins"),
              std::string::npos);
    EXPECT_NE(message([&] { Access::prependMelCachePure(nullptr, *buffersRamp(128, 112), 5, 128, 9); })
                  .find("total_mel_frames 5 is smaller than pre_encode_cache 9"),
              std::string::npos);
    const auto flat = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{128, 112}, MLMultiArrayDataType::Float32);
    EXPECT_NE(message([&] { Access::extractMelCachePure(*flat, 128, 9); }).find("\"mel\" has shape [128, 112]"),
              std::string::npos);
    const auto rank1 = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{640}, MLMultiArrayDataType::Float32);
    EXPECT_NE(message([&] { Access::sliceDecoderOutput(*rank1); }).find("\"decoder_out\" has shape [640]"),
              std::string::npos);
}

TEST(MultilingualGateTest, ThresholdAndHangoverValues) {
    struct Threshold {
        const char *text;
        float want;
    };
    for (const Threshold c : {Threshold{"1", 0}, {"0", 0}, {"-0.01", 0}, {"abc", 0}, {"", 0}, {" 0.01", 0},
                              {"0.01x", 0}, {"nan", 0}, {"0.01", 0.01f}, {"0.5", 0.5f}})
        EXPECT_EQ(NemotronEnvironment::parseVadRmsThreshold(std::string(c.text)), c.want) << c.text;
    EXPECT_EQ(NemotronEnvironment::parseVadRmsThreshold(std::nullopt), 0.0f);
    struct Hangover {
        const char *text;
        std::int64_t want;
    };
    for (const Hangover c : {Hangover{"0", 2}, {"-3", 2}, {"x", 2}, {"", 2}, {"+3", 3}, {"3", 3}, {"1", 1},
                             {"++3", 2}, {"+", 2}, {"3.5", 2}, {"99999999999999999999", 2}})
        EXPECT_EQ(NemotronEnvironment::parseVadHangoverChunks(std::string(c.text)), c.want) << c.text;
    EXPECT_EQ(NemotronEnvironment::parseVadHangoverChunks(std::nullopt), 2);
}

// The gate values are read the first time they are needed and never again: a fresh process sees the
// first setting even after the variables change.
void buffersReadGateTwice() {
    ::setenv("DUZEZOREDUZU_VAD_RMS_THRESHOLD", "0.25", 1);
    ::setenv("DUZEZOREDUZU_VAD_HANGOVER_CHUNKS", "4", 1);
    const float threshold = NemotronEnvironment::vadRmsThreshold();
    const std::int64_t hangover = NemotronEnvironment::vadHangoverChunks();
    ::setenv("DUZEZOREDUZU_VAD_RMS_THRESHOLD", "0.75", 1);
    ::setenv("DUZEZOREDUZU_VAD_HANGOVER_CHUNKS", "7", 1);
    const bool same = NemotronEnvironment::vadRmsThreshold() == threshold &&
                      NemotronEnvironment::vadHangoverChunks() == hangover;
    std::exit(threshold == 0.25f && hangover == 4 && same ? 0 : 1);
}

TEST(MultilingualGateTest, GateValuesAreReadOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test_support::ScopedEnv threshold{"DUZEZOREDUZU_VAD_RMS_THRESHOLD"};
    test_support::ScopedEnv hangover{"DUZEZOREDUZU_VAD_HANGOVER_CHUNKS"};
    EXPECT_EXIT(buffersReadGateTwice(), testing::ExitedWithCode(0), "");
}

} // namespace
