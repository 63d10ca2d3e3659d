#include "DuzezorEduzu/TTS/G2P/MultilingualG2PModel.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PLanguage.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <optional>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace g2p = test_support::g2pmodels;
using Characters = std::optional<std::vector<std::string>>;
using Chars = std::vector<std::string>;

constexpr int byteVocabularySize = 310;

int byteId(unsigned char byte) {
    return byte + MultilingualG2PModel::byteOffset;
}

// Step t of the decoder emits script[t]; steps past the script emit 1.
std::vector<std::vector<float>> scriptRows(const std::vector<int> &script) {
    std::map<int, int> next;
    for (std::size_t t = 0; t < script.size(); ++t)
        next[static_cast<int>(t)] = script[t];
    return g2p::oneHotRows(byteVocabularySize, next, MultilingualG2PModel::eosTokenId);
}

class MultilingualG2PModelTest : public ::testing::Test {
protected:
    MultilingualG2PModelTest()
        : home("g2p-multilingual"), homeEnv("HOME", home.path().c_str()), ciEnv("CI", nullptr) {
        fs::create_directories(folder());
    }

    fs::path folder() const { return home.path() / ".cache" / "duzezoreduzu" / "Models" / "kokoro"; }

    test_support::TempFolder home;
    test_support::ScopedEnv homeEnv;
    test_support::ScopedEnv ciEnv;
};

TEST_F(MultilingualG2PModelTest, EncoderReadsTheBytesOfPrefixAndWord) {
    // The decoder copies the encoder's ids back, so the answer is the input text without its blanks.
    g2p::writeMultilingualEncoder(folder());
    g2p::writeMultilingualCopyDecoder(folder(), byteVocabularySize);
    struct Case {
        std::string word;
        MultilingualG2PLanguage language;
        Characters expected;
    };
    const Case cases[] = {
        {"", MultilingualG2PLanguage::french, Chars{"<", "f", "r", "a", ">", ":"}},
        {"\u00e9", MultilingualG2PLanguage::french, Chars{"<", "f", "r", "a", ">", ":", "\u00e9"}},
        {"e\u0301t", MultilingualG2PLanguage::french, Chars{"<", "f", "r", "a", ">", ":", "e\u0301", "t"}},
        {"a b\tc\u00a0d\ne", MultilingualG2PLanguage::americanEnglish,
         Chars{"<", "e", "n", "g", "-", "u", "s", ">", ":", "a", "b", "c", "d", "\n", "e"}},
        {"\u4e2d", MultilingualG2PLanguage::mandarinChinese, Chars{"<", "c", "m", "n", ">", ":", "\u4e2d"}},
    };
    MultilingualG2PModel model;
    for (const auto &c : cases)
        EXPECT_EQ(model.phonemize(c.word, c.language), c.expected) << c.word;
}

TEST_F(MultilingualG2PModelTest, OutputIdsBecomeBytesThenCharacters) {
    g2p::writeMultilingualEncoder(folder());
    const int h = byteId('h'), i = byteId('i');
    struct Case {
        const char *name;
        std::vector<int> script;
        Characters expected;
    };
    const Case cases[] = {
        {"end first", {1}, std::nullopt},
        {"0, 2 and ids above 258 are dropped", {2, 0, h, 300, 259, i, 1}, Chars{"h", "i"}},
        {"258 is the last byte", {byteId('a'), 258, 1}, std::nullopt}, // "a" 0xFF is no UTF-8
        {"a truncated sequence is no UTF-8", {byteId(0xC3), 1}, std::nullopt},
        {"two-byte character", {byteId(0xC3), byteId(0xA9), 1}, Chars{"\u00e9"}},
        {"only blanks give an empty list", {byteId(' '), byteId('\t'), 1}, Chars{}},
        {"blanks between symbols go", {h, byteId(' '), i, byteId(' '), 1}, Chars{"h", "i"}},
    };
    for (const auto &c : cases) {
        g2p::writeMultilingualScriptedDecoder(folder(), scriptRows(c.script));
        MultilingualG2PModel model;
        EXPECT_EQ(model.phonemize("w", MultilingualG2PLanguage::italian), c.expected) << c.name;
    }
}

