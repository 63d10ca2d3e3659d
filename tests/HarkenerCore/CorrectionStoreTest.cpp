#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/StoreWriteError.h"
#include "HarkenerCore/TermDictionary.h"

#include "TextTestFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

using HarkenerCore::CorrectionRule;
using HarkenerCore::CorrectionStore;
using HarkenerCore::TermDictionary;
using HarkenerCoreTest::TextTestFolder;
using namespace std::chrono;
using Pairs = std::vector<CorrectionStore::Pair>;

namespace {

// A clock that moves one second forward at every reading, from a fixed instant.
struct SteppingClock {
    std::shared_ptr<system_clock::time_point> now =
        std::make_shared<system_clock::time_point>(sys_days(2026y / 3 / 1) + hours(9));
    CorrectionStore::Clock clock() const {
        auto n = now;
        return [n] {
            *n += seconds(1);
            return *n;
        };
    }
};

class CorrectionStoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_.path() / "store" / "corrections.json"; }
    std::unique_ptr<CorrectionStore> open() {
        return std::make_unique<CorrectionStore>(
            file(), clock_.clock(), [this](const std::string &line) { reports_.push_back(line); });
    }
    nlohmann::json onDisk() const { return nlohmann::json::parse(TextTestFolder::read(file())); }

    TextTestFolder dir_;
    SteppingClock clock_;
    std::vector<std::string> reports_;
};

TEST_F(CorrectionStoreTest, MissingFileGivesEmptyStoreAndFirstAddCreatesIt) {
    auto store = open();
    EXPECT_TRUE(store->all().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
    store->add("factura", "fattura");
    ASSERT_TRUE(std::filesystem::exists(file()));
    auto json = onDisk();
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["wrong"], "factura");
    EXPECT_EQ(json[0]["right"], "fattura");
    EXPECT_EQ(json[0]["learnedAt"], "2026-03-01T09:00:01Z");
    EXPECT_EQ(json[0]["timesLearned"], 1);
    EXPECT_EQ(json[0]["timesApplied"], 0);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(CorrectionStoreTest, FileLayoutIsSortedPrettyAndNewestFirst) {
    auto store = open();
    store->add("uno", "Uno");
    store->add("due", "Due");
    std::string text = TextTestFolder::read(file());
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("\"learnedAt\""), text.find("\"right\""));
    EXPECT_LT(text.find("\"right\""), text.find("\"timesApplied\""));
    EXPECT_LT(text.find("\"timesApplied\""), text.find("\"timesLearned\""));
    EXPECT_LT(text.find("\"timesLearned\""), text.find("\"wrong\""));
    EXPECT_EQ(onDisk()[0]["wrong"], "due");
    EXPECT_EQ(store->all()[0].wrong, "due");
    // A new store reads back the same rules.
    EXPECT_EQ(open()->all(), store->all());
}

TEST_F(CorrectionStoreTest, ReadingAcceptsAnyLayoutLaterDuplicatesWinAndFractionalSeconds) {
    dir_.write("store/corrections.json", R"([
      {"wrong":"Roma","right":"ROMA","learnedAt":"2025-01-01T10:00:00Z","timesLearned":1,"timesApplied":2,"extra":true},
      {"right":"Rome","wrong":"roma","learnedAt":"2025-01-02T10:00:00.250Z","timesLearned":3,"timesApplied":4}])");
    auto rules = open()->all();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].wrong, "roma");
    EXPECT_EQ(rules[0].right, "Rome");
    EXPECT_EQ(rules[0].learnedAt, sys_days(2025y / 1 / 2) + hours(10) + milliseconds(250));
    EXPECT_EQ(rules[0].timesLearned, 3);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(CorrectionStoreTest, DateParsing) {
    auto base = sys_days(2026y / 12 / 12) + hours(13) + minutes(20) + seconds(5);
    EXPECT_EQ(CorrectionStore::parseDate("2026-12-12T13:20:05Z"), base);
    EXPECT_EQ(CorrectionStore::parseDate("2026-12-12T13:20:05.5Z"), base + milliseconds(500));
    EXPECT_EQ(CorrectionStore::parseDate("2026-12-12T14:20:05+01:00"), base);
    for (const char *bad :
         {"", "2026-12-12", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-12-12T13:20:05",
          "2026-12-12T13:20:05.Z", "2026-12-12T13:20:05Zjunk", "x026-12-12T13:20:05Z",
          // beyond the instants the clock can hold (nanoseconds in 64 bits)
          "0000-01-01T00:00:00Z", "1677-01-01T00:00:00Z", "2263-01-01T00:00:00Z", "9999-12-31T23:59:60Z",
          "2262-04-11T23:47:17Z"})
        EXPECT_FALSE(CorrectionStore::parseDate(bad)) << bad;
    EXPECT_EQ(CorrectionStore::formatDate(base + milliseconds(999)), "2026-12-12T13:20:05Z");
    for (const char *edge :
         {"1678-01-01T00:00:00+01:00", "2261-12-31T23:59:60.999Z", "2262-04-11T23:47:15Z"}) {
        const auto date = CorrectionStore::parseDate(edge);
        ASSERT_TRUE(date) << edge;
        EXPECT_TRUE(CorrectionStore::parseDate(CorrectionStore::formatDate(*date))) << edge;
    }
}

