#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/MandarinG2pwModelFixture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu::MandarinG2pwTests {
namespace {

using platform::coreml::MLModel;
using Labels = std::map<int64_t, std::string>;

// ids: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, then the characters from 4.
const char *const g2pwVocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n了\n我\n";

// Labels sort to ㄌㄜ˙ 0, ㄌㄧㄠˇ 1, ㄏㄤˊ 2, ㄒㄧㄥˊ 3, ㄓㄤˇ 4, ㄔㄤˊ 5.
const char *const g2pwCatalogText = "# polyphones\n"
                                    "行\tㄒㄧㄥˊ\n"
                                    "行  ㄏㄤˊ\n"
                                    "长 ㄔㄤˊ\r\n"
                                    "长\tㄓㄤˇ\r"
                                    "长\tㄔㄤˊ\n"
                                    "了 ㄌㄜ˙\n";

MandarinBertTokenizer g2pwTokenizer() {
    return MandarinBertTokenizer(MandarinBertTokenizer::parseVocabulary(g2pwVocabText));
}

std::string tokenizerFailure(std::string_view text) {
    try {
        MandarinBertTokenizer tokenizer(MandarinBertTokenizer::parseVocabulary(text));
    } catch (const MandarinBertTokenizer::LoadError &error) {
        return error.what();
    }
    return "";
}

std::string catalogFailure(std::string_view text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError &error) {
        return error.what();
    }
    return "";
}

std::vector<std::string_view> g2pwChars(const std::string &text) {
    return UnicodeUtf8::characters(text);
}

TEST(MandarinBertTokenizerTest, VocabularyLinesAndIds) {
    const auto vocab =
        MandarinBertTokenizer::parseVocabulary("[PAD]\r\n\r\n[UNK]\n[CLS]\n[SEP]\n行\nx\n长\n\n行\n");
    EXPECT_EQ(vocab.at("行"), 9); // lines 5 and 9: the last counts
    EXPECT_EQ(vocab.at("[PAD]"), 0);
    EXPECT_EQ(vocab.at(""), 8); // empty lines are entries, the text after the final line feed is not
    EXPECT_EQ(vocab.count("[PAD]\r"), 0u);
    EXPECT_EQ(vocab.size(), 8u);
    const MandarinBertTokenizer tokenizer(vocab);
    EXPECT_EQ(tokenizer.clsId, 3);
    EXPECT_EQ(tokenizer.sepId, 4);
    EXPECT_EQ(tokenizer.padId, 0);
    EXPECT_EQ(tokenizer.unkId, 2);
}

TEST(MandarinBertTokenizerTest, SpecialTokensAreCheckedInOrder) {
    const std::pair<const char *, const char *> cases[] = {
        {"", "[CLS]"},
        {"[SEP]\n[PAD]\n[UNK]\n", "[CLS]"},
        {"[CLS]\n[PAD]\n[UNK]\n", "[SEP]"},
        {"[CLS]\n[SEP]\n[unk]\n", "[PAD]"},
        {"[CLS]\n[SEP]\n[PAD]\n [UNK]\n", "[UNK]"},
    };
    for (const auto &[text, token] : cases)
        EXPECT_EQ(tokenizerFailure(text),
                  std::string("BERT vocab is missing required special token '") + token + "'");
}

TEST(MandarinBertTokenizerTest, LoadRefusesUnreadableAndNonUtf8Files) {
    test_support::TempFolder folder("bert-vocab");
    const std::filesystem::path file = folder.path() / "vocab.txt";
    EXPECT_THROW(MandarinBertTokenizer::load(file), std::filesystem::filesystem_error);
    std::ofstream(file, std::ios::binary) << "[CLS]\n[SEP]\n[PAD]\n[UNK]\n\xFF\n";
    EXPECT_THROW(MandarinBertTokenizer::load(file), std::filesystem::filesystem_error);
    std::ofstream(file, std::ios::binary) << g2pwVocabText;
    EXPECT_EQ(MandarinBertTokenizer::load(file).vocab.at("我"), 7);
}