TEST_F(MultilingualG2PModelTest, DecodingStopsAfter128Steps) {
    g2p::writeMultilingualEncoder(folder());
    g2p::writeMultilingualScriptedDecoder(folder(), scriptRows(std::vector<int>(140, byteId('a'))));
    MultilingualG2PModel model;
    EXPECT_EQ(model.phonemize("w", MultilingualG2PLanguage::spanish), Chars(128, "a"));
}

TEST_F(MultilingualG2PModelTest, DecoderSeesPadThenItsOwnIds) {
    g2p::writeMultilingualEncoder(folder());
    g2p::writeMultilingualSuccessorDecoder(
        folder(), g2p::oneHotRows(byteVocabularySize, {{0, byteId('o')}, {byteId('o'), byteId('k')}}, 1));
    MultilingualG2PModel model;
    EXPECT_EQ(model.phonemize("w", MultilingualG2PLanguage::hindi), (Chars{"o", "k"}));
}

TEST_F(MultilingualG2PModelTest, MissingModelsFailOrInCiGiveAbsentWithAWarningPerCall) {
    MultilingualG2PModel model;
    try {
        model.phonemize("w", MultilingualG2PLanguage::french);
        ADD_FAILURE();
    } catch (const MultilingualG2PError &error) {
        EXPECT_EQ(error.errorCase(), MultilingualG2PError::Case::modelLoadFailed);
        EXPECT_EQ(error.what(),
                  "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc "
                  "not found at " +
                      (folder() / "MultilingualG2PEncoder.mlmodelc").string());
    }
    g2p::writeMultilingualEncoder(folder());
    try {
        model.ensureModelsAvailable({});
        ADD_FAILURE();
    } catch (const MultilingualG2PError &error) {
        EXPECT_EQ(error.what(),
                  "Failed to load multilingual G2P CoreML model: MultilingualG2PDecoder.mlmodelc "
                  "not found at " +
                      (folder() / "MultilingualG2PDecoder.mlmodelc").string());
    }

    test_support::ScopedEnv ci("CI", "");
    test_support::LogCapture log("MultilingualG2PModel");
    EXPECT_EQ(model.phonemize("un", MultilingualG2PLanguage::french), std::nullopt);
    EXPECT_EQ(model.phonemize("deux", MultilingualG2PLanguage::french), std::nullopt);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Multilingual G2P unavailable in CI, returning nil for word: un",
                                        "Multilingual G2P unavailable in CI, returning nil for word: deux"}));
    EXPECT_TRUE(log.hasAt(AppLogger::systemLogType(AppLogger::Level::warning),
                          "Multilingual G2P unavailable in CI, returning nil for word: un"));

    // Once the decoder is there the next call loads both and runs.
    g2p::writeMultilingualScriptedDecoder(folder(), scriptRows({byteId('a')}));
    EXPECT_EQ(model.phonemize("un", MultilingualG2PLanguage::french), Chars{"a"});
    EXPECT_TRUE(log.has("Loaded multilingual G2P CoreML models from " + folder().string()));
}