TEST_F(CorrectionStoreTest, UnreadableFilesAreMovedAsideAndReported) {
    const char *files[] = {
        "not json",
        R"({"wrong":"a"})",
        R"([{"wrong":"a","right":"b","learnedAt":"yesterday","timesLearned":1,"timesApplied":0}])",
        R"([{"wrong":"a","right":"b","learnedAt":"2025-01-01T00:00:00Z","timesLearned":"1","timesApplied":0}])",
        R"([{"wrong":"a","right":"b","learnedAt":"2025-01-01T00:00:00Z","timesLearned":1}])",
        R"([{"wrong":"a","right":"b","learnedAt":"2025-01-01T00:00:00Z","timesLearned":1.5,"timesApplied":0}])",
        "[\"\xff\"]",
        "",
    };
    for (const char *contents : files) {
        TextTestFolder dir;
        auto path = dir.write("corrections.json", contents);
        std::vector<std::string> reports;
        CorrectionStore store(path, clock_.clock(), [&](const std::string &l) { reports.push_back(l); });
        EXPECT_TRUE(store.all().empty()) << contents;
        ASSERT_EQ(reports.size(), 1u) << contents;
        EXPECT_NE(reports[0].find("unreadable"), std::string::npos);
        auto aside = CorrectionStore::unreadableName(path, *clock_.now);
        EXPECT_EQ(TextTestFolder::read(aside), contents);
        EXPECT_NE(reports[0].find(aside.string()), std::string::npos);
        store.add("nuovo", "Nuovo");
        EXPECT_EQ(TextTestFolder::read(aside), contents) << "the user's file is kept";
        EXPECT_EQ(nlohmann::json::parse(TextTestFolder::read(path)).size(), 1u);
    }
}

// A file name at the file system's limit: the unreadable file is still kept aside, the next save still
// lands, and no name our own steps make passes the limit.
TEST_F(CorrectionStoreTest, AFileNamedUpToTheLimitIsKeptAsideAndSaved) {
    for (const std::size_t length : {234u, 255u}) {
        TextTestFolder dir;
        const std::string name = std::string(length - 5, 'c') + ".json";
        auto path = dir.write(name, "not json");
        std::vector<std::string> reports;
        CorrectionStore store(path, clock_.clock(), [&](const std::string &l) { reports.push_back(l); });
        ASSERT_EQ(reports.size(), 1u) << length;
        const auto aside = CorrectionStore::unreadableName(path, *clock_.now);
        EXPECT_LE(aside.filename().string().size(), 255u);
        EXPECT_EQ(TextTestFolder::read(aside), "not json") << reports[0];
        EXPECT_NO_THROW(store.add("gatto", "Gatto")) << length;
        EXPECT_EQ(nlohmann::json::parse(TextTestFolder::read(path)).size(), 1u) << length;
    }
}

