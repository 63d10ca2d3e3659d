#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using Aliases = std::optional<std::vector<std::string>>;

class CustomVocabularyContextTest : public testing::Test {
protected:
    test_support::TempFolder dir{"vocab"};

    fs::path vocabularyFile(const std::string &content, const std::string &name = "vocab.txt") {
        const fs::path file = dir.path() / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }
    static std::vector<std::string> vocabularyTexts(const CustomVocabularyContext &context) {
        std::vector<std::string> texts;
        for (const auto &term : context.terms)
            texts.push_back(term.text());
        return texts;
    }
};

TEST_F(CustomVocabularyContextTest, TermClampsSimilarityAndLowercases) {
    const std::pair<std::optional<float>, std::optional<float>> vocabClampRows[] = {
        {1.7f, 1.0f}, {-0.2f, 0.0f}, {NAN, 0.0f}, {0.6f, 0.6f}, {std::nullopt, std::nullopt}};
    for (auto [given, expected] : vocabClampRows)
        EXPECT_EQ(CustomVocabularyTerm("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, given)
                      .minSimilarity(),
                  expected);
    CustomVocabularyTerm term("ÉCOLE Straße", -5.0f);
    EXPECT_EQ(term.textLowercased(), "école straße");
    EXPECT_EQ(term.weight(), -5.0f);

    auto context = CustomVocabularyContext::load(vocabularyFile(
        R"({"terms":[{"text":"a","minSimilarity":1.7},{"text":"b","minSimilarity":-0.2},{"text":"c"}]})",
        "t.json"));
    ASSERT_EQ(context.terms.size(), 3u);
    EXPECT_EQ(context.terms[0].minSimilarity(), 1.0f);
    EXPECT_EQ(context.terms[1].minSimilarity(), 0.0f);
    EXPECT_EQ(context.terms[2].minSimilarity(), std::nullopt);
}

TEST_F(CustomVocabularyContextTest, JsonLoaderCleansTermsAndLogsWarningsInOrder) {
    test_support::LogCapture log("CustomVocabulary");
    auto context = CustomVocabularyContext::load(vocabularyFile(R"({"terms":[
        {"text":"\tKubectl\n","aliases":["\tkube ctl","\n"]},
        {"text":"\t\t\n"},
        {"text":"Café"},
        {"text":"GPT-4o"},
        {"text":"O'Neil-Smith","aliases":[]},
        {"text":"Café"}],
        "alpha":0.9,"minTermLength":2,"other":{"x":1}})",
                                                                "t.json"));
    EXPECT_EQ(vocabularyTexts(context),
              (std::vector<std::string>{"Kubectl", "Café", "GPT-4o", "O'Neil-Smith", "Café"}));
    EXPECT_EQ(context.terms[0].aliases(), (Aliases{{"kube ctl"}}));
    EXPECT_EQ(context.terms[3].aliases(), std::nullopt);
    EXPECT_FLOAT_EQ(context.alpha, 0.9f);
    EXPECT_EQ(context.minTermLength, 2);
    EXPECT_FLOAT_EQ(context.minCtcScore, -12.0f);
    EXPECT_FLOAT_EQ(context.minSimilarity, 0.52f);
    EXPECT_FLOAT_EQ(context.minCombinedConfidence, 0.54f);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Term '\tKubectl\n': contains control characters",
                               "Term '\t\t\n': contains control characters",
                               "Term '\t\t\n' is empty after sanitization, skipping",
                               "Term 'Café': contains diacritics - consider adding ASCII alias",
                               "Term 'GPT-4o': contains numbers, contains unusual characters",
                               "Term 'Café': contains diacritics - consider adding ASCII alias",
                           }));
}

TEST_F(CustomVocabularyContextTest, JsonFailuresNameTheFileAndReturnNothing) {
    const char *vocabFailureRows[] = {
        R"({"alpha":0.5})",                         // no terms
        R"({"terms":[{"weight":1}]})",              // a term without text
        R"({"terms":[{"text":"a","weight":"x"}]})", // wrong type
        R"([])",                                    // not an object
        "{ garbage",
    };
    for (const char *json : vocabFailureRows) {
        const fs::path file = vocabularyFile(json, "bad.json");
        try {
            CustomVocabularyContext::load(file);
            ADD_FAILURE() << json;
        } catch (const CustomVocabularyContext::LoadError &error) {
            EXPECT_EQ(std::string(error.what()).rfind(file.string() + ": ", 0), 0u) << error.what();
        }
    }
    // A brace first means JSON, however broken the rest.
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(vocabularyFile(" \n{ garbage")),
                 CustomVocabularyContext::LoadError);
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(dir.path() / "absent.txt"),
                 CustomVocabularyContext::LoadError);
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(vocabularyFile("ok\n\xff\xfe\n")),
                 CustomVocabularyContext::LoadError);
}

