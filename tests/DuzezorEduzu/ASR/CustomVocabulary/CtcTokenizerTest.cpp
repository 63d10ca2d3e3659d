#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/CtcModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

CtcTokenizer::Error::Kind ctcTokenizerLoadFailure(const fs::path &folder, std::string &text) {
    try {
        CtcTokenizer::load(folder);
    } catch (const CtcTokenizer::Error &error) {
        text = error.what();
        return error.kind();
    }
    ADD_FAILURE() << "loaded " << folder;
    return CtcTokenizer::Error::Kind::missingFile;
}

TEST(CtcTokenizerTest, MissingFileIsNotFoundAndOtherFailuresAreWrapped) {
    test_support::TempFolder dir("ctctok");
    std::string text;
    EXPECT_EQ(ctcTokenizerLoadFailure(dir.path(), text), CtcTokenizer::Error::Kind::tokenizerNotFound);
    EXPECT_EQ(text, "tokenizer.json not found at " + (dir.path() / "tokenizer.json").string());

    std::ofstream(dir.path() / "tokenizer.json") << R"({"model":{"type":"Unigram"}})";
    EXPECT_EQ(ctcTokenizerLoadFailure(dir.path(), text), CtcTokenizer::Error::Kind::initializationFailed);
    EXPECT_EQ(text, "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: Unigram. Only "
                    "'BPE' is supported.");

    std::ofstream(dir.path() / "tokenizer.json", std::ios::trunc) << "{";
    EXPECT_EQ(ctcTokenizerLoadFailure(dir.path(), text), CtcTokenizer::Error::Kind::initializationFailed);
}

TEST(CtcTokenizerTest, DefaultFolderIsTheSmallVariantsUnderApplicationSupport) {
    test_support::TempFolder dir("ctctok");
    test_support::ScopedEnv dataHome("XDG_DATA_HOME", dir.path().string().c_str());
    const fs::path folder = dir.path() / "DuzezorEduzu" / "Models" / "parakeet-ctc-110m-coreml";
    try {
        CtcTokenizer::load();
        ADD_FAILURE();
    } catch (const CtcTokenizer::Error &error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()),
                  "tokenizer.json not found at " + (folder / "tokenizer.json").string());
    }
    test_support::writeBpeTokenizerJson(folder, test_support::exampleBpeTokenizer());
    auto tokenizer = CtcTokenizer::load();
    EXPECT_EQ(tokenizer->encode("Hi"), (std::vector<int>{5}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("Hi"), (std::vector<int>{2, 3}));
    EXPECT_EQ(tokenizer->encodeVariants("Hi"), (std::vector<std::vector<int>>{{5}, {2, 3}}));
    EXPECT_EQ(tokenizer->encodeVariants(""), (std::vector<std::vector<int>>{{1}, {}}));
    EXPECT_EQ(tokenizer->encodeVariants(" hi"), (std::vector<std::vector<int>>{{1, 5}, {5}}));
}

} // namespace
} // namespace DuzezorEduzu