TEST_F(CorrectionStoreTest, UnreadableFileIsLoggedByDefault) {
    auto path = dir_.write("corrections.json", "[");
    ::testing::internal::CaptureStderr();
    CorrectionStore store(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CorrectionStore]"), std::string::npos) << err;
    EXPECT_NE(err.find("unreadable"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CorrectionStoreTest, FolderInPlaceOfTheFileIsLeftAlone) {
    dir_.write("store/corrections.json/inside.txt", "user data");
    auto store = open();
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("is a folder; corrections will not be saved"), std::string::npos)
        << reports_[0];
    // A rule that would live only until the next start is refused.
    EXPECT_THROW(
        {
            try {
                store->add("a", "b");
            } catch (const HarkenerCore::StoreWriteError &e) {
                EXPECT_STREQ(e.what(), ("cannot write " + file().string() + ": Is a directory").c_str());
                throw;
            }
        },
        HarkenerCore::StoreWriteError);
    EXPECT_TRUE(store->all().empty());
    EXPECT_EQ(TextTestFolder::read(file() / "inside.txt"), "user data");
}

TEST_F(CorrectionStoreTest, FileThatCannotBeMovedIsNeverOverwritten) {
    // Every name the file could be moved to is taken already (earlier kept files are never replaced).
    auto path = dir_.write("corrections.json", "broken");
    auto base = CorrectionStore::unreadableName(path, *clock_.now + seconds(1));
    dir_.write(base.filename().string(), "older");
    for (int k = 2; k <= 1000; ++k)
        dir_.write(base.filename().string() + "-" + std::to_string(k), "older");
    std::vector<std::string> reports;
    CorrectionStore store(path, clock_.clock(), [&](const std::string &l) { reports.push_back(l); });
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("will not be saved"), std::string::npos);
    EXPECT_THROW(store.add("a", "b"), HarkenerCore::StoreWriteError);
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(TextTestFolder::read(path), "broken");
    EXPECT_EQ(TextTestFolder::read(base), "older");
}

// A change the file cannot take once the store is open (a folder now in its place, a parent that
// became a plain file) throws naming the file and the reason and leaves the store as it was; use
// counts, which only apply saves, are reported and kept for the next save.
TEST_F(CorrectionStoreTest, AChangeTheFileCannotTakeLeavesTheStoreAsItWas) {
    struct Row {
        const char *name;
        std::function<void(CorrectionStore &)> change;
    };
    const Row rows[] = {
        {"add a new rule", [](CorrectionStore &s) { s.add("gatto", "gatti"); }},
        {"add over a rule", [](CorrectionStore &s) { s.add("ROMA", "Rome"); }},
        {"remove a rule", [](CorrectionStore &s) { s.remove("roma"); }},
        {"learn", [](CorrectionStore &s) { s.learn("invia la factura domani", "invia la fattura domani"); }},
    };
    struct Fault {
        const char *name;
        std::function<std::filesystem::path(const std::filesystem::path &)> make; // returns the file named
        const char *reason;
    };
    const Fault faults[] = {
        {"folder",
         [](const std::filesystem::path &f) {
             std::filesystem::remove(f);
             std::filesystem::create_directories(f / "inside");
             return f;
         },
         "Is a directory"},
        {"parent is a file",
         [](const std::filesystem::path &f) {
             std::filesystem::remove_all(f.parent_path());
             std::ofstream(f.parent_path()) << "plain";
             return f;
         },
         "Not a directory"},
    };
    for (const Fault &fault : faults)
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + fault.name);
            std::filesystem::remove_all(dir_.path() / "store");
            auto store = open();
            store->add("roma", "Roma");
            const auto before = store->all();
            fault.make(file());
            try {
                row.change(*store);
                ADD_FAILURE() << "no error";
            } catch (const HarkenerCore::StoreWriteError &e) {
                EXPECT_EQ(std::string(e.what()), "cannot write " + file().string() + ": " + fault.reason);
            }
            EXPECT_EQ(store->all(), before);
            EXPECT_EQ(store->apply("roma e factura"), "Roma e factura");
        }
    // Each apply above could not save its count: told, not thrown.
    ASSERT_FALSE(reports_.empty());
    EXPECT_NE(reports_.back().find("use counts"), std::string::npos) << reports_.back();
}

