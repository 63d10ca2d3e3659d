#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDState.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"
#include "tests/support/LSEENDModelFixture.h"

namespace {

using DuzezorEduzu::LSEENDError;
using DuzezorEduzu::LSEENDMetadata;
using DuzezorEduzu::LSEENDState;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

LSEENDMetadata lseendTypesMetadata() {
    return LSEENDMetadata::decode(test_support::lseendTestConfigJSON(),
                                  LSEENDMetadata::KeyDecoding::convertFromSnakeCase);
}

std::string lseendTypesMessageOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const LSEENDError &error) {
        EXPECT_EQ(error.errorCase(), LSEENDError::Case::initializationFailed);
        return error.message().value_or("");
    }
    ADD_FAILURE() << "no LSEENDError";
    return {};
}

TEST(LSEENDMetadataTest, SnakeCaseConfigDecodesWithDerivedSizes) {
    const auto metadata = lseendTypesMetadata();
    EXPECT_EQ(metadata.chunkSize, 10);
    EXPECT_EQ(metadata.maxNspks, 2);
    EXPECT_EQ(metadata.encNLayers, 1);
    EXPECT_EQ(metadata.convKernelSize, 3);
    EXPECT_FLOAT_EQ(metadata.frameDurationSeconds, 0.1f);
    EXPECT_EQ(metadata.melFrames(), 105);
    EXPECT_EQ(metadata.headDim(), 64);
    EXPECT_EQ(metadata.nFFT(), 512);

    LSEENDMetadata sizes = metadata;
    for (const auto &[window, fft] :
         std::vector<std::pair<int, int>>{{400, 512}, {512, 512}, {1, 1}, {513, 1024}}) {
        sizes.winLength = window;
        EXPECT_EQ(sizes.nFFT(), fft) << window;
    }
}

TEST(LSEENDMetadataTest, EncodingUsesFieldNamesAndRoundTrips) {
    const auto metadata = lseendTypesMetadata();
    const auto encoded = nlohmann::json::parse(metadata.encode());
    EXPECT_EQ(encoded.size(), 16u);
    EXPECT_EQ(encoded.at("chunkSize"), 10);
    EXPECT_EQ(encoded.at("encNLayers"), 1);
    EXPECT_EQ(metadata,
              LSEENDMetadata::decode(metadata.encode(), LSEENDMetadata::KeyDecoding::useDefaultKeys));
    // Keys without underscores pass the snake-case conversion unchanged.
    EXPECT_EQ(metadata,
              LSEENDMetadata::decode(metadata.encode(), LSEENDMetadata::KeyDecoding::convertFromSnakeCase));
}

TEST(LSEENDMetadataTest, SnakeCaseKeyConversion) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"chunk_size", "chunkSize"},
        {"max_nspks", "maxNspks"},
        {"enc_n_layers", "encNLayers"},
        {"subsampling", "subsampling"},
        {"_private_key_", "_privateKey_"},
        {"SAMPLE_RATE", "sampleRate"},
        {"a__b", "aB"},
    };
    for (const auto &[key, expected] : cases)
        EXPECT_EQ(LSEENDMetadata::convertFromSnakeCase(key), expected) << key;
}

TEST(LSEENDMetadataTest, EveryMissingKeyFailsNamingIt) {
    const auto full = nlohmann::json::parse(test_support::lseendTestConfigJSON());
    for (const auto &[key, value] : full.items()) {
        auto partial = full;
        partial.erase(key);
        const std::string message = lseendTypesMessageOf([&] {
            LSEENDMetadata::decode(partial.dump(), LSEENDMetadata::KeyDecoding::convertFromSnakeCase);
        });
        EXPECT_NE(message.find("missing key " + LSEENDMetadata::convertFromSnakeCase(key)), std::string::npos)
            << key << ": " << message;
    }
}

TEST(LSEENDMetadataTest, ValuesTheShapesCannotTakeAreRefusedByName) {
    struct LSEENDTypesRefusal {
        std::string key;
        nlohmann::json value;
        std::string named;
    };
    const std::vector<LSEENDTypesRefusal> refusals = {
        {"n_heads", 0, "nHeads"},
        {"n_heads", 512, "nHeads"},
        {"chunk_size", -1, "chunkSize"},
        {"n_mels", 0, "nMels"},
        {"max_speakers", 0, "maxSpeakers"},
        {"hop_length", 0, "hopLength"},
        {"hop_length", 1024, "hopLength"},
        {"subsampling", 0, "subsampling"},
        {"conv_delay", -2, "convDelay"},
        {"context_size", 2, "contextSize"},
        {"sample_rate", 0, "sampleRate"},
        {"frame_duration_seconds", 0.0, "frameDurationSeconds"},
        {"frame_duration_seconds", -0.1, "frameDurationSeconds"},
        {"chunk_size", 1.5, "chunkSize"},
        {"chunk_size", "10", "chunkSize"},
        {"chunk_size", 4294967296LL, "chunkSize"},
    };
    for (const auto &refusal : refusals) {
        auto config = nlohmann::json::parse(test_support::lseendTestConfigJSON());
        config[refusal.key] = refusal.value;
        const std::string message = lseendTypesMessageOf([&] {
            LSEENDMetadata::decode(config.dump(), LSEENDMetadata::KeyDecoding::convertFromSnakeCase);
        });
        EXPECT_NE(message.find(refusal.named), std::string::npos)
            << refusal.key << " " << refusal.value << ": " << message;
    }
    // JSON has no infinity: a frame duration that overflows a float is one.
    auto config = nlohmann::json::parse(test_support::lseendTestConfigJSON());
    config["frame_duration_seconds"] = 1e300;
    EXPECT_NE(lseendTypesMessageOf([&] {
                  LSEENDMetadata::decode(config.dump(), LSEENDMetadata::KeyDecoding::convertFromSnakeCase);
              }).find("frameDurationSeconds"),
              std::string::npos);
    EXPECT_FALSE(lseendTypesMessageOf([] {
                     LSEENDMetadata::decode("[1, 2]", LSEENDMetadata::KeyDecoding::convertFromSnakeCase);
                 }).empty());
}

