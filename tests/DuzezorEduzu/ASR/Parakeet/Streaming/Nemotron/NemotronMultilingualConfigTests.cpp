#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::NemotronMultilingualDecoded;
using DuzezorEduzu::NemotronMultilingualStreamingConfig;
using DuzezorEduzu::NemotronMultilingualTokenizer;
using Config = NemotronMultilingualStreamingConfig;

Config readMultilingualMetadata(const std::string &text) {
    test_support::TempFolder folder("multilingual-metadata");
    const fs::path path = folder.path() / "metadata.json";
    std::ofstream(path) << text;
    return Config::fromFile(path);
}

TEST(NemotronMultilingualConfigTest, MetadataFallbacksDeriveFromWhatWasRead) {
    const struct {
        const char *json;
        std::function<void(Config &)> expectedChanges;
    } cases[] = {
        {"{}", [](Config &) {}},
        {R"({"chunk_mel_frames": 56})",
         [](Config &c) { c.chunkMelFrames = 56, c.chunkMs = 560, c.totalMelFrames = 65; }},
        // The total follows the chunk plus 9 frames, never pre_encode_cache.
        {R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})",
         [](Config &c) { c.chunkMelFrames = 56, c.chunkMs = 560, c.totalMelFrames = 65, c.preEncodeCache = 4; }},
        {R"({"chunk_mel_frames": 56.0, "chunk_ms": 700, "total_mel_frames": 70})",
         [](Config &c) { c.chunkMelFrames = 56, c.chunkMs = 700, c.totalMelFrames = 70; }},
        {R"({"chunk_mel_frames": 56.5})", [](Config &) {}},
        {R"({"vocab_size": 500})", [](Config &c) { c.vocabSize = 500, c.blankIdx = 500; }},
        {R"({"vocab_size": 500, "blank_idx": 0})", [](Config &c) { c.vocabSize = 500, c.blankIdx = 0; }},
        {R"({"vocab_size": 500, "blank_idx": "x"})", [](Config &c) { c.vocabSize = 500, c.blankIdx = 500; }},
        {R"({"vocab_size": "500", "blank_idx": 7})", [](Config &c) { c.blankIdx = 7; }},
        {R"({"prompt_dictionary": {"en": "1"}})", [](Config &) {}},
        {R"({"prompt_dictionary": {"en": 1, "de": 2.0}, "default_prompt_id": 3, "num_prompts": 4})",
         [](Config &c) { c.promptDictionary = {{"en", 1}, {"de", 2}}, c.defaultPromptId = 3, c.numPrompts = 4; }},
        {R"({"prompt_dictionary": [1]})", [](Config &) {}},
        {R"({"lang_tag_token_ids": [3, "4"]})", [](Config &) {}},
        {R"({"lang_tag_token_ids": [9, 3]})", [](Config &c) { c.langTagTokenIds = {3, 9}; }},
        {R"({"cache_channel_shape": [1, 2], "cache_time_shape": [1, true]})",
         [](Config &c) { c.cacheChannelShape = {1, 2}; }},
        {R"({"encoder_dim": 8, "decoder_hidden": 4, "decoder_layers": 1, "sample_rate": 8000, "mel_features": 80,
             "unknown": [1]})",
         [](Config &c) { c.encoderDim = 8, c.decoderHidden = 4, c.decoderLayers = 1, c.sampleRate = 8000, c.melFeatures = 80; }},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.json);
        Config expected;
        testCase.expectedChanges(expected);
        EXPECT_EQ(readMultilingualMetadata(testCase.json), expected);
    }
    // A tag declared twice, or one the joint cannot emit, is refused naming the key.
    for (const char *json : {R"({"lang_tag_token_ids": [9, 3, 9]})", R"({"lang_tag_token_ids": [-1]})",
                             R"({"vocab_size": 500, "lang_tag_token_ids": [500]})"}) {
        SCOPED_TRACE(json);
        try {
            readMultilingualMetadata(json);
            ADD_FAILURE() << "expected a refusal";
        } catch (const ASRError &error) {
            EXPECT_NE(error.message().find("lang_tag_token_ids"), std::string::npos) << error.message();
        }
    }
}

TEST(NemotronMultilingualConfigTest, BuiltInRecordAndChunkSamples) {
    const Config config;
    EXPECT_EQ(config.chunkSamples(), 17920);
    EXPECT_EQ(readMultilingualMetadata(R"({"chunk_mel_frames": 56, "sample_rate": 8000})").chunkSamples(), 8960);
    EXPECT_EQ(config.promptId("auto"), 101);
    EXPECT_EQ(config.promptId("en"), 101);
}

TEST(NemotronMultilingualConfigTest, TopLevelThatIsNotAnObjectFails) {
    for (const char *json : {"[]", "3", "\"x\""}) {
        SCOPED_TRACE(json);
        try {
            readMultilingualMetadata(json);
            FAIL() << "expected a failure";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(error.message(), "Invalid multilingual metadata.json format");
        }
    }
    EXPECT_THROW(readMultilingualMetadata("{"), nlohmann::json::parse_error);
}