TEST_F(CorrectionStoreTest, AddTrimsRefreshesAndKeepsIdentity) {
    auto store = open();
    store->add("  Roma ", "Roma");
    store->add("", "x");
    store->add("x", "\t ");
    EXPECT_TRUE(store->all().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
    store->add("roma", "Roma");
    ASSERT_EQ(store->all().size(), 1u);
    EXPECT_EQ(store->all()[0].id(), "roma");
    EXPECT_EQ(store->apply("a roma"), "a Roma");
    auto before = store->all()[0];
    store->add("ROMA", "Rome");
    auto after = store->all()[0];
    EXPECT_EQ(after.wrong, "roma");
    EXPECT_EQ(after.right, "Rome");
    EXPECT_EQ(after.timesLearned, before.timesLearned + 1);
    EXPECT_EQ(after.timesApplied, 1);
    EXPECT_GT(after.learnedAt, before.learnedAt);
    store->add("città\u00a0", "Città");
    EXPECT_EQ(store->all()[0].wrong, "città");
}

TEST_F(CorrectionStoreTest, RemoveTakesTheExactId) {
    auto store = open();
    store->add("roma", "Roma");
    store->remove("Roma");
    EXPECT_EQ(store->all().size(), 1u);
    store->remove("roma");
    EXPECT_TRUE(store->all().empty());
    EXPECT_EQ(onDisk(), nlohmann::json::array());
}

TEST_F(CorrectionStoreTest, ApplyCases) {
    struct Case {
        std::vector<std::pair<const char *, const char *>> rules;
        const char *input;
        const char *output;
    };
    const Case cases[] = {
        {{{"de", "De"}}, "del de idea de.", "del De idea De."},
        {{{"mail", "posta"}}, "e-mail", "e-posta"},
        {{{"avvocato", "avv."}, {"avvocato generale", "Procuratore generale"}},
         "l'avvocato generale e l'avvocato",
         "l'Procuratore generale e l'avv."},
        {{{"roma", "Roma"}}, "Roma e roma", "Roma e Roma"},
        {{{"prezzo", "$1 euro \\0"}}, "il prezzo", "il $1 euro \\0"},
        {{{".*", "X"}}, "tutto .* qui", "tutto X qui"},
        {{{"\\1", "uno"}}, "a \\1 b 1", "a uno b 1"},
        {{{"(a", "b"}, {"a|b", "c"}, {"[x]", "y"}}, "(a a|b [x] a b x", "b c y a b x"},
        {{{"città", "Città"}}, "CITTÀ città cittàx", "Città Città cittàx"},
        {{{"straße", "Strasse"}}, "STRASSE und straße", "Strasse und Strasse"},
        {{{"uno uno", "due"}, {"due", "tre"}}, "uno uno", "tre"}, // later rules see earlier results
        {{{"12", "dodici"}}, "12 123 a12", "dodici 123 a12"},
        // A capital that opens a sentence stays; elsewhere the rule's own case is written.
        {{{"hello", "hullo"}},
         "Hello world. Say hello! Hello? Mr Hello,\nHello\u2026 Hello e.Hello",
         "Hullo world. Say hullo! Hullo? Mr hullo,\nHullo\u2026 Hullo e.hullo"},
        {{{"città", "èra"}}, "  Città. Città", "  Èra. Èra"},
        {{{"hello", "hullo"}}, "hello. hello", "hullo. hullo"},
    };
    for (const Case &c : cases) {
        TextTestFolder dir;
        CorrectionStore store(dir.path() / "c.json", clock_.clock());
        for (const auto &[w, r] : c.rules)
            store.add(w, r);
        EXPECT_EQ(store.apply(c.input), c.output) << c.input;
    }
}

// The user corrects the word at a sentence start and mid-sentence: the rule holds the lower-case
// form, and later texts that begin with the word still begin with a capital.
TEST_F(CorrectionStoreTest, ARuleLearnedAtASentenceStartKeepsLaterSentenceStartsCapital) {
    auto store = open();
    EXPECT_EQ(store->learn("Hello world. Say hello there.", "Hullo world. Say hullo there."),
              (Pairs{{"Hello", "Hullo"}, {"hello", "hullo"}}));
    EXPECT_EQ(store->apply("Hello again. And hello to you."), "Hullo again. And hullo to you.");
}

TEST_F(CorrectionStoreTest, ApplyCountsAndSavesOnlyWhenSomethingMatched) {
    auto store = open();
    store->add("roma", "Roma");
    // Every save puts a new file in place.
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file().c_str(), &st), 0);
        return st.st_ino;
    };
    const auto written = inode();
    EXPECT_EQ(store->apply("nessuna città"), "nessuna città");
    EXPECT_EQ(inode(), written);
    EXPECT_EQ(store->apply("Roma e roma"), "Roma e Roma");
    EXPECT_EQ(store->all()[0].timesApplied, 2);
    EXPECT_EQ(onDisk()[0]["timesApplied"], 2);
}

