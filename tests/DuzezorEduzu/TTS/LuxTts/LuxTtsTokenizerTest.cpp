#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"

#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

class LuxTtsTokenizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"luxtokens"};

    fs::path write(const std::string &content) {
        const fs::path file = folder.path() / "tokens.txt";
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    std::string errorOf(const std::string &content) {
        try {
            LuxTtsTokenizer tokenizer(write(content));
        } catch (const LuxTtsError &error) {
            EXPECT_EQ(error.errorCase(), LuxTtsError::Case::tokenizerFailed);
            return error.what();
        }
        return "no error";
    }
};

TEST_F(LuxTtsTokenizerTest, ReadsLinesWithoutTrailingFeedAndSkipsBlankOnes) {
    const LuxTtsTokenizer tokenizer(write("_\t7\n\n a\t+1\n \t-2\n\n\t5"));
    EXPECT_EQ(tokenizer.padId(), 7);
    EXPECT_EQ(tokenizer.vocabSize(), 4);
    const std::map<std::string, int> expected{{"_", 7}, {" a", 1}, {" ", -2}, {"", 5}};
    const std::map<std::string, int> loaded(tokenizer.tokenToId().begin(), tokenizer.tokenToId().end());
    EXPECT_EQ(loaded, expected);
}

TEST_F(LuxTtsTokenizerTest, BadTablesNameTheirFault) {
    const std::pair<std::string, std::string> cases[] = {
        {"_\t0\na\t\n", "LuxTTS tokenizer failure: malformed tokens.txt line: a\t"},
        {"_\t0\nab\n", "LuxTTS tokenizer failure: malformed tokens.txt line: ab"},
        {"_\t0\r\n", "LuxTTS tokenizer failure: malformed tokens.txt line: _\t0\r"},
        {"_\t0\nx\t1\t2\n", "LuxTTS tokenizer failure: malformed tokens.txt line: x\t1\t2"},
        {"_\t0\nx\t 1\n", "LuxTTS tokenizer failure: malformed tokens.txt line: x\t 1"},
        {"_\t0\nx\t99999999999\n", "LuxTTS tokenizer failure: malformed tokens.txt line: x\t99999999999"},
        {"_\t0\nx\t1\nx\t2\n", "LuxTTS tokenizer failure: duplicate token: x"},
        {"a\t0\n", "LuxTTS tokenizer failure: tokens.txt has no pad token '_'"},
    };
    for (const auto &[content, message] : cases)
        EXPECT_EQ(errorOf(content), message) << content;
}

TEST_F(LuxTtsTokenizerTest, AMissingFileNamesItsPath) {
    const fs::path missing = folder.path() / "absent.txt";
    try {
        LuxTtsTokenizer tokenizer(missing);
        FAIL() << "loaded a missing file";
    } catch (const LuxTtsError &error) {
        EXPECT_EQ(std::string(error.what()).rfind("LuxTTS tokenizer failure: cannot read " + missing.string() + ": ", 0),
                  0u)
            << error.what();
    }
}

TEST_F(LuxTtsTokenizerTest, PhonemesMapScalarByScalarAndNameUnknownOnesOnce) {
    const LuxTtsTokenizer tokenizer(write("_\t0\na\t1\n\u0259\t2\n\u0301\t3\nb\t4\n"));
    test_support::LogCapture log("LuxTtsTokenizer");
    // "ʔ" and "x" are unknown; the combining acute after "a" is a scalar of its own.
    EXPECT_EQ(tokenizer.tokenIds("a\u0301\u0294x\u0259xb"), (std::vector<int>{1, 3, 2, 4}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Skipped OOV phoneme tokens: x \u0294"});
    // Warnings reach the system log at its error level.
    EXPECT_TRUE(log.hasAt(platform::sys::SystemLogType::error, "Skipped OOV phoneme tokens: x \u0294"));

    log.clear();
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"a", "ab", "b", "\u0259"}), (std::vector<int>{1, 4, 2}));
    EXPECT_EQ(tokenizer.tokenIds("ab"), (std::vector<int>{1, 4}));
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace DuzezorEduzu