TEST(MandarinBertTokenizerTest, EncodeTruncatesAndPads) {
    const MandarinBertTokenizer tokenizer = g2pwTokenizer();
    const std::string text = "我行x长";
    const std::vector<std::string_view> chars = g2pwChars(text);
    using Encoded = MandarinBertTokenizer::Encoded;
    // Exactly maxLength - 2 characters: no padding; "x" is unknown.
    EXPECT_EQ(tokenizer.encode(chars, 6),
              (Encoded{{2, 7, 4, 1, 5, 3}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4}}));
    // One less room: the last character is dropped and has no position.
    EXPECT_EQ(tokenizer.encode(chars, 5),
              (Encoded{{2, 7, 4, 1, 3}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {1, 2, 3}}));
    EXPECT_EQ(
        tokenizer.encode(chars, 8),
        (Encoded{
            {2, 7, 4, 1, 5, 3, 0, 0}, {1, 1, 1, 1, 1, 1, 0, 0}, std::vector<int32_t>(8, 0), {1, 2, 3, 4}}));
    EXPECT_EQ(tokenizer.encode(chars, 2), (Encoded{{2, 3}, {1, 1}, {0, 0}, {}}));
}

TEST(MandarinPolyphoneCatalogTest, LabelOrderDoesNotDependOnLineOrder) {
    const MandarinPolyphoneCatalog catalog(g2pwCatalogText);
    EXPECT_EQ(catalog.labels, (std::vector<std::string>{"ㄌㄜ˙", "ㄏㄤˊ", "ㄒㄧㄥˊ", "ㄓㄤˇ", "ㄔㄤˊ"}));
    EXPECT_EQ(catalog.chars, (std::vector<std::string>{"行", "长", "了"}));
    ASSERT_NE(catalog.candidates("长"), nullptr);
    EXPECT_EQ(*catalog.candidates("长"), (std::vector<int64_t>{4, 3})); // file order, repeat dropped
    EXPECT_EQ(*catalog.candidates("行"), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(catalog.candidates("我"), nullptr);
    EXPECT_EQ(*catalog.charIndex.find("了"), 2u);

    const MandarinPolyphoneCatalog reversed("了 ㄌㄜ˙\n长\tㄓㄤˇ\n长 ㄔㄤˊ\n行  ㄏㄤˊ\n行\tㄒㄧㄥˊ\n");
    EXPECT_EQ(reversed.labels, catalog.labels);
    EXPECT_EQ(*reversed.candidates("行"), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(reversed.chars, (std::vector<std::string>{"了", "长", "行"}));
}

TEST(MandarinPolyphoneCatalogTest, MalformedLinesNameTheProblem) {
    const std::pair<const char *, const char *> cases[] = {
        {"行ㄒㄧㄥˊ\n", "expected '<hanzi><sep><bopomofo>', got '行ㄒㄧㄥˊ'"},
        {"  行长 ㄒㄧㄥˊ\n", "expected single hanzi in column 1, got '行长'"},
        {"行 \u3000\n", "expected '<hanzi><sep><bopomofo>', got '行'"}, // trimmed before the split
        {"\u2003# a comment after blanks\n行", "expected '<hanzi><sep><bopomofo>', got '行'"},
    };
    for (const auto &[text, detail] : cases)
        EXPECT_EQ(catalogFailure(text), std::string("POLYPHONIC_CHARS.txt parse error: ") + detail) << text;
    // Blanks of any kind around the reading are trimmed away.
    EXPECT_EQ(catalogFailure("行\t\u3000 x\n长\t \u00A0\u3000y"), "");
    EXPECT_EQ(catalogFailure(""), "");
}

TEST(MandarinPolyphoneCatalogTest, ToneDigitForms) {
    const std::pair<const char *, const char *> cases[] = {
        {"ㄒㄧㄥˊ", "ㄒㄧㄥ2"}, {"ㄇㄚ", "ㄇㄚ1"},  {"ㄇㄚ˙", "ㄇㄚ5"},
        {"ㄇㄚˇ", "ㄇㄚ3"},     {"ㄇㄚˋ", "ㄇㄚ4"}, {"", ""},
    };
    for (const auto &[reading, digits] : cases)
        EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(reading), digits);
    const MandarinPolyphoneCatalog catalog(g2pwCatalogText);
    EXPECT_EQ(catalog.bopomofo(2), "ㄒㄧㄥˊ");
    EXPECT_EQ(catalog.bopomofoDigitForm(2), "ㄒㄧㄥ2");
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(5), std::nullopt);
    EXPECT_EQ(catalog.bopomofoDigitForm(5), std::nullopt);
}