TEST_F(CorrectionStoreTest, CountersReadAtTheLimitStayThere) {
    dir_.write("store/corrections.json", R"([{"learnedAt": "2026-01-01T00:00:00Z", "right": "Roma",
        "timesApplied": 9223372036854775807, "timesLearned": 9223372036854775807, "wrong": "roma"}])");
    auto store = open();
    EXPECT_EQ(store->apply("roma e roma"), "Roma e Roma");
    store->add("roma", "Roma");
    EXPECT_EQ(store->all()[0].timesApplied, INT64_MAX);
    EXPECT_EQ(store->all()[0].timesLearned, INT64_MAX);
    EXPECT_EQ(onDisk()[0]["timesLearned"], INT64_MAX);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(CorrectionStoreTest, CountersOfQuickAppliesAreSavedTogetherAndKept) {
    auto now = std::make_shared<system_clock::time_point>(sys_days(2026y / 3 / 1) + hours(9));
    auto opened = [&] {
        return std::make_unique<CorrectionStore>(
            file(), [now] { return *now; }, [](const std::string &) {});
    };
    auto applied = [&] { return onDisk()[0]["timesApplied"].get<int64_t>(); };
    auto store = opened();
    store->add("roma", "Roma");
    store->apply("roma");
    EXPECT_EQ(applied(), 1); // the first counters go out at once
    *now += seconds(1);
    store->apply("roma roma");
    EXPECT_EQ(applied(), 1); // within the interval: kept in memory
    EXPECT_EQ(store->all()[0].timesApplied, 3);
    *now += CorrectionStore::kCounterSaveInterval;
    store->apply("roma");
    EXPECT_EQ(applied(), 4); // the interval has passed: all of them
    store->apply("roma");
    store->add("lazio", "Lazio"); // any other change saves the counters too
    EXPECT_EQ(onDisk()[1]["timesApplied"], 5);
    store->apply("roma");
    store.reset(); // closing writes what is left
    EXPECT_EQ(onDisk()[1]["timesApplied"], 6);

    // A file the owner has rewritten in the meantime is never overwritten with older rules.
    store = opened();
    *now += CorrectionStore::kCounterSaveInterval;
    store->apply("roma");
    store->apply("roma");
    const std::string rewritten =
        R"([{"wrong":"x","right":"y","learnedAt":"2026-01-01T00:00:00Z","timesLearned":1,"timesApplied":0}])";
    dir_.write("store/corrections.json", rewritten);
    store.reset();
    EXPECT_EQ(TextTestFolder::read(file()), rewritten);
}

TEST_F(CorrectionStoreTest, EmptyStoreAndEmptyWrongRulesChangeNothing) {
    EXPECT_EQ(open()->apply("testo"), "testo");
    dir_.write(
        "store/corrections.json",
        R"([{"wrong":"","right":"X","learnedAt":"2025-01-01T00:00:00Z","timesLearned":1,"timesApplied":0}])");
    EXPECT_EQ(open()->apply("a b"), "a b");
}