TEST(NemotronMultilingualConfigTest, PromptLookUp) {
    Config config;
    config.promptDictionary = {{"en", 1}, {"pt-BR", 7}, {"pt", 8}};
    const struct {
        std::optional<std::string> code;
        std::int64_t prompt;
    } cases[] = {
        {"en", 1}, {"en-US", 1}, {"en_us", 1}, {"pt_br", 7}, {"pt-br", 7}, {"PT", 8}, {"pt-", 8},
        {"", 101}, {std::nullopt, 101}, {"xx", 101}, {"EN", 1}, {"-", 101}, {"-pt", 8},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.code.value_or("<none>"));
        EXPECT_EQ(config.promptId(testCase.code), testCase.prompt);
    }
}

const std::string multilingualMarker = "\xE2\x96\x81";

class NemotronMultilingualTokenizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"multilingual-tokenizer"};

    NemotronMultilingualTokenizer make(const nlohmann::json &vocabulary, std::set<std::int64_t> tags) {
        const auto path = folder.path() / "tokenizer.json";
        std::ofstream(path, std::ios::binary) << vocabulary.dump();
        return NemotronMultilingualTokenizer(path, std::move(tags));
    }
};

TEST_F(NemotronMultilingualTokenizerTest, DecodeDropsTagsAndTheFirstTagWithAPieceSetsTheLanguage) {
    const auto tokenizer = make(
        {{"1", "<de>"}, {"2", "<fr>"}, {"3", "<it>"}, {"4", "it"}, {"5", multilingualMarker + "hallo"},
         {"6", multilingualMarker + "welt"}, {"7", multilingualMarker + "a"}, {"8", multilingualMarker},
         {"9", multilingualMarker + "b"}, {"10", "<en>"}},
        {1, 2, 3, 4, 99});
    const struct {
        std::vector<int> ids;
        NemotronMultilingualDecoded expected;
    } cases[] = {
        {{}, {"", std::nullopt}},
        {{1, 5, 2, 6}, {"hallo welt", "de"}},
        {{99, 3, 5}, {"hallo", "it"}},     // a tag without a piece detects nothing
        {{4, 5}, {"hallo", "it"}},         // a tag piece without brackets is taken whole
        {{7, 8, 9}, {"a b", std::nullopt}}, // the doubled space collapses
        {{7, 8, 8, 8, 9}, {"a b", std::nullopt}},
        {{10, 5, 5}, {"<en> hallo hallo", std::nullopt}}, // not in the tag set: an ordinary piece
        {{5, 42, 6}, {"hallo welt", std::nullopt}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testing::PrintToString(testCase.ids));
        const auto decoded = tokenizer.decode(std::span<const int>(testCase.ids));
        EXPECT_EQ(decoded.text, testCase.expected.text);
        EXPECT_EQ(decoded.detectedLanguage, testCase.expected.detectedLanguage);
        const std::vector<std::int64_t> wide(testCase.ids.begin(), testCase.ids.end());
        EXPECT_EQ(tokenizer.decode(std::span<const std::int64_t>(wide)), decoded);
    }
    EXPECT_EQ(tokenizer.rawToken(1), "<de>");
    EXPECT_EQ(tokenizer.rawToken(42), std::nullopt);
}

TEST_F(NemotronMultilingualTokenizerTest, TagLookUpIsExactAndStable) {
    const auto tokenizer = make({{"1", "<EN>"}, {"2", "<en>"}, {"3", "<en>"}, {"4", "<pt-BR>"}}, {3, 2, 1, 4});
    EXPECT_EQ(tokenizer.langTagTokenId("en"), 2);
    EXPECT_EQ(tokenizer.langTagTokenId("EN"), 1);
    EXPECT_EQ(tokenizer.langTagTokenId("pt-BR"), 4);
    EXPECT_EQ(tokenizer.langTagTokenId("pt-br"), std::nullopt);
    const auto untagged = make({{"1", "<en>"}}, {});
    EXPECT_EQ(untagged.langTagTokenId("en"), std::nullopt);
}

TEST(NemotronMultilingualTokenizerStripTest, OnlyOneEnclosingPairGoes) {
    const std::pair<std::string, std::string> cases[] = {
        {"<en>", "en"}, {"<>", ""}, {"<", "<"}, {">", ">"}, {"<en", "<en"}, {"en", "en"}, {"<<en>>", "<en>"}, {"", ""},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(text), expected) << text;
}

TEST_F(NemotronMultilingualTokenizerTest, VocabularyErrorsPassThrough) {
    EXPECT_THROW(NemotronMultilingualTokenizer(folder.path() / "missing.json", {}), std::exception);
    EXPECT_THROW(make(nlohmann::json::array({1}), {}), DuzezorEduzu::TokenizerError);
}

} // namespace