TEST(MultilingualG2PLanguageTest, TagsPrefixesAndVoices) {
    const std::pair<MultilingualG2PLanguage, const char *> tags[] = {
        {MultilingualG2PLanguage::americanEnglish, "eng-us"},
        {MultilingualG2PLanguage::britishEnglish, "eng-uk"},
        {MultilingualG2PLanguage::spanish, "spa"},
        {MultilingualG2PLanguage::french, "fra"},
        {MultilingualG2PLanguage::hindi, "hin"},
        {MultilingualG2PLanguage::italian, "ita"},
        {MultilingualG2PLanguage::japanese, "jpn"},
        {MultilingualG2PLanguage::brazilianPortuguese, "por-bz"},
        {MultilingualG2PLanguage::mandarinChinese, "cmn"},
    };
    ASSERT_EQ(MultilingualG2PLanguages::allCases.size(), std::size(tags));
    for (std::size_t k = 0; k < std::size(tags); ++k) {
        const auto [language, tag] = tags[k];
        EXPECT_EQ(MultilingualG2PLanguages::allCases[k], language);
        EXPECT_EQ(MultilingualG2PLanguages::rawValue(language), tag);
        EXPECT_EQ(MultilingualG2PLanguages::charsiuCode(language), tag);
        EXPECT_EQ(MultilingualG2PLanguages::prefix(language), "<" + std::string(tag) + ">: ");
        EXPECT_EQ(MultilingualG2PLanguages::fromRawValue(tag), language);
    }
    EXPECT_EQ(MultilingualG2PLanguages::prefix(MultilingualG2PLanguage::french).size(), 7u);

    for (const char *raw : {"fr", "FRA", "fra ", "", "eng", "por-br", "<fra>"})
        EXPECT_EQ(MultilingualG2PLanguages::fromRawValue(raw), std::nullopt) << raw;

    const std::pair<const char *, std::optional<MultilingualG2PLanguage>> voices[] = {
        {"ff_siwis", MultilingualG2PLanguage::french},
        {"zf_001", MultilingualG2PLanguage::mandarinChinese},
        {"am_adam", MultilingualG2PLanguage::americanEnglish},
        {"bm", MultilingualG2PLanguage::britishEnglish},
        {"pmx", MultilingualG2PLanguage::brazilianPortuguese},
        {"f", std::nullopt},
        {"", std::nullopt},
        {"xf_voice", std::nullopt},
        {"fx_voice", std::nullopt},
        {"Ff_siwis", std::nullopt},
        {"\u00e9f", std::nullopt},
    };
    for (const auto &[voice, expected] : voices)
        EXPECT_EQ(MultilingualG2PLanguages::fromKokoroVoice(voice), expected) << voice;
}

} // namespace
} // namespace DuzezorEduzu

namespace DuzezorEduzu {
namespace {

TEST_F(MultilingualG2PModelTest, AWordLongerThanTheEncoderTakesIsNotRun) {
    // "<fra>: " takes seven positions of the encoder's input.
    const struct {
        int64_t declared; // the encoder's declared longest input, -1 for none
        std::size_t bytes;
        bool runs;
    } cases[] = {
        {-1, static_cast<std::size_t>(MultilingualG2PModel::maxWordBytes), true},
        {-1, static_cast<std::size_t>(MultilingualG2PModel::maxWordBytes) + 1, false},
        {-1, 32000, false},
        {20, 13, true},
        {20, 14, false},
    };
    for (const auto &c : cases) {
        g2p::writeMultilingualEncoder(folder(), c.declared);
        g2p::writeMultilingualCopyDecoder(folder(), byteVocabularySize);
        MultilingualG2PModel model;
        // Counts the encoder's runs; removed however phonemize ends.
        struct EncoderRuns {
            int count = 0;
            EncoderRuns() {
                platform::coreml::setPredictionHookForTesting(
                    [this](const platform::coreml::MLModel &, const platform::coreml::MLFeatureProvider &input) {
                        if (input.featureValue("input_ids"))
                            ++count;
                    });
            }
            ~EncoderRuns() { platform::coreml::setPredictionHookForTesting({}); }
        } encoderRuns;
        const auto characters = model.phonemize(std::string(c.bytes, 'a'), MultilingualG2PLanguage::french);
        EXPECT_EQ(encoderRuns.count, c.runs ? 1 : 0) << c.declared << " " << c.bytes;
        EXPECT_EQ(characters.has_value(), c.runs) << c.declared << " " << c.bytes;
    }
}

} // namespace
} // namespace DuzezorEduzu
