#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

constexpr float arpaLn10 = 2.3025851f;

class ARPALanguageModelTest : public testing::Test {
protected:
    test_support::TempFolder dir{"arpa"};

    fs::path write(const std::string &bytes) {
        const fs::path file = dir.path() / "model.arpa";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }
};

TEST_F(ARPALanguageModelTest, ReadsUnigramsAndBigramsAsNaturalLogs) {
    const auto model =
        ARPALanguageModel::load(write("\\data\\\nngram 1=3\nngram 2=2\n\n"
                                      "\\1-grams:\n-1\tthe\t-0.5\n-2\tcat\n-1.5\thouse\tjunk\n\n"
                                      "\\2-grams:\n-0.3\tthe\tcat\n-0.1\tthe\thouse\t-0.2\textra\n"
                                      "\\end\\\n"));
    ASSERT_EQ(model.unigrams.size(), 3u);
    EXPECT_FLOAT_EQ(model.unigrams.at("the").logProb, -arpaLn10);
    EXPECT_FLOAT_EQ(model.unigrams.at("the").backoff, -0.5f * arpaLn10);
    EXPECT_EQ(model.unigrams.at("cat").backoff, 0.0f);
    EXPECT_EQ(model.unigrams.at("house").backoff, 0.0f); // a back-off that is not a number counts as 0
    EXPECT_FLOAT_EQ(model.bigrams.at("the").at("house").backoff, -0.2f * arpaLn10);
    EXPECT_FLOAT_EQ(ARPALanguageModel::log10ToNat, arpaLn10);

    // A known bigram wins even below the back-off path; else the history's back-off plus the unigram.
    EXPECT_FLOAT_EQ(model.score("cat", "the"), -0.3f * arpaLn10);
    EXPECT_FLOAT_EQ(model.score("the", "the"), -0.5f * arpaLn10 + -arpaLn10);
    EXPECT_FLOAT_EQ(model.score("cat", std::nullopt), -2.0f * arpaLn10);
    EXPECT_FLOAT_EQ(model.score("dog", std::nullopt), -23.026f);
    EXPECT_FLOAT_EQ(model.score("dog", "unknown"), -23.026f);
}

TEST_F(ARPALanguageModelTest, LineAndSectionRules) {
    struct ArpaCase {
        const char *name;
        std::string text;
        std::size_t unigrams;
        std::size_t bigramHistories;
    };
    const std::vector<ArpaCase> cases = {
        {"nothing after \\end\\", "\\1-grams:\n-1\ta\n\\end\\\n\\1-grams:\n-1\tb\n", 1, 0},
        {"a last line without a line feed", "\\1-grams:\n-1\ta\n-1\tb", 2, 0},
        {"CR LF endings", "\\1-grams:\r\n-1\ta\r\n-1\tb\r\n", 2, 0},
        {"three-word entries passed over", "\\3-grams:\n-1\ta\tb\tc\n\\1-grams:\n-1\ta\n", 1, 0},
        {"count lines anywhere", "\\1-grams:\nngram 1=2\n-1\ta\n", 1, 0},
        {"short lines passed over", "\\1-grams:\n-1\n\\2-grams:\n-1\ta\n", 0, 0},
        {"lines outside a section", "-1\ta\n", 0, 0},
        {"no sections", "hello\n", 0, 0},
    };
    for (const auto &arpaCase : cases) {
        SCOPED_TRACE(arpaCase.name);
        const auto model = ARPALanguageModel::load(write(arpaCase.text));
        EXPECT_EQ(model.unigrams.size(), arpaCase.unigrams);
        EXPECT_EQ(model.bigrams.size(), arpaCase.bigramHistories);
    }
}

TEST_F(ARPALanguageModelTest, FieldsSplitAtTabsOnly) {
    // A space-joined pair is one word; the back-off text then is the second word.
    const auto model = ARPALanguageModel::load(write("\\2-grams:\n-1\tthe cat\t-0.5\n-1\tthe dog\n"));
    ASSERT_EQ(model.bigrams.size(), 1u);
    const auto &entry = model.bigrams.at("the cat").at("-0.5");
    EXPECT_FLOAT_EQ(entry.logProb, -arpaLn10);
    EXPECT_EQ(entry.backoff, 0.0f);
}

TEST_F(ARPALanguageModelTest, MalformedLinesAreLoggedAndSkipped) {
    test_support::LogCapture log("ARPALanguageModel");
    const auto model = ARPALanguageModel::load(write("\\1-grams:\n-1\ta\nabc\tb\n-1\tc\xff\xfe\n-1\td\n"
                                                     "\\3-grams:\nx\ty\tz\n"));
    // A line that is not UTF-8 is skipped like any malformed line; the lines after it still load.
    EXPECT_EQ(model.unigrams.size(), 2u);
    EXPECT_TRUE(model.unigrams.contains("a"));
    EXPECT_TRUE(model.unigrams.contains("d"));
    EXPECT_TRUE(log.has("Skipping malformed ARPA line: abc\tb"));
    EXPECT_TRUE(log.has("Skipping malformed ARPA line: -1\tc\ufffd\ufffd"));
    EXPECT_TRUE(log.has("Skipping malformed ARPA line: x\ty\tz"));
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(ARPALanguageModelTest, ProbabilitiesThatAreNoFiniteNumberAreMalformed) {
    // Each row: a unigram line, and whether it is kept (with its back-off) or logged as malformed.
    struct Case {
        const char *line;
        bool kept;
        float backoff; // natural log, when kept
    };
    const Case cases[] = {
        {"nan	w", false, 0},
        {"inf	w", false, 0},
        {"-inf	w", false, 0},
        {"1e39	w", false, 0},
        {"-2e38	w", false, 0}, // past a float once in natural logs
        {"-1	w	nan", true, 0},
        {"-1	w	-inf", true, 0},
        {"-1	w	-0.5", true, -0.5f * arpaLn10},
    };
    for (const Case &c : cases) {
        test_support::LogCapture log("ARPALanguageModel");
        const auto model = ARPALanguageModel::load(write(std::string("\\1-grams:\n") + c.line + "\n"));
        EXPECT_EQ(model.unigrams.count("w"), c.kept ? 1u : 0u) << c.line;
        EXPECT_EQ(log.has(std::string("Skipping malformed ARPA line: ") + c.line), !c.kept) << c.line;
        if (c.kept) {
            EXPECT_FLOAT_EQ(model.unigrams.at("w").backoff, c.backoff) << c.line;
            EXPECT_TRUE(std::isfinite(model.score("x", std::string("w")))) << c.line;
        }
    }
}

TEST_F(ARPALanguageModelTest, LongFilesAreReadAcrossChunks) {
    std::string text = "\\1-grams:\n";
    for (int i = 0; i < 20000; ++i)
        text += "-1\tword" + std::to_string(i) + "\n";
    const auto model = ARPALanguageModel::load(write(text));
    EXPECT_EQ(model.unigrams.size(), 20000u);
    EXPECT_TRUE(model.unigrams.contains("word19999"));
}

TEST_F(ARPALanguageModelTest, CannotOpen) {
    // /proc/self/mem opens as a regular file, and its first read fails: a read error is no empty model.
    for (const fs::path &path : {dir.path() / "missing.arpa", dir.path(), fs::path("/proc/self/mem")}) {
        try {
            ARPALanguageModel::load(path);
            ADD_FAILURE() << path;
        } catch (const ARPAError &error) {
            EXPECT_EQ(error.errorCase(), ARPAError::Case::cannotOpen);
            EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