// Records the input of every prediction; a throwing hook makes every prediction fail.
class G2pwModelTest : public ::testing::Test {
protected:
    struct Run {
        std::vector<int32_t> inputIds;
        int32_t targetPosition = -1;
    };

    void SetUp() override {
        platform::coreml::setPredictionHookForTesting(
            [this](const MLModel &, const platform::coreml::MLFeatureProvider &input) {
                if (failing)
                    throw std::runtime_error("model failed on purpose");
                Run run;
                const auto ids = input.featureValue("input_ids")->multiArrayValue();
                for (int64_t i = 0; i < ids->count(); ++i)
                    run.inputIds.push_back(static_cast<int32_t>(ids->value(i)));
                run.targetPosition =
                    static_cast<int32_t>(input.featureValue("target_position")->multiArrayValue()->value(0));
                runs.push_back(std::move(run));
            });
    }
    void TearDown() override { platform::coreml::setPredictionHookForTesting({}); }

    MandarinG2pwModel model(const std::vector<std::vector<float>> &rows,
                            const std::string &logitsType = "fp32", int maxLength = 512,
                            std::size_t labelCount = 5) {
        const std::filesystem::path path =
            test_support::mandarin::writeG2pwModel(folder.path() / logitsType, rows, labelCount, logitsType);
        return MandarinG2pwModel(MLModel::load(path), g2pwTokenizer(),
                                 MandarinPolyphoneCatalog(g2pwCatalogText), maxLength);
    }

    test_support::TempFolder folder{"g2pw"};
    std::vector<Run> runs;
    bool failing = false;
};

// Score rows for positions 0..4 over the labels ㄌㄜ˙ ㄏㄤˊ ㄒㄧㄥˊ ㄓㄤˇ ㄔㄤˊ.
std::vector<std::vector<float>> g2pwRows() {
    return {
        {0, 0, 0, 0, 0},    {0, 0, 0, 0, 0}, {0, 9, -1, 0, 0}, // position 2: ㄏㄤˊ beats ㄒㄧㄥˊ
        {0, -1, 0.5, 7, 2},                                    // position 3: ㄓㄤˇ beats ㄔㄤˊ
        {0, 3, 3, 0, 0},                                       // position 4: a tie
    };
}

TEST_F(G2pwModelTest, ScoresDecideAmongTheCandidatesForEveryLogitsType) {
    const std::string text = "我行长";
    const int64_t targets[] = {1, 2};
    for (const char *type : {"fp16", "fp32"}) {
        SCOPED_TRACE(type);
        runs.clear();
        MandarinG2pwModel g2pw = model(g2pwRows(), type);
        EXPECT_EQ(g2pw.disambiguate(g2pwChars(text), targets), (Labels{{1, "ㄏㄤˊ"}, {2, "ㄓㄤˇ"}}));
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].targetPosition, 2);
        EXPECT_EQ(runs[1].targetPosition, 3);
        EXPECT_EQ(runs[0].inputIds.size(), 512u);
        EXPECT_EQ(std::vector<int32_t>(runs[0].inputIds.begin(), runs[0].inputIds.begin() + 6),
                  (std::vector<int32_t>{2, 7, 4, 5, 3, 0}));
    }
    // fp64 logits: one constant row for every position.
    const std::filesystem::path path =
        test_support::mandarin::writeConstantG2pwModel(folder.path() / "fp64", {0, 9, -1, 7, 2.5}, "fp64");
    const std::shared_ptr<MLModel> fp64Model = MLModel::load(path);
    MandarinG2pwModel g2pw(fp64Model, g2pwTokenizer(), MandarinPolyphoneCatalog(g2pwCatalogText));
    EXPECT_EQ(g2pw.disambiguate(g2pwChars(text), targets), (Labels{{1, "ㄏㄤˊ"}, {2, "ㄓㄤˇ"}}));
    platform::coreml::MLDictionaryFeatureProvider input;
    for (const char *name : {"input_ids", "attention_mask", "token_type_ids"})
        input.set(
            name,
            platform::coreml::MLFeatureValue::withMultiArray(std::make_shared<platform::coreml::MLMultiArray>(
                std::vector<int64_t>{1, 512}, platform::coreml::MLMultiArrayDataType::Int32)));
    input.set(
        "target_position",
        platform::coreml::MLFeatureValue::withMultiArray(std::make_shared<platform::coreml::MLMultiArray>(
            std::vector<int64_t>{1}, platform::coreml::MLMultiArrayDataType::Int32)));
    EXPECT_EQ(fp64Model->prediction(input)->featureValue("logits")->multiArrayValue()->dataType(),
              platform::coreml::MLMultiArrayDataType::Float64);
}

