#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "tests/DuzezorEduzu/TTS/LuxTts/LuxTtsG2pFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace DuzezorEduzu {
namespace {

using luxtts_test::makeG2p;
using luxtts_test::writeBytes;

const std::string minimalAux = R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";

std::string tokenizerFailure(const std::function<void()> &load) {
    try {
        load();
    } catch (const LuxTtsError &error) {
        EXPECT_EQ(error.errorCase(), LuxTtsError::Case::tokenizerFailed);
        return error.what();
    }
    ADD_FAILURE() << "loaded";
    return {};
}

TEST(LuxTtsG2pLoadingTest, LexiconLines) {
    const LuxTtsG2p g2p = makeG2p("only\tm\u0254\n"
                                  "skipped\n"
                                  "\n"
                                  "gap\tmid\t\tunstr\n"
                                  "full\tm\tf\tu\tv\tp\ts\tr\textra\n"
                                  "empty\t\n"
                                  "dup\tfirst\n"
                                  "dup\tsecond\tfinal\n"
                                  "cafe\u0301\tk\n"
                                  "spaced\t m \t\r",
                                  minimalAux);
    EXPECT_EQ(g2p.entryCount(), 7u);
    EXPECT_FALSE(g2p.lookup("skipped"));

    const auto only = g2p.lookup("only");
    ASSERT_TRUE(only);
    EXPECT_EQ(only->mid, "m\u0254");
    EXPECT_FALSE(only->final || only->unstr || only->vowel || only->pause || only->start || only->rvar);

    const auto gap = g2p.lookup("gap");
    ASSERT_TRUE(gap);
    EXPECT_FALSE(gap->final);
    EXPECT_EQ(gap->unstr, "unstr");

    const auto full = g2p.lookup("full");
    ASSERT_TRUE(full);
    EXPECT_EQ(std::vector<std::optional<std::string_view>>(
                  {full->mid, full->final, full->unstr, full->vowel, full->pause, full->start, full->rvar}),
              std::vector<std::optional<std::string_view>>({"m", "f", "u", "v", "p", "s", "r"}));

    ASSERT_TRUE(g2p.lookup("empty")); // mid stays, even empty
    EXPECT_EQ(g2p.lookup("empty")->mid, "");

    const auto dup = g2p.lookup("dup");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->mid, "second");
    EXPECT_EQ(dup->final, "final");

    // Keys compare under canonical equivalence.
    ASSERT_TRUE(g2p.lookup("caf\u00E9"));
    EXPECT_EQ(g2p.lookup("CAF\u00C9")->mid, "k");

    // Nothing is trimmed.
    ASSERT_TRUE(g2p.lookup("spaced"));
    EXPECT_EQ(g2p.lookup("spaced")->mid, " m ");
    EXPECT_EQ(g2p.lookup("spaced")->final, "\r");
}

TEST(LuxTtsG2pLoadingTest, AuxiliaryData) {
    const LuxTtsG2p g2p = makeG2p("a\tb\n", R"({
      "phrases": {
        "of course": {"mid": "m", "r": "rv", "final": 3, "flags": ["$atend", "other"]},
        "a  b   c": {"start": "s", "flags": "$atend"},
        "x y": {"startcap": "S", "flags": ["$atend", 1]}
      },
      "homographs": {"read": {"past": "p", "verb": "v"}},
      "flag_sets": {"pause": ["but"], "allcaps": ["nasa", "usa", "fbi"], "abbrev": ["usa"], "verbf": ["to"]},
      "letters": {"a": "ei"}
    })");
    EXPECT_EQ(g2p.maxPhraseLength(), 3u);
    const LuxTtsG2p::PhraseEntry *course = g2p.phrases().find("of course");
    ASSERT_NE(course, nullptr);
    EXPECT_EQ(course->mid, "m");
    EXPECT_EQ(course->rvar, "rv");
    EXPECT_FALSE(course->final); // not a string
    EXPECT_TRUE(course->atEndOnly);
    EXPECT_EQ(course->flagWords, (std::vector<std::string>{"of", "course"}));
    const LuxTtsG2p::PhraseEntry *abc = g2p.phrases().find("a  b   c");
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(abc->flagWords, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(abc->atEndOnly); // "flags" that is not an array reads as none
    EXPECT_FALSE(g2p.phrases().find("x y")->atEndOnly);

    EXPECT_EQ(*g2p.homographs().find("read")->find("past"), "p");
    // Without "brk", the pause words are the "pause" list alone.
    EXPECT_EQ(g2p.pauseWords().size(), 1u);
    EXPECT_TRUE(g2p.pauseWords().contains("but"));
    EXPECT_TRUE(g2p.allcapsWords().contains("nasa"));
    EXPECT_TRUE(g2p.allcapsWords().contains("fbi"));
    EXPECT_FALSE(g2p.allcapsWords().contains("usa"));
    EXPECT_TRUE(g2p.verbf().contains("to"));
    EXPECT_TRUE(g2p.nounf().empty());
    EXPECT_EQ(*g2p.letters().find("a"), "ei");

    const LuxTtsG2p withBreaks = makeG2p("a\tb\n", R"({"phrases": {}, "homographs": {}, "letters": {},
      "flag_sets": {"pause": ["but"], "brk": ["and", "but"]}})");
    EXPECT_EQ(withBreaks.pauseWords().size(), 2u);
    EXPECT_TRUE(withBreaks.pauseWords().contains("and"));
}

