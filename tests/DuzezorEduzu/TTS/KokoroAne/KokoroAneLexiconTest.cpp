#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace DuzezorEduzu {
namespace {

std::filesystem::path writeLexiconFile(const test_support::TempFolder &folder, const std::string &name,
                                       const std::string &json) {
    const auto path = folder.path() / name;
    std::ofstream(path, std::ios::binary) << json;
    return path;
}

TEST(KokoroAneLexiconTest, LoadsJoinedEntriesExactlyAsSpelled) {
    test_support::TempFolder folder("lexicon");
    const auto path = writeLexiconFile(folder, "es_lexicon_cache.json", R"({
        "version": 3, "extra": {"lower": [1, 2]},
        "lower": {"dama": ["d", "\u02c8a", "ma"], "Paris": ["pa", "\u027eis"], "vac\u00edo": [],
                  " hola ": ["x"], "cafe\u0301": ["ka", "fe"]},
        "caseSensitive": {"ONU": ["\u02c8o", "nu"]},
        "hAspire": ["haut", "hache", "haut"]
    })");
    const KokoroAneLexicon lexicon = KokoroAneLexicon::load(path);

    EXPECT_EQ(lexicon.lower.size(), 5u);
    ASSERT_NE(lexicon.lower.find("dama"), nullptr);
    EXPECT_EQ(*lexicon.lower.find("dama"), "d\u02c8ama");
    // An empty array is still an entry.
    ASSERT_NE(lexicon.lower.find("vac\u00edo"), nullptr);
    EXPECT_EQ(*lexicon.lower.find("vac\u00edo"), "");
    // Nothing is lower-cased or trimmed: a capital key is never reached by a lower-cased lookup.
    EXPECT_EQ(lexicon.lower.find("paris"), nullptr);
    EXPECT_NE(lexicon.lower.find("Paris"), nullptr);
    EXPECT_EQ(lexicon.lower.find("hola"), nullptr);
    EXPECT_NE(lexicon.lower.find(" hola "), nullptr);
    // Keys match under canonical equivalence.
    ASSERT_NE(lexicon.lower.find("caf\u00e9"), nullptr);
    EXPECT_EQ(*lexicon.lower.find("caf\u00e9"), "kafe");

    ASSERT_NE(lexicon.caseSensitive.find("ONU"), nullptr);
    EXPECT_EQ(*lexicon.caseSensitive.find("ONU"), "\u02c8onu");
    EXPECT_EQ(lexicon.hAspireWords.size(), 2u); // repeated words collapse
    EXPECT_TRUE(lexicon.hAspireWords.contains("haut"));
}

TEST(KokoroAneLexiconTest, OptionalKeysMayBeAbsentOrNull) {
    test_support::TempFolder folder("lexicon");
    for (const std::string json : {R"({"lower": {"a": ["a"]}})",
                                   R"({"lower": {"a": ["a"]}, "caseSensitive": null, "hAspire": null})"}) {
        const KokoroAneLexicon lexicon = KokoroAneLexicon::load(writeLexiconFile(folder, "fr.json", json));
        EXPECT_EQ(lexicon.lower.size(), 1u) << json;
        EXPECT_TRUE(lexicon.caseSensitive.empty()) << json;
        EXPECT_TRUE(lexicon.hAspireWords.empty()) << json;
    }
}

