#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"
#include "DuzezorEduzu/TTS/Shared/TTSError.h"
#include "tests/support/TempFolder.h"

#include <fstream>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using WordMap = LexiconAssetCache::WordMap;

const std::unordered_set<std::string> lexiconTokens{"h", "ə", "l", "O", "w", "ɜ", "d"};

class LexiconAssetCacheTest : public ::testing::Test {
protected:
    fs::path write(const std::string &name, const std::string &text) const {
        const fs::path dir = root.path() / name;
        fs::create_directories(dir);
        std::ofstream(dir / "us_lexicon_cache.json") << text;
        return dir;
    }
    fs::path write(const std::string &name, const WordMap &lower, const WordMap &caseSensitive) const {
        return write(name, LexiconAssetCache::CachePayload{lower, caseSensitive}.encoded());
    }

    // The detail of the TTSError the call fails with.
    template <class F> static std::string failure(F &&call) {
        try {
            call();
        } catch (const TTSError &error) {
            EXPECT_EQ(error.errorCase(), TTSError::Case::processingFailed);
            EXPECT_EQ(error.what(), "Processing failed: " + error.detail());
            return error.detail();
        }
        ADD_FAILURE() << "no TTSError";
        return {};
    }

    test_support::TempFolder root{"lexicon-cache"};
};

TEST_F(LexiconAssetCacheTest, KeepsOnlyAllowedTokensInTheirOrder) {
    const fs::path dir = write("a", {{"hello", {"h", "ə", "x", "l", "O", "ʊ"}}, {"zz", {"z", "q"}}},
                               {{"Ohio", {"O", "h", "y"}}});
    LexiconAssetCache cache;
    cache.ensureLoaded(dir, lexiconTokens);
    const auto lexicons = cache.lexicons();
    EXPECT_EQ(lexicons.word, (WordMap{{"hello", {"h", "ə", "l", "O"}}, {"zz", {}}}));
    EXPECT_EQ(lexicons.caseSensitive, (WordMap{{"Ohio", {"O", "h"}}}));

    // Without allowed tokens every word stays, with an empty list.
    LexiconAssetCache none;
    none.ensureLoaded(dir, {});
    EXPECT_EQ(none.lexicons().word, (WordMap{{"hello", {}}, {"zz", {}}}));
}

TEST_F(LexiconAssetCacheTest, LoadedWithCaseSensitiveWordsReturnsAtOnce) {
    LexiconAssetCache cache;
    cache.ensureLoaded(write("a", {{"hello", {"h"}}}, {{"Ohio", {"O"}}}), lexiconTokens);
    // Another folder, without a file, and another token set: nothing is read.
    cache.ensureLoaded(root.path() / "nowhere", {});
    EXPECT_EQ(cache.lexicons().word, (WordMap{{"hello", {"h"}}}));
}

TEST_F(LexiconAssetCacheTest, LoadedWithoutCaseSensitiveWordsReadsAgain) {
    LexiconAssetCache cache;
    const fs::path dir = write("a", {{"hello", {"h"}}}, {});
    cache.ensureLoaded(dir, lexiconTokens);
    write("a", {{"world", {"w"}}}, {});
    cache.ensureLoaded(dir, lexiconTokens);
    EXPECT_EQ(cache.lexicons().word, (WordMap{{"world", {"w"}}}));
}

TEST_F(LexiconAssetCacheTest, MissingFileAndEmptyLowerKeepAnEarlierLoad) {
    LexiconAssetCache cache;
    cache.ensureLoaded(write("a", {{"hello", {"h"}}}, {}), lexiconTokens);

    EXPECT_EQ(failure([&] { cache.ensureLoaded(root.path() / "empty-folder", lexiconTokens); }),
              "Missing lexicon cache (expected us_lexicon_cache.json)");
    const fs::path emptyLower = write("b", {}, {{"Ohio", {"O"}}});
    EXPECT_EQ(failure([&] { cache.ensureLoaded(emptyLower, lexiconTokens); }),
              "us_lexicon_cache.json had no entries within the allowed token set");
    EXPECT_EQ(cache.lexicons().word, (WordMap{{"hello", {"h"}}}));
    EXPECT_TRUE(cache.lexicons().caseSensitive.empty());
}

TEST_F(LexiconAssetCacheTest, UnreadableOrMalformedFilesEmptyTheCache) {
    const std::pair<const char *, std::string> cases[] = {
        {"no caseSensitive", R"({"lower": {"hello": ["h"]}})"},
        {"no lower", R"({"caseSensitive": {}})"},
        {"number in lower", R"({"lower": 5, "caseSensitive": {}})"},
        {"number among tokens", R"({"lower": {"hello": ["h", 5]}, "caseSensitive": {}})"},
        {"string for a list", R"({"lower": {"hello": "h"}, "caseSensitive": {}})"},
        {"array at the top", R"([{"lower": {}, "caseSensitive": {}}])"},
        {"not JSON", R"({"lower": {"hello": ["h"]})"},
    };
    int n = 0;
    for (const auto &[name, text] : cases) {
        LexiconAssetCache cache;
        cache.ensureLoaded(write("good" + std::to_string(n), {{"hello", {"h"}}}, {}), lexiconTokens);
        const fs::path bad = write("bad" + std::to_string(n++), text);
        const std::string detail = failure([&] { cache.ensureLoaded(bad, lexiconTokens); });
        EXPECT_EQ(detail.rfind("Failed to load lexicon cache: ", 0), 0u) << name << ": " << detail;
        EXPECT_GT(detail.size(), std::string("Failed to load lexicon cache: ").size()) << name;
        EXPECT_TRUE(cache.lexicons().word.empty()) << name;
    }

    // A folder where the file should be cannot be read.
    LexiconAssetCache cache;
    cache.ensureLoaded(write("good", {{"hello", {"h"}}}, {}), lexiconTokens);
    fs::create_directories(root.path() / "dir" / "us_lexicon_cache.json");
    EXPECT_EQ(failure([&] {
                  cache.ensureLoaded(root.path() / "dir", lexiconTokens);
              }).rfind("Failed to load lexicon cache: ", 0),
              0u);
    EXPECT_TRUE(cache.lexicons().word.empty());
}

TEST_F(LexiconAssetCacheTest, OtherMembersAreIgnored) {
    LexiconAssetCache cache;
    cache.ensureLoaded(write("a", R"({"version": 3, "lower": {"hello": ["h"]}, "caseSensitive": {}})"),
                       lexiconTokens);
    EXPECT_EQ(cache.lexicons().word, (WordMap{{"hello", {"h"}}}));
}

} // namespace
} // namespace DuzezorEduzu