TEST_F(G2pwModelTest, TiesKeepTheFirstCandidateOfTheFile) {
    MandarinG2pwModel g2pw = model(g2pwRows());
    // 行 at position 4 (index 3): ㄒㄧㄥˊ is listed first, ㄏㄤˊ sorts first; they tie.
    const std::string text = "我我我行";
    const int64_t targets[] = {3};
    EXPECT_EQ(g2pw.disambiguate(g2pwChars(text), targets), (Labels{{3, "ㄒㄧㄥˊ"}}));
}

TEST_F(G2pwModelTest, NoTargetsNeverRunTheModel) {
    failing = true;
    MandarinG2pwModel g2pw = model(g2pwRows());
    const std::string text = "我行";
    EXPECT_TRUE(g2pw.disambiguate(g2pwChars(text), {}).empty());
    const int64_t targets[] = {1};
    EXPECT_THROW(g2pw.disambiguate(g2pwChars(text), targets), std::runtime_error);
}

TEST_F(G2pwModelTest, TargetsThatCannotBeSettledGetNoEntryAndNoRun) {
    MandarinG2pwModel g2pw = model(g2pwRows());
    const std::string text = "我行长";
    // Out of range, negative, and a character outside the catalogue.
    const int64_t targets[] = {3, -1, 0, 99};
    EXPECT_TRUE(g2pw.disambiguate(g2pwChars(text), targets).empty());
    EXPECT_TRUE(runs.empty());
}

TEST_F(G2pwModelTest, OneCandidateAndUnknownCharactersStillRun) {
    MandarinG2pwModel g2pw = model(g2pwRows());
    // 了 has one reading; "x" is not in the vocabulary and runs as [UNK].
    const std::string text = "x了";
    const int64_t targets[] = {1};
    EXPECT_EQ(g2pw.disambiguate(g2pwChars(text), targets), (Labels{{1, "ㄌㄜ˙"}}));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].inputIds[1], 1);
    EXPECT_EQ(runs[0].inputIds[2], 6);
}

TEST_F(G2pwModelTest, CharactersBeyondTheSequenceAreDropped) {
    MandarinG2pwModel g2pw = model(g2pwRows());
    // 510 characters fill the 512 tokens; a 511th has no token and so no answer.
    std::string text;
    for (int i = 0; i < 509; ++i)
        text += "我";
    text += "行长";
    const int64_t targets[] = {509, 510};
    const Labels labels = g2pw.disambiguate(g2pwChars(text), targets);
    EXPECT_EQ(labels.count(509), 1u);
    EXPECT_EQ(labels.count(510), 0u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].inputIds.back(), 3); // [SEP], no padding
    EXPECT_EQ(runs[0].targetPosition, 510);
}

TEST_F(G2pwModelTest, MaxLengthTwoSettlesNothingAndBelowTwoIsRefused) {
    const std::filesystem::path path =
        test_support::mandarin::writeG2pwModel(folder.path(), g2pwRows(), 5, "fp32", 2);
    MandarinG2pwModel g2pw(MLModel::load(path), g2pwTokenizer(), MandarinPolyphoneCatalog(g2pwCatalogText),
                           2);
    const std::string text = "行";
    const int64_t targets[] = {0};
    EXPECT_TRUE(g2pw.disambiguate(g2pwChars(text), targets).empty());
    EXPECT_TRUE(runs.empty());
    for (int maxLength : {1, 0, -5})
        EXPECT_THROW(MandarinG2pwModel(MLModel::load(path), g2pwTokenizer(),
                                       MandarinPolyphoneCatalog(g2pwCatalogText), maxLength),
                     std::invalid_argument);
}