TEST(KokoroAneLexiconTest, AnUnknownKeyOfAnyTypeIsIgnoredAndErrorsNameTheRealKey) {
    test_support::TempFolder folder("lexicon");
    for (const std::string extra : {R"("source": "hub export")", R"("version": 3)", R"("beta": true)",
                                    R"("notes": null)", R"("extra": {"lower": 1})", R"("list": ["x", 1])"}) {
        const std::string json = R"({)" + extra + R"(, "lower": {"a": ["a"]}, )" + extra + R"(})";
        const KokoroAneLexicon lexicon = KokoroAneLexicon::load(writeLexiconFile(folder, "fr.json", json));
        EXPECT_EQ(lexicon.lower.size(), 1u) << json;
    }
    const std::pair<const char *, const char *> wrong[] = {
        {R"({"source": "x", "lower": 5})",
         "found a number at \"lower\", which must be an object of string arrays"},
        {R"({"lower": {}, "caseSensitive": "x"})",
         "found a string at \"caseSensitive\", which must be an object of string arrays"},
        {R"({"lower": {}, "hAspire": {}})",
         "found an object at \"hAspire\", which must be an array of strings"},
    };
    for (const auto &[json, reason] : wrong) {
        try {
            KokoroAneLexicon::load(writeLexiconFile(folder, "fr.json", json));
            ADD_FAILURE() << "loaded: " << json;
        } catch (const KokoroAneError &e) {
            EXPECT_TRUE(std::string(e.what()).ends_with(reason)) << e.what();
        }
    }
}

TEST(KokoroAneLexiconTest, AnyShapeErrorFailsTheWholeLoadNamingTheFile) {
    test_support::TempFolder folder("lexicon");
    const std::string prefix =
        "KokoroAne input processing failed: Failed to load lexicon cache fr_lexicon_cache.json: ";
    const char *bad[] = {
        R"({"lower": [["a"]]})",         // lower as an array
        R"({"lower": {"a": ["a", 1]}})", // a number inside an array
        R"({"lower": {"a": "a"}})",      // a string instead of an array
        R"({"lower": {"a": ["a"]}, "caseSensitive": {"B": [null]}})",
        R"({"lower": {"a": ["a"]}, "hAspire": "haut"})",
        R"({"lower": {"a": ["a"]}, "hAspire": [["haut"]]})",
        R"({"lower": null})",
        R"({"caseSensitive": {}})", // lower missing
        R"([])",
        R"({"lower": {"a": ["a"]})", // truncated
        "",
    };
    for (const char *json : bad) {
        const auto path = writeLexiconFile(folder, "fr_lexicon_cache.json", json);
        try {
            KokoroAneLexicon::load(path);
            ADD_FAILURE() << "loaded: " << json;
        } catch (const KokoroAneError &e) {
            EXPECT_EQ(e.errorCase(), KokoroAneError::Case::inputProcessingFailed) << json;
            EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
            EXPECT_GT(std::string(e.what()).size(), prefix.size()) << json; // the reason follows
        }
    }
    try {
        KokoroAneLexicon::load(folder.path() / "es_lexicon_cache.json");
        ADD_FAILURE() << "a missing file loaded";
    } catch (const KokoroAneError &e) {
        EXPECT_EQ(
            std::string(e.what()).rfind("KokoroAne input processing failed: Failed to load lexicon cache "
                                        "es_lexicon_cache.json: ",
                                        0),
            0u)
            << e.what();
    }
}

TEST(KokoroAneLexiconTest, AFileThatCannotBeOpenedIsReportedWithItsRealReason) {
    test_support::TempFolder folder("lexicon");
    std::filesystem::create_directories(folder.path() / "folder.json");
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.json").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder.path() / "gone.json", folder.path() / "dangling.json");
    const struct {
        const char *name;
        const char *reason;
    } cases[] = {
        {"absent.json", "(No such file or directory)"},
        {"dangling.json", "(No such file or directory)"},
        {"folder.json", "(not a regular file)"},
        {"pipe.json", "(not a regular file)"},
    };
    for (const auto &c : cases) {
        try {
            KokoroAneLexicon::load(folder.path() / c.name);
            ADD_FAILURE() << c.name;
        } catch (const KokoroAneError &e) {
            EXPECT_TRUE(std::string(e.what()).ends_with(c.reason)) << e.what();
        }
    }
}

TEST(KokoroAneLexiconTest, EmptyIsSharedAndEmpty) {
    const KokoroAneLexicon &empty = KokoroAneLexicon::empty();
    EXPECT_EQ(&empty, &KokoroAneLexicon::empty());
    EXPECT_TRUE(empty.lower.empty());
    EXPECT_TRUE(empty.caseSensitive.empty());
    EXPECT_TRUE(empty.hAspireWords.empty());
}

} // namespace
} // namespace DuzezorEduzu