TEST_F(CorrectionStoreTest, ThousandsOfRulesAndAMegabyteText) {
    auto store = open();
    nlohmann::json rules = nlohmann::json::array();
    for (int k = 0; k < 3000; ++k)
        rules.push_back({{"wrong", "parolax" + std::to_string(k)},
                         {"right", "Parola" + std::to_string(k)},
                         {"learnedAt", "2025-01-01T00:00:00Z"},
                         {"timesLearned", 1},
                         {"timesApplied", 0}});
    dir_.write("store/corrections.json", rules.dump());
    store = open();
    EXPECT_EQ(store->all().size(), 3000u);
    const std::string unit = "una parolax7 e una PAROLAX2999, poi parolax30000 ";
    std::string text;
    while (text.size() < 1'000'000)
        text += unit;
    std::string out = store->apply(text);
    EXPECT_EQ(out.find("parolax7 "), std::string::npos);
    EXPECT_NE(out.find("una Parola7 e una Parola2999, poi parolax30000 "), std::string::npos);
    auto all = store->all();
    int64_t applied = 0;
    for (const auto &r : all)
        applied += r.timesApplied;
    EXPECT_EQ(applied, 2 * static_cast<int64_t>(text.size() / unit.size()));
}

TEST_F(CorrectionStoreTest, InvalidUtf8IsSafe) {
    auto store = open();
    store->add("ab\xff", "cd");
    EXPECT_EQ(store->apply("x ab\xff y"), "x cd y");
    EXPECT_NO_THROW(open()->all());
    EXPECT_EQ(store->learn("invia la factura\xfe domani", "invia la fattura domani").size(), 1u);
}

