#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VectorEstimator.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Voice.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VoiceStyle.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

class Supertonic3VoiceStyleTest : public testing::Test {
protected:
    test_support::TempFolder folder{"supertonic3style"};

    fs::path write(const std::string &name, const std::string &content) {
        const fs::path file = folder.path() / name;
        test_support::writeSupertonic3File(file, content);
        return file;
    }

    static std::string loadError(const fs::path &file) {
        try {
            Supertonic3VoiceStyle::load(file);
        } catch (const Supertonic3Error &error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(Supertonic3VoiceStyleTest, ChecksBothShapesAndNamesTheComponent) {
    const auto wrongTtl = write("A.json", test_support::supertonic3VoiceStyleJson({2, 50, 256}, {1, 8, 16}));
    EXPECT_EQ(loadError(wrongTtl),
              "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got "
              "[2, 50, 256]");
    const auto wrongDp = write("B.json", test_support::supertonic3VoiceStyleJson({1, 50, 256}, {1, 16}));
    EXPECT_EQ(loadError(wrongDp),
              "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16]");
}

TEST_F(Supertonic3VoiceStyleTest, FlattensInOrderAndNamesTheStyleAfterTheFile) {
    const auto file = write("M1.json", test_support::supertonic3VoiceStyleJson({1, 50, 256}, {1, 8, 16}));
    const auto style = Supertonic3VoiceStyle::load(file);
    EXPECT_EQ(style.name, "M1");
    ASSERT_EQ(style.ttlValues.size(), 50u * 256u);
    EXPECT_FLOAT_EQ(style.ttlValues[257], 0.257f);
    ASSERT_EQ(style.dpValues.size(), 8u * 16u);
    EXPECT_FLOAT_EQ(style.dpValues[127], 1.27f);
    EXPECT_EQ(style.ttlDims, (std::vector<int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpDims, (std::vector<int64_t>{1, 8, 16}));
}

TEST_F(Supertonic3VoiceStyleTest, CorrectDimsWithOtherThanTheirValuesAreRefusedNamingTheFile) {
    // Found at load, naming the file, rather than as a tensor shape error in the middle of synthesis.
    const auto fewTtl =
        write("F2.json", test_support::supertonic3VoiceStyleJson({1, 50, 256}, {1, 8, 16}, 3, 8));
    EXPECT_EQ(loadError(fewTtl), "Supertonic3 voice style load failed at " + fewTtl.string() +
                                     ": style_ttl holds 768 values, its dims [1, 50, 256] need 12800");
    const auto fewDp =
        write("F3.json", test_support::supertonic3VoiceStyleJson({1, 50, 256}, {1, 8, 16}, 50, 2));
    EXPECT_EQ(loadError(fewDp), "Supertonic3 voice style load failed at " + fewDp.string() +
                                    ": style_dp holds 32 values, its dims [1, 8, 16] need 128");
}

TEST_F(Supertonic3VoiceStyleTest, ReadAndDecodeFailuresNameThePath) {
    auto value =
        nlohmann::json::parse(test_support::supertonic3VoiceStyleJson({1, 50, 256}, {1, 8, 16}, 1, 1));
    value["style_dp"].erase("type");
    const auto noType = write("X.json", value.dump());
    const std::string noTypeError = loadError(noType);
    EXPECT_EQ(
        noTypeError.rfind("Supertonic3 voice style load failed at " + noType.string() + ": decode: ", 0), 0u)
        << noTypeError;
    EXPECT_NE(noTypeError.find("type"), std::string::npos) << noTypeError;

    const auto notJson = write("Y.json", "{not json");
    EXPECT_EQ(loadError(notJson).rfind(
                  "Supertonic3 voice style load failed at " + notJson.string() + ": decode: ", 0),
              0u);

    const auto missing = folder.path() / "missing.json";
    const std::string missingError = loadError(missing);
    EXPECT_EQ(missingError.rfind("Supertonic3 voice style load failed at " + missing.string() + ": ", 0), 0u);
    EXPECT_EQ(missingError.find("decode: "), std::string::npos) << missingError;
}

TEST(Supertonic3StyleData, EncodesBackToTheSameMembers) {
    const auto value =
        nlohmann::json::parse(R"({"style_ttl": {"data": [[[0.5, -1.25], [2.0, 0.0]]], "dims": [1, 2, 2],
        "type": "float32"}, "style_dp": {"data": [[[1.5]]], "dims": [1, 1, 1], "type": "float16"}})");
    EXPECT_EQ(Supertonic3VoiceStyleData::fromJson(value).toJson(), value);
}

TEST(Supertonic3Voices, NamesAreMatchedUpperCased) {
    EXPECT_EQ(supertonic3Voice("m3"), Supertonic3Voice::m3);
    EXPECT_EQ(supertonic3Voice("M3"), Supertonic3Voice::m3);
    EXPECT_EQ(supertonic3Voice("f5"), Supertonic3Voice::f5);
    EXPECT_EQ(supertonic3Voice("X1"), std::nullopt);
    EXPECT_EQ(supertonic3Voice(""), std::nullopt);
    EXPECT_EQ(Supertonic3Voices::defaultVoice, Supertonic3Voice::m1);
    EXPECT_EQ(fileName(Supertonic3Voice::f2), "voice_styles/F2.json");
    std::string order;
    for (const auto voice : Supertonic3Voices::allCases)
        order += std::string(rawValue(voice)) + " ";
    EXPECT_EQ(order, "F1 F2 F3 F4 F5 M1 M2 M3 M4 M5 ");
}

TEST(Supertonic3VectorEstimators, DownloadVariants) {
    using Q = Supertonic3Quantization;
    EXPECT_EQ(Supertonic3VectorEstimator::dynamic(Q::int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(Supertonic3VectorEstimator::aneBucketed(Q::int4).downloadVariant(), "ane-int4");
    EXPECT_EQ(Supertonic3VectorEstimator::dynamic(Q::int8).downloadVariant(), "dyn-int8");
    EXPECT_EQ(Supertonic3VectorEstimator::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_EQ(Supertonic3VectorEstimator::defaultOption(), Supertonic3VectorEstimator::aneBucketed(Q::int4));
    EXPECT_NE(Supertonic3VectorEstimator::dynamic(Q::int4), Supertonic3VectorEstimator::aneBucketed(Q::int4));
    EXPECT_NE(Supertonic3VectorEstimator::dynamic(Q::int4), Supertonic3VectorEstimator::dynamic(Q::int8));
}

TEST(Supertonic3Configs, AllSixKeysAreRequiredAndOthersIgnored) {
    const auto full =
        nlohmann::json::parse(R"({"ae": {"sample_rate": 22050, "base_chunk_size": 256, "extra": 1},
        "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}, "other": [1, 2]})");
    const auto config = Supertonic3Config::fromJson(full);
    EXPECT_EQ(config.ae.sampleRate, 22050);
    EXPECT_EQ(config.ae.baseChunkSize, 256);
    EXPECT_EQ(config.ttl.chunkCompressFactor, 4);
    EXPECT_EQ(config.ttl.latentDim, 32);
    EXPECT_EQ(Supertonic3Config::fromJson(config.toJson()), config);

    auto noLatentDim = full;
    noLatentDim["ttl"].erase("latent_dim");
    EXPECT_THROW(Supertonic3Config::fromJson(noLatentDim), nlohmann::json::exception);
    auto textRate = full;
    textRate["ae"]["sample_rate"] = "44100";
    EXPECT_THROW(Supertonic3Config::fromJson(textRate), nlohmann::json::exception);

    // Sizes that would divide by zero, size nothing or overflow the latent's int sizes.
    struct SizeCase {
        const char *section;
        const char *key;
        nlohmann::json value;
        std::string message;
    };
    const SizeCase sizeCases[] = {
        {"ae", "sample_rate", 0, "tts.json: sample_rate is 0; it must be positive"},
        {"ae", "sample_rate", -44100, "tts.json: sample_rate is -44100; it must be positive"},
        {"ae", "base_chunk_size", 0, "tts.json: base_chunk_size is 0; it must be positive"},
        {"ttl", "chunk_compress_factor", -1, "tts.json: chunk_compress_factor is -1; it must be positive"},
        {"ttl", "latent_dim", 0, "tts.json: latent_dim is 0; it must be positive"},
        {"ae", "base_chunk_size", 1000000000,
         "tts.json: base_chunk_size x chunk_compress_factor is 1000000000 x 4; it must be a product of at "
         "most "
         "2147483647"},
        {"ttl", "latent_dim", 2000000000,
         "tts.json: chunk_compress_factor x latent_dim is 4 x 2000000000; it must be a product of at most "
         "2147483647"},
    };
    for (const auto &c : sizeCases) {
        auto hostile = full;
        hostile[c.section][c.key] = c.value;
        try {
            Supertonic3Config::fromJson(hostile);
            ADD_FAILURE() << c.key << " " << c.value << " was accepted";
        } catch (const Supertonic3Error &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }

    const auto defaults = Supertonic3Config::defaults();
    EXPECT_EQ(defaults.ae.sampleRate, 44100);
    EXPECT_EQ(defaults.ae.baseChunkSize, 512);
    EXPECT_EQ(defaults.ttl.chunkCompressFactor, 6);
    EXPECT_EQ(defaults.ttl.latentDim, 24);
}

TEST(Supertonic3Errors, MessagesCarryTheirValues) {
    EXPECT_STREQ(
        Supertonic3Error::unsupportedLanguage("zh").what(),
        "Supertonic3 unsupported language 'zh'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, "
        "fr, hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    const std::pair<Supertonic3Error, const char *> cases[] = {
        {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"),
         "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("A.mlmodelc", "bad"),
         "Supertonic3 model appears corrupted: A.mlmodelc (bad)"},
        {Supertonic3Error::downloadFailed("offline"), "Supertonic3 download failed: offline"},
        {Supertonic3Error::voiceStyleLoadFailed("/x/M1.json", "gone"),
         "Supertonic3 voice style load failed at /x/M1.json: gone"},
        {Supertonic3Error::unicodeIndexerLoadFailed("bad"),
         "Supertonic3 unicode_indexer.json load failed: bad"},
        {Supertonic3Error::configLoadFailed("bad"), "Supertonic3 tts.json load failed: bad"},
        {Supertonic3Error::textTooLong(80, 70),
         "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
        {Supertonic3Error::inferenceFailed("vocoder", "boom"), "Supertonic3 vocoder inference failed: boom"},
        {Supertonic3Error::invalidTensorShape("tensor", "[1, 2]", "len=3"),
         "Supertonic3 tensor tensor shape mismatch: expected [1, 2], got len=3"},
        {Supertonic3Error::notInitialized(),
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), "Supertonic3 received empty text after normalization."},
    };
    for (const auto &[error, text] : cases)
        EXPECT_STREQ(error.what(), text);
    EXPECT_EQ(Supertonic3Error::listText({}), "[]");
}

} // namespace
} // namespace DuzezorEduzu