TEST(LuxTtsG2pLoadingTest, UnusableFilesFailWithTheirReason) {
    const std::pair<std::string, const char *> malformedAux[] = {
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {}})", "no letters"},
        {R"([1, 2])", "root not an object"},
        {R"({"phrases": [], "homographs": {}, "flag_sets": {}, "letters": {}})", "phrases not an object"},
        {R"({"phrases": {"a b": "x"}, "homographs": {}, "flag_sets": {}, "letters": {}})",
         "phrase not an object"},
        {R"({"phrases": {}, "homographs": {"w": {"verb": 1}}, "flag_sets": {}, "letters": {}})", "reading"},
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "to"}, "letters": {}})",
         "set not a list"},
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": [1]}, "letters": {}})", "set member"},
        {R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": null}})", "letter name"},
    };
    for (const auto &[aux, why] : malformedAux)
        EXPECT_EQ(tokenizerFailure([&] { makeG2p("a\tb\n", aux); }),
                  "LuxTTS tokenizer failure: malformed G2P aux JSON")
            << why;

    EXPECT_EQ(tokenizerFailure([] { makeG2p("a\t\xC3\x28\n", minimalAux); }),
              "LuxTTS tokenizer failure: lexicon is not UTF-8");
    EXPECT_EQ(tokenizerFailure([] { makeG2p("a\t\xED\xA0\x80\n", minimalAux); }),
              "LuxTTS tokenizer failure: lexicon is not UTF-8");
    EXPECT_THROW(makeG2p("a\tb\n", "{not json"), nlohmann::json::parse_error);

    test_support::TempFolder folder("luxtts-bad");
    writeBytes(folder.path() / "gzip.gz", test_support::gzipMember("a\tb\n"));
    writeBytes(folder.path() / "aux.json", minimalAux);
    const std::string gzipFailure =
        tokenizerFailure([&] { LuxTtsG2p(folder.path() / "gzip.gz", folder.path() / "aux.json"); });
    EXPECT_EQ(gzipFailure.rfind("LuxTTS tokenizer failure: cannot decompress lexicon: ", 0), 0u)
        << gzipFailure;
    EXPECT_GT(gzipFailure.size(),
              std::string("LuxTTS tokenizer failure: cannot decompress lexicon: ").size());

    EXPECT_THROW(LuxTtsG2p(folder.path() / "absent.gz", folder.path() / "aux.json"),
                 std::filesystem::filesystem_error);
    writeBytes(folder.path() / "lexicon.gz", test_support::rawDeflate("a\tb\n"));
    EXPECT_THROW(LuxTtsG2p(folder.path() / "lexicon.gz", folder.path() / "absent.json"),
                 std::filesystem::filesystem_error);
    // A folder in a file's place is a read error too, not a parse of no bytes.
    std::filesystem::create_directory(folder.path() / "folder.json");
    EXPECT_THROW(LuxTtsG2p(folder.path() / "lexicon.gz", folder.path() / "folder.json"),
                 std::filesystem::filesystem_error);
}

TEST(LuxTtsG2pLoadingTest, ResourceFolder) {
    test_support::TempFolder folder("luxtts-resources");
    const auto missing = [&] {
        return tokenizerFailure([&] { LuxTtsG2p::fromResourceFolder(folder.path()); });
    };
    EXPECT_EQ(missing(), "LuxTTS tokenizer failure: bundled G2P resources missing");
    writeBytes(folder.path() / "luxtts_en_us_lexicon.tsv.gz", test_support::rawDeflate("hello\th\n"));
    EXPECT_EQ(missing(), "LuxTTS tokenizer failure: bundled G2P resources missing");
    writeBytes(folder.path() / "luxtts_en_us_g2p_aux.json", minimalAux);
    EXPECT_EQ(LuxTtsG2p::fromResourceFolder(folder.path()).lookup("hello")->mid, "h");

    EXPECT_TRUE(LuxTtsG2p::bundledResourceFolder().is_absolute());
    EXPECT_EQ(LuxTtsG2p::bundledResourceFolder().filename(), "resources");
    const std::filesystem::path bundled = LuxTtsG2p::bundledResourceFolder();
    if (std::filesystem::exists(bundled / "luxtts_en_us_lexicon.tsv.gz") &&
        std::filesystem::exists(bundled / "luxtts_en_us_g2p_aux.json"))
        GTEST_SKIP() << "the G2P data is installed here";
    EXPECT_EQ(tokenizerFailure([] { LuxTtsG2p(); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
}

} // namespace
} // namespace DuzezorEduzu