TEST_F(CorrectionStoreTest, ConcurrentUseKeepsEveryRule) {
    auto store = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&store, t] {
            for (int k = 0; k < 20; ++k) {
                store->add("w" + std::to_string(t) + "x" + std::to_string(k), "R");
                store->apply("w0x1 w1x2 w2x3");
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(store->all().size(), 80u);
    EXPECT_EQ(open()->all().size(), 80u);
}

TEST(CorrectionStoreTokens, SplitAndTrim) {
    auto texts = [](std::string_view s) {
        std::vector<std::string> out;
        for (const auto &t : CorrectionStore::tokens(s))
            out.push_back(t.text);
        return out;
    };
    EXPECT_EQ(texts("  l'avvocato, «disse» (e-mail) dell' \"Roma\".\n[x]  …"),
              (std::vector<std::string>{"l'avvocato", "disse", "e-mail", "dell'", "Roma", "x"}));
    EXPECT_EQ(texts("-(ciao)-"), (std::vector<std::string>{"-(ciao)-"}));
    EXPECT_EQ(CorrectionStore::tokens("Città")[0].key, "città");
    EXPECT_TRUE(CorrectionStore::tokens(" ... !? ").empty());
}

TEST(CorrectionStoreAlign, BacktraceGroups) {
    using Op = CorrectionStore::Op;
    EXPECT_EQ(CorrectionStore::align({"a", "b", "c"}, {"a", "x", "c"}),
              (std::vector<Op>{{true, {0}, {0}}, {false, {1}, {1}}, {true, {2}, {2}}}));
    EXPECT_EQ(CorrectionStore::align({"a", "b"}, {"a", "x", "y"}),
              (std::vector<Op>{{true, {0}, {0}}, {false, {1}, {1, 2}}}));
    EXPECT_EQ(CorrectionStore::align({"a", "b", "c"}, {"c"}),
              (std::vector<Op>{{false, {0, 1}, {}}, {true, {2}, {0}}}));
    EXPECT_EQ(CorrectionStore::align({}, {"a"}), (std::vector<Op>{{false, {}, {0}}}));
    EXPECT_TRUE(CorrectionStore::align({}, {}).empty());
}

TEST(CorrectionStoreSwaps, Cases) {
    struct Case {
        const char *original;
        const char *edited;
        Pairs pairs;
    };
    const Case cases[] = {
        {"invia la factura domani", "invia la fattura domani", {{"factura", "fattura"}}},
        {"firma del contratto", "firma nel contratto", {{"firma del", "firma nel"}}},
        {"vado a roma", "vado a Roma", {{"roma", "Roma"}}},
        {"il primo atto", "la seconda copia", {}},
        {"ciao mondo", "ciao mondo", {}},
        {"ciao,   mondo!", "«ciao» mondo", {}},
        {"vado a casa", "vado a casa mia", {}},                 // pure insertion
        {"vado a casa adesso", "vado a casa", {}},              // pure deletion
        {"Il cane", "il cane", {}},                             // case of a common word
        {"del contratto firmato", "nel contratto firmato", {}}, // no word before the common word
        {"la del contratto", "la nel contratto", {}},           // the word before is common too
        {"", "qualcosa", {}},
        {"uno due tre quattro cinque sei sette otto nove dieci",
         "uno DUE tre x y z w otto nove dieci",
         {{"due", "DUE"}, {"quattro cinque sei sette", "x y z w"}}},
        {"uno due tre quattro cinque sei sette otto nove dieci", "uno due tre x y z w k nove dieci", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorrectionStore::swaps(c.original, c.edited), c.pairs) << c.original;
}

TEST_F(CorrectionStoreTest, LearnRecordsCandidatesUnlessTheDictionaryBlocksThem) {
    auto store = open();
    EXPECT_TRUE(store->learn("stesso testo", "stesso testo").empty());
    EXPECT_TRUE(store->learn("testo, uguale.", "testo uguale").empty());
    EXPECT_TRUE(store->learn("vado a casa", "vado a casa mia").empty());
    EXPECT_FALSE(std::filesystem::exists(file()));

    auto list = dir_.write("terms.tsv", "h\th\th\nresponsabilità\tx\tvarie\n");
    auto dictionary = std::make_shared<TermDictionary>(dir_.path() / "term-blocks.json");
    dictionary->isKnownWord = [](const std::string &w) { return w == "la" || w == "tua" || w == "è"; };
    dictionary->load({list});
    store->setTermDictionary(dictionary);
    EXPECT_TRUE(store->learn("è la tua responsabilità", "è la tua risponsabilità").empty());
    EXPECT_TRUE(store->all().empty());
    EXPECT_EQ(dictionary->blocked(), (std::set<std::string>{"risponsabilita"}));

    EXPECT_EQ(store->learn("invia la factura domani", "invia la fattura domani"),
              (Pairs{{"factura", "fattura"}}));
    ASSERT_EQ(store->all().size(), 1u);
    EXPECT_EQ(store->all()[0].wrong, "factura");
    EXPECT_EQ(open()->all().size(), 1u);
}

} // namespace

namespace {

TEST(TextStoreLocations, DefaultFilesLiveInTheApplicationSupportFolder) {
    TextTestFolder dir;
    const char *saved = std::getenv("XDG_DATA_HOME");
    std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(CorrectionStore::defaultURL(), dir.path() / "Quorvel-Harkener" / "corrections.json");
    EXPECT_EQ(TermDictionary::defaultBlocksURL(), dir.path() / "Quorvel-Harkener" / "term-blocks.json");
    if (saved)
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

} // namespace

// A refused term correction whose blocks file cannot be written still holds for this session, and
// the log says which file and why.
TEST_F(CorrectionStoreTest, ABlockTheBlocksFileCannotTakeHoldsAndIsLogged) {
    auto store = open();
    auto list = dir_.write("terms.tsv", "h\th\th\nresponsabilità\tx\tvarie\n");
    const auto blocks = dir_.path() / "term-blocks.json";
    auto dictionary = std::make_shared<TermDictionary>(blocks);
    dictionary->isKnownWord = [](const std::string &w) { return w == "la" || w == "tua" || w == "è"; };
    dictionary->load({list});
    store->setTermDictionary(dictionary);
    std::filesystem::create_directories(blocks / "inside");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store->learn("è la tua responsabilità", "è la tua risponsabilità").empty());
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dictionary->blocked(), (std::set<std::string>{"risponsabilita"}));
    EXPECT_NE(logged.find("a refused term correction is not saved: cannot write " + blocks.string() +
                          ": Is a directory"),
              std::string::npos)
        << logged;
}
