#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManagerTestAccess.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/Float16.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace kit = multilingualkit;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::CustomVocabularyTerm;
using DuzezorEduzu::NemotronMultilingualStreamingConfig;
using DuzezorEduzu::NemotronMultilingualTokenizer;
using DuzezorEduzu::NemotronVocabularyBias;
using Candidate = NemotronVocabularyBias::Candidate;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const char *const vocabularyCategory = "NemotronMultilingualStreaming";
const std::string marker = "\xE2\x96\x81";
constexpr std::int64_t vocabularyBlank = 40;

// Pieces of the small vocabularies below.
const std::map<std::int64_t, std::string> kestrelPieces{
    {1, marker + "k"}, {2, marker + "ke"}, {3, marker + "kes"}, {4, "t"},       {5, "trel"},
    {6, marker + "bay"}, {7, "<en>"},    {8, "<blank>"},      {9, marker + "Hello"}, {10, marker + "hello"},
    {11, marker + "n"}, {12, marker + "ne"}, {13, "\xE6\x9D\xB1"} /* 東 */, {14, "w"}};

std::map<std::int64_t, float> boosts(const std::vector<Candidate> &candidates) {
    std::map<std::int64_t, float> out;
    for (const auto &candidate : candidates)
        out[candidate.tokenId] = candidate.boost;
    return out;
}

std::unique_ptr<NemotronVocabularyBias> biasFor(const std::vector<CustomVocabularyTerm> &terms) {
    return NemotronVocabularyBias::make(terms, kestrelPieces, NemotronVocabularyBias::defaultBoost);
}

std::shared_ptr<MLMultiArray> logitsArray(const std::vector<float> &values, MLMultiArrayDataType type) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, static_cast<std::int64_t>(values.size())}, type);
    for (std::size_t i = 0; i < values.size(); ++i)
        array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// The small vocabulary (blank 40, tag 7) planted in a manager without models.
void plantKestrelVocabulary(Manager &manager, const fs::path &path) {
    nlohmann::json document = nlohmann::json::object();
    for (const auto &[id, piece] : kestrelPieces)
        document[std::to_string(id)] = piece;
    std::ofstream(path) << document.dump();
    NemotronMultilingualStreamingConfig config;
    config.vocabSize = vocabularyBlank;
    config.blankIdx = vocabularyBlank;
    Access::setConfig(manager, config);
    Access::setTokenizer(manager, std::make_shared<NemotronMultilingualTokenizer>(path, std::set<std::int64_t>{7}));
}

class MultilingualVocabularyTest : public testing::Test {
protected:
    test_support::TempFolder folder{"multilingual-vocabulary"};
    Manager manager;

    void plantVocabulary() { plantKestrelVocabulary(manager, folder.path() / "tokenizer.json"); }
};

TEST_F(MultilingualVocabularyTest, WeightsGiveTheBoostOrDropTheTerm) {
    plantVocabulary();
    const struct {
        std::optional<float> weight;
        std::optional<float> boost; // nothing: the term is dropped
    } cases[] = {{std::nullopt, 4.5f}, {6.0f, 6.0f}, {6.5f, 4.5f}, {2.0f, 2.0f}, {0.0f, std::nullopt}, {-1.0f, std::nullopt}};
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.weight ? std::to_string(*testCase.weight) : "none");
        test_support::LogCapture log(vocabularyCategory);
        manager.setCustomVocabulary({CustomVocabularyTerm("kestrel", testCase.weight)});
        const auto *bias = Access::bias(manager);
        EXPECT_EQ(bias != nullptr, testCase.boost.has_value());
        if (bias) {
            EXPECT_EQ(bias->freshStartCandidates(), (std::map<std::int64_t, float>{{2, *testCase.boost}, {3, *testCase.boost}}));
        } else {
            EXPECT_TRUE(log.has("Custom vocabulary: no usable terms after length/weight guards"));
        }
    }
    test_support::LogCapture log(vocabularyCategory);
    manager.setCustomVocabulary({CustomVocabularyTerm("kestrel", 6.5f), CustomVocabularyTerm("bayou", 9.0f),
                                 CustomVocabularyTerm("newt", 6.0f)});
    EXPECT_EQ(log.containing("Custom vocabulary: ").size(), 1u);
    EXPECT_TRUE(log.has("Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead (a weight that "
                        "large is a CTC rescoring value, not a per-token logit bonus)"));
    manager.setCustomVocabulary({});
    EXPECT_EQ(Access::bias(manager), nullptr);
}