TEST(LSEENDErrorTest, WhatNamesTheCaseAndCarriesTheMessage) {
    EXPECT_STREQ(LSEENDError::initializationFailed("No model").what(),
                 "LSEENDError.initializationFailed: No model");
    EXPECT_STREQ(LSEENDError::inferenceFailed("bad").what(), "LSEENDError.inferenceFailed: bad");
    EXPECT_STREQ(LSEENDError::invalidInputSize("n").what(), "LSEENDError.invalidInputSize: n");
    EXPECT_STREQ(LSEENDError::notInitialized().what(), "LSEENDError.notInitialized");
    EXPECT_EQ(LSEENDError::notInitialized().message(), std::nullopt);
    EXPECT_EQ(LSEENDError::inferenceFailed("bad").message(), "bad");
}

float lseendTypesSum(const MLMultiArray &array) {
    float sum = 0.0f;
    for (float value : array.toFloatVector())
        sum += std::fabs(value);
    return sum;
}

void lseendTypesFill(const LSEENDState &state, float base) {
    int i = 0;
    for (const auto *array : {&state.encRetKv, &state.encRetScale, &state.encConvCache, &state.cnnWindow,
                              &state.decRetKv, &state.decRetScale}) {
        ++i;
        for (int64_t k = 0; k < (*array)->count(); ++k)
            (*array)->setValue(k, base + static_cast<float>(i) + static_cast<float>(k % 7));
    }
}

TEST(LSEENDStateTest, ShapesAreZeroedAndAligned) {
    const LSEENDState state(lseendTypesMetadata());
    EXPECT_EQ(state.encRetKv->shape(), (std::vector<int64_t>{1, 1, 4, 64, 64}));
    EXPECT_EQ(state.encRetScale->shape(), (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(state.encConvCache->shape(), (std::vector<int64_t>{1, 1, 3, 256}));
    EXPECT_EQ(state.cnnWindow->shape(), (std::vector<int64_t>{1, 256, 4}));
    EXPECT_EQ(state.decRetKv->shape(), (std::vector<int64_t>{1, 2, 4, 64, 64}));
    EXPECT_EQ(state.decRetScale->shape(), (std::vector<int64_t>{1, 1}));
    for (const auto *array : {&state.encRetKv, &state.encRetScale, &state.encConvCache, &state.cnnWindow,
                              &state.decRetKv, &state.decRetScale}) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>((*array)->dataPointer()) % 64, 0u);
        EXPECT_EQ((*array)->dataType(), MLMultiArrayDataType::Float32);
        EXPECT_EQ(lseendTypesSum(**array), 0.0f);
    }
}

TEST(LSEENDStateTest, CopiesAreIndependentAndResetZeroes) {
    LSEENDState source(lseendTypesMetadata());
    lseendTypesFill(source, 1.0f);
    const auto before = source.decRetKv->toFloatVector();

    LSEENDState copy = source.copy();
    EXPECT_NE(copy.decRetKv.get(), source.decRetKv.get());
    EXPECT_EQ(copy.decRetKv->toFloatVector(), before);
    EXPECT_EQ(copy.cnnWindow->toFloatVector(), source.cnnWindow->toFloatVector());
    lseendTypesFill(copy, 100.0f);
    EXPECT_EQ(source.decRetKv->toFloatVector(), before);

    // A copied record shares its arrays.
    const LSEENDState shared = source;
    source.reset();
    for (const auto *array : {&shared.encRetKv, &shared.encRetScale, &shared.encConvCache, &shared.cnnWindow,
                              &shared.decRetKv, &shared.decRetScale})
        EXPECT_EQ(lseendTypesSum(**array), 0.0f);
    EXPECT_GT(lseendTypesSum(*copy.decRetKv), 0.0f);
}

TEST(LSEENDStateTest, CopyIntoArraysWithOtherStrides) {
    LSEENDState source(lseendTypesMetadata());
    lseendTypesFill(source, 3.0f);
    // Contiguous targets: the aligned source arrays have innermost runs padded to 16.
    const auto plain = [](const LSEENDState::Array &like) {
        return std::make_shared<MLMultiArray>(like->shape(), MLMultiArrayDataType::Float32);
    };
    LSEENDState target(plain(source.encRetKv), plain(source.encRetScale), plain(source.encConvCache),
                       plain(source.cnnWindow), plain(source.decRetKv), plain(source.decRetScale));
    EXPECT_NE(source.encRetScale->strides(), target.encRetScale->strides());
    source.copy(target);
    EXPECT_EQ(target.encRetScale->toFloatVector(), source.encRetScale->toFloatVector());
    EXPECT_EQ(target.cnnWindow->toFloatVector(), source.cnnWindow->toFloatVector());
    EXPECT_EQ(target.decRetKv->toFloatVector(), source.decRetKv->toFloatVector());
}

} // namespace