TEST_F(CustomVocabularyContextTest, AFileThatCannotBeOpenedIsReportedWithItsRealReason) {
    fs::create_directories(dir.path() / "folder.txt");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.txt").c_str(), 0600), 0);
    const struct {
        const char *name;
        const char *reason;
    } cases[] = {
        {"absent.txt", ": cannot open file: No such file or directory"},
        {"folder.txt", ": cannot open file: not a regular file"},
        {"pipe.txt", ": cannot open file: not a regular file"},
    };
    for (const auto &c : cases) {
        const fs::path file = dir.path() / c.name;
        try {
            CustomVocabularyContext::loadVocabularyFile(file);
            ADD_FAILURE() << c.name;
        } catch (const CustomVocabularyContext::LoadError &error) {
            EXPECT_EQ(std::string(error.what()), file.string() + c.reason);
        }
    }
}

TEST_F(CustomVocabularyContextTest, ConfigRoundTripKeepsKeyOrderAndOmitsAbsentValues) {
    auto config = CustomVocabularyConfig::fromJson(nlohmann::json::parse(
        R"({"minTermLength":4,"terms":[{"minSimilarity":0.3,"text":"Zed","aliases":["zee"],"ctcTokenIds":[1,2]},
            {"text":"Ann","weight":null}],"alpha":null,"minCtcScore":-3.5})"));
    EXPECT_EQ(config.alpha, std::nullopt);
    EXPECT_EQ(config.terms[1].weight(), std::nullopt);
    EXPECT_EQ(
        config.toJson().dump(),
        R"({"terms":[{"text":"Zed","aliases":["zee"],"ctcTokenIds":[1,2],"minSimilarity":0.3},{"text":"Ann"}],)"
        R"("minCtcScore":-3.5,"minTermLength":4})");
}

TEST_F(CustomVocabularyContextTest, SimpleFormatLinesCommentsAndAliases) {
    test_support::LogCapture log("CustomVocabulary");
    auto context =
        CustomVocabularyContext::loadVocabularyFile(vocabularyFile("   # a comment\r\n"
                                                                   "Kubernetes : k eights ,  , kube\r"
                                                                   ": orphan\u2028"
                                                                   "ratio: a:b\n"
                                                                   "  tail #kept  \x0b"
                                                                   "solo\u0085"
                                                                   "\t\n"
                                                                   "Kubernetes\f"
                                                                   "Zoë:\n"));
    EXPECT_EQ(vocabularyTexts(context),
              (std::vector<std::string>{"Kubernetes", "ratio", "tail #kept", "solo", "Kubernetes", "Zoë"}));
    EXPECT_EQ(context.terms[0].aliases(), (Aliases{{"k eights", "kube"}}));
    EXPECT_EQ(context.terms[1].aliases(), (Aliases{{"a:b"}}));
    EXPECT_EQ(context.terms[2].aliases(), std::nullopt);
    EXPECT_EQ(context.terms[5].aliases(), std::nullopt);
    for (const auto &term : context.terms) {
        EXPECT_EQ(term.weight(), 10.0f);
        EXPECT_EQ(term.minSimilarity(), std::nullopt);
        EXPECT_EQ(term.tokenIds(), std::nullopt);
    }
    EXPECT_FLOAT_EQ(context.alpha, 0.5f);
    EXPECT_EQ(context.minTermLength, 3);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CustomVocabularyContextTest, FormatDetection) {
    // Blank or empty files are the simple format and give the defaults.
    for (const char *blank : {"", " \t\r\n"}) {
        auto context = CustomVocabularyContext::loadVocabularyFile(vocabularyFile(blank));
        EXPECT_TRUE(context.terms.empty());
        EXPECT_FLOAT_EQ(context.minSimilarity, 0.52f);
    }
    // A leading byte-order mark does not turn a JSON file into junk terms.
    auto withMark = CustomVocabularyContext::loadVocabularyFile(
        vocabularyFile("\xEF\xBB\xBF\n  {\"terms\":[{\"text\":\"Zed\"}],\"minSimilarity\":0.7}"));
    EXPECT_EQ(vocabularyTexts(withMark), (std::vector<std::string>{"Zed"}));
    EXPECT_FLOAT_EQ(withMark.minSimilarity, 0.7f);
    // The mark of a simple file is no part of its first term.
    auto simpleWithMark =
        CustomVocabularyContext::loadVocabularyFile(vocabularyFile("\xEF\xBB\xBFZed\nAmy\n"));
    EXPECT_EQ(vocabularyTexts(simpleWithMark), (std::vector<std::string>{"Zed", "Amy"}));
    // Text that merely contains a brace later is the simple format.
    auto simple = CustomVocabularyContext::loadVocabularyFile(vocabularyFile("x{y}\n"));
    EXPECT_EQ(vocabularyTexts(simple), (std::vector<std::string>{"x{y}"}));
}

} // namespace
} // namespace DuzezorEduzu