TEST(NemotronVocabularyBiasTest, SurfacesAndPieceForms) {
    const struct {
        std::string text;
        std::vector<std::string> aliases;
        std::vector<std::string> usable;
    } surfaces[] = {
        {"AI", {}, {}},
        {"A I", {}, {}},
        {"SQL", {}, {"SQL"}},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", {}, {"\xE6\x9D\xB1\xE4\xBA\xAC"}}, // 東京
        {"\xE6\x9D\xB1", {}, {}},                                       // 東
        {"Kubernetes", {"K8", "kube ctl"}, {"Kubernetes", "kube ctl"}},
        {"e\xCC\x81t\xC3\xA9", {}, {"e\xCC\x81t\xC3\xA9"}}, // three characters, four code points
    };
    for (const auto &testCase : surfaces)
        EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(CustomVocabularyTerm(testCase.text, std::nullopt, testCase.aliases), 4.5f),
                  testCase.usable)
            << testCase.text;

    const struct {
        std::string surface;
        std::u32string form;
    } forms[] = {
        {"New York", U"\u2581new\u2581york"},
        {"Aurora \xE6\x9D\xB1\xE4\xBA\xAC", U"\u2581aurora\u2581\u6771\u4eac"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC \xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC", U"\u6771\u4eac\u30bf\u30ef\u30fc"},
        {"Hello World", U"\u2581hello\u2581world"},
        {"Go \xE6\x9D\xB1\xE4\xBA\xAC", U"\u2581go\u2581\u6771\u4eac"},
        {"  Caf\x65\xCC\x81\tBar ", U"\u2581caf\u00e9\u2581bar"}, // NFC after lower-casing; any whitespace
    };
    for (const auto &testCase : forms)
        EXPECT_EQ(NemotronVocabularyBias::pieceForm(testCase.surface), testCase.form) << testCase.surface;
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("New York").size(), 9u);
}

TEST(NemotronVocabularyBiasTest, KestrelBayStepByStep) {
    auto bias = biasFor({CustomVocabularyTerm("Kestrel Bay")});
    ASSERT_NE(bias, nullptr);
    EXPECT_EQ(bias->tailCap(), 12u);
    // '▁k' has one letter, '▁bay' does not begin the form.
    EXPECT_EQ(boosts(bias->candidates()), (std::map<std::int64_t, float>{{2, 4.5f}, {3, 4.5f}}));
    bias->observe(3); // ▁kes
    EXPECT_EQ(boosts(bias->candidates()), (std::map<std::int64_t, float>{{2, 4.5f}, {3, 4.5f}, {4, 4.5f}, {5, 4.5f}}));
    bias->observe(5); // trel
    EXPECT_EQ(boosts(bias->candidates()), (std::map<std::int64_t, float>{{2, 4.5f}, {3, 4.5f}, {6, 4.5f}}));
    // Tags, specials and the blank have no piece here: nothing changes.
    for (const std::int64_t silent : {7, 8, 40, 99999}) {
        bias->observe(silent);
        EXPECT_EQ(bias->tail(), U"\u2581kestrel");
    }
    bias->resetMatchState();
    EXPECT_TRUE(bias->tail().empty());
    const auto fresh = bias->freshStartCandidates();
    EXPECT_EQ(boosts(bias->candidates()), fresh);
    // The order is by token id.
    EXPECT_EQ(bias->candidates(), (std::vector<Candidate>{{2, 4.5f}, {3, 4.5f}}));
}

TEST(NemotronVocabularyBiasTest, WhichPiecesAreBoosted) {
    {
        SCOPED_TRACE("case and composition share a key");
        const auto bias = biasFor({CustomVocabularyTerm("hello")});
        EXPECT_EQ(boosts(bias->candidates()), (std::map<std::int64_t, float>{{9, 4.5f}, {10, 4.5f}}));
    }
    {
        SCOPED_TRACE("a one-letter word start never starts a term");
        const auto bias = biasFor({CustomVocabularyTerm("new york")});
        EXPECT_EQ(boosts(bias->candidates()), (std::map<std::int64_t, float>{{12, 4.5f}}));
    }
    {
        SCOPED_TRACE("a CJK-initial term starts with its single character");
        const auto bias = biasFor({CustomVocabularyTerm("\xE6\x9D\xB1\xE4\xBA\xAC")});
        EXPECT_EQ(boosts(bias->candidates()), (std::map<std::int64_t, float>{{13, 4.5f}}));
    }
    {
        SCOPED_TRACE("the largest boost wins");
        const auto bias = biasFor({CustomVocabularyTerm("kestrel", 2.0f), CustomVocabularyTerm("kes tow", 5.0f)});
        EXPECT_EQ(boosts(bias->candidates()), (std::map<std::int64_t, float>{{2, 5.0f}, {3, 5.0f}}));
    }
    {
        SCOPED_TRACE("the tail keeps its last tailCap code points");
        const auto bias = biasFor({CustomVocabularyTerm("twt")}); // ▁twt: cap 4
        for (int i = 0; i < 6; ++i)
            bias->observe(i % 2 ? 14 : 4); // t w t w t w
        EXPECT_EQ(bias->tail(), U"twtw");
        EXPECT_EQ(bias->tail().size(), bias->tailCap());
    }
}