TEST_F(G2pwModelTest, CandidatesWithoutAScoreArePassedOver) {
    // Only three scores: ㄓㄤˇ (3) and ㄔㄤˊ (4) have none, so 长 keeps its first candidate; 行 is decided.
    MandarinG2pwModel g2pw = model({{}, {}, {0, 9, -1}, {5, 5, 5}}, "fp32", 512, 3);
    const std::string text = "我行长";
    const int64_t targets[] = {1, 2};
    EXPECT_EQ(g2pw.disambiguate(g2pwChars(text), targets), (Labels{{1, "ㄏㄤˊ"}, {2, "ㄔㄤˊ"}}));
    EXPECT_EQ(runs.size(), 2u);
}

// Scores the model returns are read through the checked reader: a NaN score lost every comparison and
// left the first candidate standing as the model's choice; a label ruled out at minus infinity stays a
// score that loses.
TEST_F(G2pwModelTest, ScoresThatAreNoNumbersAreRefusedNamingTheOutput) {
    const std::string text = "我行长";
    const int64_t targets[] = {1};
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    MandarinG2pwModel ruledOut = model({{}, {}, {0, minusInfinity, 1, 0, 0}});
    EXPECT_EQ(ruledOut.disambiguate(g2pwChars(text), targets), (Labels{{1, "ㄒㄧㄥˊ"}}));

    const std::filesystem::path path = test_support::mandarin::writeG2pwModel(folder.path() / "nan", g2pwRows(), 5);
    test_support::makeModelOutputNotANumber(path, "logits");
    MandarinG2pwModel g2pw(MLModel::load(path), g2pwTokenizer(), MandarinPolyphoneCatalog(g2pwCatalogText));
    try {
        const Labels labels = g2pw.disambiguate(g2pwChars(text), targets);
        ADD_FAILURE() << "settled " << labels.size() << " targets from NaN scores";
    } catch (const MandarinG2pwModel::InferenceError &error) {
        EXPECT_EQ(error.errorCase(), MandarinG2pwModel::InferenceError::Case::nonFiniteOutput);
        EXPECT_STREQ(error.what(), "g2pW model output `logits` holds nan at index 0");
    }
}

TEST_F(G2pwModelTest, AModelWithoutLogitsFails) {
    testsupport::ModelFolderBuilder b("ios17");
    for (const char *name : {"input_ids", "attention_mask", "token_type_ids"})
        b.input(name, "int32", {1, 512});
    b.input("target_position", "int32", {1});
    b.op("add", {{"x", "target_position"}, {"y", b.constInt("one", 1)}}, {"scores", "int32", {1}});
    b.output("scores");
    MandarinG2pwModel g2pw(MLModel::load(b.write(folder.path(), "g2pw")), g2pwTokenizer(),
                           MandarinPolyphoneCatalog(g2pwCatalogText));
    const std::string text = "行";
    const int64_t targets[] = {0};
    try {
        g2pw.disambiguate(g2pwChars(text), targets);
        ADD_FAILURE() << "no error";
    } catch (const MandarinG2pwModel::InferenceError &error) {
        EXPECT_EQ(error.errorCase(), MandarinG2pwModel::InferenceError::Case::missingOutput);
        EXPECT_STREQ(error.what(), "g2pW model output 'logits' is missing");
    }
    EXPECT_STREQ(
        MandarinG2pwModel::InferenceError::shapeMismatch("expected 6 elements for shape [1, 6], got 5")
            .what(),
        "g2pW shape mismatch: expected 6 elements for shape [1, 6], got 5");
}

TEST(MandarinG2pwScoresTest, StridedLogitsAreReadInLogicalOrder) {
    // Rows of 3 values padded to 4, as a runtime may hand them out.
    std::vector<float> padded = {1, 2, 3, -99, 4, 5, 6, -99};
    platform::coreml::MLMultiArray logits(padded.data(), {2, 3},
                                          platform::coreml::MLMultiArrayDataType::Float32, {4, 1});
    EXPECT_EQ(MandarinG2pwModel::flattenedScores(logits), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    std::vector<double> doubles = {0.5, -99, 1.5, -99};
    platform::coreml::MLMultiArray narrowed(doubles.data(), {2},
                                            platform::coreml::MLMultiArrayDataType::Float64, {2});
    EXPECT_EQ(MandarinG2pwModel::flattenedScores(narrowed), (std::vector<float>{0.5f, 1.5f}));
}

} // namespace
} // namespace DuzezorEduzu::MandarinG2pwTests