TEST_F(MultilingualVocabularyTest, SelectTokenAppliesTheBias) {
    plantVocabulary();
    std::vector<float> logits(41, -10.0f);
    logits[vocabularyBlank] = 5.0f;
    logits[2] = 0.5f; // 0.5 + 4.5 ties the blank
    EXPECT_EQ(Access::selectToken(manager, *logitsArray(logits, MLMultiArrayDataType::Float32)), vocabularyBlank);
    manager.setCustomVocabulary({CustomVocabularyTerm("kestrel")});
    ASSERT_NE(Access::bias(manager), nullptr);
    EXPECT_EQ(Access::selectToken(manager, *logitsArray(logits, MLMultiArrayDataType::Float32)), vocabularyBlank);
    logits[3] = 0.75f;
    for (const auto type : {MLMultiArrayDataType::Float32, MLMultiArrayDataType::Float16})
        EXPECT_EQ(Access::selectToken(manager, *logitsArray(logits, type)), 3) << static_cast<int>(type);
    // A short array: candidates past its end are not read.
    std::vector<float> shortLogits{1.0f, 0.0f, -2.0f};
    EXPECT_EQ(Access::selectToken(manager, *logitsArray(shortLogits, MLMultiArrayDataType::Float32)), 2);
    shortLogits.resize(2);
    EXPECT_EQ(Access::selectToken(manager, *logitsArray(shortLogits, MLMultiArrayDataType::Float32)), 0);
    // Other element types are refused rather than misread.
    try {
        Access::selectToken(manager, *logitsArray(logits, MLMultiArrayDataType::Int32));
        ADD_FAILURE() << "read int32 logits";
    } catch (const ASRError &error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: Logits must be Float32 or Float16");
    }
    // reset() forgets the match.
    Access::bias(manager)->observe(3);
    manager.reset();
    EXPECT_TRUE(Access::bias(manager)->tail().empty());
}

// The switch is read once per process, so each setting runs in a fresh child.
std::int64_t flippedPick(const char *logSetting) {
    ::setenv("DUZEZOREDUZU_BIAS_LOG", logSetting, 1);
    Manager manager;
    const test_support::TempFolder folder("bias-flip");
    plantKestrelVocabulary(manager, folder.path() / "tokenizer.json");
    manager.setCustomVocabulary({CustomVocabularyTerm("kestrel")});
    std::vector<float> logits(41, -10.0f);
    logits[vocabularyBlank] = -1.0f;
    logits[3] = -3.0f;
    return Access::selectToken(manager, *logitsArray(logits, MLMultiArrayDataType::Float32));
}

void selectWithFlip(const char *logSetting) { std::exit(flippedPick(logSetting) == 3 ? 0 : 1); }

TEST(NemotronVocabularyBiasTraceTest, TheTraceLineGoesToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(selectWithFlip("1"), testing::ExitedWithCode(0),
                testing::HasSubstr("bias-flip: '<blank>' (-1.0) -> '" + marker + "kes' (-3.0)\n"));
    for (const char *off : {"0", "false", "FALSE", ""})
        EXPECT_EXIT(selectWithFlip(off), testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("bias-flip")))
            << off;
}

TEST_F(MultilingualVocabularyTest, AnArgmaxOnlyFolderLoadsDecoderJointForTheBias) {
    manager.setCustomVocabulary({CustomVocabularyTerm("kestrel")}); // no tokenizer yet: no bias, no line
    EXPECT_EQ(Access::bias(manager), nullptr);
    const fs::path path = folder.path() / "argmax";
    fs::create_directories(path);
    kit::writeMetadata(path);
    kit::writeTokenizer(path, {{2, marker + "ke"}, {3, marker + "kes"}});
    kit::writeEncoder(path);
    kit::writeFusedStep(path, "decoder_joint_argmax");
    {
        SCOPED_TRACE("without decoder_joint");
        test_support::LogCapture log(vocabularyCategory);
        manager.loadModels(path);
        EXPECT_EQ(Access::bias(manager), nullptr);
        EXPECT_TRUE(log.hasAt(DuzezorEduzu::AppLogger::systemLogType(DuzezorEduzu::AppLogger::Level::error),
                              "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                              "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                              "decoder_joint_noencproj or decoder_joint asset to enable it."));
    }
    kit::writeFusedStep(path, "decoder_joint", kit::Form::package);
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        Manager fresh;
        fresh.setCustomVocabulary({CustomVocabularyTerm("kestrel")});
        test_support::LogCapture log(vocabularyCategory);
        fresh.loadModels(path);
        EXPECT_EQ(log.containing("Compiling decoder_joint.mlpackage").size(), load == 0 ? 1u : 0u);
        ASSERT_NE(Access::decoderJoint(fresh), nullptr);
        ASSERT_NE(Access::bias(fresh), nullptr);
        EXPECT_EQ(boosts(Access::bias(fresh)->candidates()), (std::map<std::int64_t, float>{{2, 4.5f}, {3, 4.5f}}));
        EXPECT_TRUE(log.has("Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no "
                            "logits, so biased decoding uses B1"));
        EXPECT_TRUE(log.has("Custom vocabulary active: preferring the logits-producing step decoder over the "
                            "fused-argmax (decoder_joint_argmax) asset so emissions can be biased"));
    }
    EXPECT_TRUE(fs::exists(path / "decoder_joint.mlmodelc"));
}

} // namespace
