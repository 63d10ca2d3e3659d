// The rule operations of the text stores and the rule metadata file.
#include "TextStoreFixture.h"

#include "HarkenerCore/CorrectionStore.h"
#include "harkener-speech/StoreWriteError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using harkener::FileTextStores;
using harkener::RuleMeta;
using HarkenerCore::CorrectionRule;
using HarkenerCore::CorrectionStore;
using nlohmann::json;
using textstoretest::StoreOptions;
using textstoretest::TextStoreFolder;
using TT = HarkenerCoreTest::TextTestFolder;
using namespace std::chrono;

namespace {

CorrectionRule ruleOn(const char *wrong, const char *right, int day, int learned = 1, int applied = 0) {
    return {wrong, right, sys_days(year(2025) / 1 / day), learned, applied};
}

class RuleAdministrationTest : public ::testing::Test {
protected:
    void configure() { stores_.configure(folder_.allPaths(), false); }
    void writeRules(const std::vector<CorrectionRule> &rules) {
        folder_.write("corrections.json", CorrectionStore::encode(rules));
    }
    json ruleList() { return stores_.ruleList(); }
    std::string onDisk() const {
        return FileTextStores::stamp(folder_.correctionsFile()) + "|" +
               FileTextStores::stamp(folder_.metaFile());
    }

    TextStoreFolder folder_;
    StoreOptions options_;
    FileTextStores stores_{options_.options()};
};

} // namespace

TEST_F(RuleAdministrationTest, RuleListNewestFirstActiveBeforeDisabledAmongEqualDates) {
    writeRules({ruleOn("alfa", "Alfa", 2, 3, 7), ruleOn("beta", "Beta", 1), ruleOn("gamma", "Gamma", 2)});
    folder_.write("corrections-meta.json", R"({"origins": {"beta": "import"}, "disabled": []})");
    configure();
    ASSERT_TRUE(stores_.setEnabled("gamma", false, {}, {}));
    const json list = ruleList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (json{{"from", "alfa"},
                             {"to", "Alfa"},
                             {"uses", 7},
                             {"learned", 3},
                             {"date", "2025-01-02T00:00:00Z"},
                             {"on", true},
                             {"origin", "dettatura"}}));
    EXPECT_EQ(list[1]["from"], "gamma");
    EXPECT_EQ(list[1]["on"], false);
    EXPECT_EQ(list[2]["from"], "beta");
    EXPECT_EQ(list[2]["origin"], "import");
    EXPECT_EQ(FileTextStores(options_.options()).ruleList(), json::array());
}

TEST_F(RuleAdministrationTest, AddByHand) {
    writeRules({ruleOn("kasa", "casa", 1), ruleOn("fatura", "fattura", 1)});
    folder_.write("corrections-meta.json",
                  R"({"origins": {"kasa": "import", "fatura": "import"}, "disabled": []})");
    configure();
    ASSERT_TRUE(stores_.setEnabled("kasa", false, {}, {}));

    // Over a disabled id: active again, by hand.
    EXPECT_TRUE(stores_.addByHand(" Kasa\t", "cassa"));
    // Over an active id: updated, origin kept.
    EXPECT_TRUE(stores_.addByHand("fatura", "fatture"));
    // Equal texts are refused; texts differing in case are a rule.
    EXPECT_FALSE(stores_.addByHand("roma", "roma"));
    EXPECT_FALSE(stores_.addByHand(" ", "roma"));
    EXPECT_TRUE(stores_.addByHand("roma", "Roma"));

    const RuleMeta meta = stores_.meta();
    EXPECT_TRUE(meta.disabled.empty());
    EXPECT_EQ(meta.origins,
              (std::map<std::string, std::string>{{"kasa", "mano"}, {"fatura", "import"}, {"roma", "mano"}}));
    std::map<std::string, std::string> rights;
    for (const auto &rule : stores_.corrections()->all())
        rights[rule.wrong] = rule.right;
    EXPECT_EQ(rights, (std::map<std::string, std::string>{
                          {"Kasa", "cassa"}, {"fatura", "fatture"}, {"roma", "Roma"}}));
    EXPECT_FALSE(FileTextStores(options_.options()).addByHand("a", "b"));
}

TEST_F(RuleAdministrationTest, SwitchingOffAndOnRestoresTheRuleWithItsCountsAroundTheHooks) {
    writeRules({ruleOn("kasa", "casa", 1, 4, 2), ruleOn("fatura", "fattura", 3)});
    configure();
    ASSERT_TRUE(stores_.setEnabled("kasa", false, {}, {}));
    EXPECT_EQ(stores_.correctionCount(), 1u);
    EXPECT_EQ(stores_.corrections()->apply("kasa"), "kasa");
    // Counters the live store holds in memory go into the file that the switch writes.
    stores_.corrections()->apply("fatura");
    stores_.corrections()->apply("fatura");

    std::vector<std::string> calls;
    const auto before = stores_.corrections();
    ASSERT_TRUE(stores_.setEnabled(
        "kasa", true, [&] { calls.push_back(stores_.corrections() == before ? "before:old" : "before:new"); },
        [&] { calls.push_back(stores_.corrections() == before ? "after:old" : "after:new"); }));
    EXPECT_EQ(calls, (std::vector<std::string>{"before:old", "after:new"}));
    EXPECT_TRUE(stores_.meta().disabled.empty());
    const auto rules = stores_.corrections()->all();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1], ruleOn("kasa", "casa", 1, 4, 2));
    EXPECT_EQ(rules[0].timesApplied, 2);
    EXPECT_EQ(CorrectionStore::decode(TT::read(folder_.correctionsFile()))->size(), 2u);
}

// A chain that took the correction store just before a rule was switched on applies it a moment
// later: the counters it saves must not write the file back without the rule.
TEST_F(RuleAdministrationTest, ARuleSwitchedOnSurvivesTheCountersOfTheStoreItReplaced) {
    writeRules({ruleOn("kasa", "casa", 1), ruleOn("fatura", "fattura", 3)});
    configure();
    ASSERT_TRUE(stores_.setEnabled("kasa", false, {}, {}));
    const auto old = stores_.corrections();
    ASSERT_TRUE(stores_.setEnabled("kasa", true, {}, {}));
    EXPECT_EQ(old->apply("una fatura"), "una fattura");
    stores_.flush();
    FileTextStores restarted{options_.options()};
    restarted.configure(folder_.allPaths(), false);
    const json list = restarted.ruleList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["from"], "kasa");
    EXPECT_EQ(list[1]["on"], true);
}

TEST_F(RuleAdministrationTest, SwitchesThatChangeNothingWriteNothing) {
    writeRules({ruleOn("kasa", "casa", 1)});
    configure();
    const std::string files = onDisk();
    int hooks = 0;
    const auto count = [&] { ++hooks; };
    EXPECT_TRUE(stores_.setEnabled("kasa", true, count, count));
    EXPECT_FALSE(stores_.setEnabled("nessuna", true, count, count));
    EXPECT_FALSE(stores_.setEnabled("nessuna", false, count, count));
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(onDisk(), files);
    ASSERT_TRUE(stores_.setEnabled("kasa", false, {}, {}));
    EXPECT_TRUE(stores_.setEnabled("kasa", false, {}, {}));
    EXPECT_FALSE(FileTextStores(options_.options()).setEnabled("kasa", true, {}, {}));
}

TEST_F(RuleAdministrationTest, RuleLearnedAgainWhileOffStaysOffWithTheNewRightAndTheSummedCount) {
    writeRules({ruleOn("fatura", "fattura", 1, 2)});
    configure();
    ASSERT_TRUE(stores_.setEnabled("fatura", false, {}, {}));
    const auto learned =
        stores_.learn({{"scrivi la fatura per il cliente", "scrivi la factura per il cliente"}}, "import");
    EXPECT_EQ(learned, (std::vector<std::pair<std::string, std::string>>{{"fatura", "factura"}}));
    EXPECT_EQ(stores_.correctionCount(), 0u);
    const RuleMeta meta = stores_.meta();
    ASSERT_EQ(meta.disabled.size(), 1u);
    EXPECT_EQ(meta.disabled[0].right, "factura");
    EXPECT_EQ(meta.disabled[0].timesLearned, 3);
    EXPECT_TRUE(meta.origins.empty()); // a disabled rule gets no origin
    EXPECT_EQ(RuleMeta::decode(TT::read(folder_.metaFile())), meta);
}

TEST_F(RuleAdministrationTest, LearnRecordsTheOriginOnlyForNewRulesWithoutOne) {
    writeRules({ruleOn("rosso", "Rosso", 1)});
    // An origin outlives its rule until the rule is forgotten.
    folder_.write("corrections-meta.json", R"({"origins": {"kasa": "mano"}, "disabled": []})");
    configure();
    const auto learned =
        stores_.learn({{"oggi la kasa e rosso per tutti", "oggi la casa e Rosso per tutti"},
                       {"scrivi una fatura per il cliente", "scrivi una fattura per il cliente"}},
                      "import");
    EXPECT_EQ(learned.size(), 3u);
    EXPECT_EQ(stores_.meta().origins,
              (std::map<std::string, std::string>{{"kasa", "mano"}, {"fatura", "import"}}));
    stores_.forget("kasa");
    EXPECT_EQ(stores_.meta().origins, (std::map<std::string, std::string>{{"fatura", "import"}}));
    EXPECT_EQ(stores_.correctionCount(), 2u);
    EXPECT_TRUE(FileTextStores(options_.options()).learn({{"a", "b"}}, "import").empty());
}

TEST_F(RuleAdministrationTest, MetadataFileFormat) {
    writeRules({ruleOn("kasa", "casa", 1, 2, 3)});
    configure();
    ASSERT_TRUE(stores_.addByHand("roma", "Roma"));
    ASSERT_TRUE(stores_.setEnabled("kasa", false, {}, {}));
    EXPECT_EQ(TT::read(folder_.metaFile()), R"({
  "disabled": [
    {
      "learnedAt": "2025-01-01T00:00:00Z",
      "right": "casa",
      "timesApplied": 3,
      "timesLearned": 2,
      "wrong": "kasa"
    }
  ],
  "origins": {
    "roma": "mano"
  }
})");
    for (const char *bad : {R"({"origins": {}})", R"({"disabled": []})", R"({"origins": [], "disabled": []})",
                            R"({"origins": {"a": 1}, "disabled": []})",
                            R"({"origins": {}, "disabled": [{"wrong": "a"}]})", "[]", "not json"})
        EXPECT_FALSE(RuleMeta::decode(bad)) << bad;
    EXPECT_EQ(RuleMeta::decode(R"({"origins": {}, "disabled": []})"), RuleMeta{});
}

TEST_F(RuleAdministrationTest, UnreadableMetadataIsKeptAsideAndNeverOverwritten) {
    const std::string garbage = R"({"origins": {"kasa": "mano"}})"; // lacks "disabled"
    folder_.write("corrections-meta.json", garbage);
    folder_.write("corrections-meta.json.unreadable-20260301T090001Z", "an earlier kept file");
    configure();
    EXPECT_EQ(stores_.meta(), RuleMeta{});
    EXPECT_EQ(TT::read(folder_.path() / "corrections-meta.json.unreadable-20260301T090001Z"),
              "an earlier kept file");
    EXPECT_EQ(TT::read(folder_.path() / "corrections-meta.json.unreadable-20260301T090001Z-2"), garbage);
    ASSERT_EQ(options_.lines().size(), 1u);
    EXPECT_NE(options_.lines()[0].find("unreadable-20260301T090001Z-2"), std::string::npos)
        << options_.lines()[0];
    // Saving goes on in a fresh file.
    ASSERT_TRUE(stores_.addByHand("roma", "Roma"));
    EXPECT_EQ(RuleMeta::decode(TT::read(folder_.metaFile()))->origins.size(), 1u);
}

TEST_F(RuleAdministrationTest, MetadataThatCannotBeMovedAsideIsNeverSavedOver) {
    const std::string garbage = "not json";
    folder_.write("corrections-meta.json", garbage);
    // Every name it could be kept under is taken.
    folder_.write("corrections-meta.json.unreadable-20260301T090001Z", "kept");
    for (int k = 2; k <= 1000; ++k)
        folder_.write("corrections-meta.json.unreadable-20260301T090001Z-" + std::to_string(k), "kept");
    writeRules({ruleOn("kasa", "casa", 1)});
    configure();
    ASSERT_EQ(options_.lines().size(), 1u);
    EXPECT_NE(options_.lines()[0].find("could not be moved aside"), std::string::npos);
    // Switching off would keep the rule's disabled copy only in memory: refused, the rule stays on.
    EXPECT_THROW(stores_.setEnabled("kasa", false, {}, {}), harkener::StoreWriteError);
    ASSERT_EQ(stores_.corrections()->all().size(), 1u);
    EXPECT_TRUE(stores_.meta().disabled.empty());
    // So would a new rule's origin: refused, no rule added.
    EXPECT_THROW(stores_.addByHand("roma", "Roma"), harkener::StoreWriteError);
    EXPECT_EQ(stores_.corrections()->all().size(), 1u);
    EXPECT_EQ(TT::read(folder_.metaFile()), garbage);
}

// A disabled copy that cannot be saved (no metadata file set, a failed write), or a rule switched
// on that corrections.json cannot take, changes nothing, and the hooks still bracket the attempt.
TEST_F(RuleAdministrationTest, ASwitchWhoseFileCannotBeWrittenChangesNothing) {
    enum class Broken { noMetaPath, metaFolder, correctionsFolder };
    for (const Broken broken : {Broken::noMetaPath, Broken::metaFolder, Broken::correctionsFolder}) {
        SCOPED_TRACE(static_cast<int>(broken));
        TextStoreFolder folder;
        FileTextStores stores{options_.options()};
        folder.write("corrections.json", CorrectionStore::encode({ruleOn("kasa", "casa", 1)}));
        harkener::TextStorePaths paths = folder.allPaths();
        if (broken == Broken::noMetaPath)
            paths.metaPath.reset();
        stores.configure(paths, false);
        const bool on = broken == Broken::correctionsFolder;
        if (on) {
            ASSERT_TRUE(stores.setEnabled("kasa", false, {}, {}));
        }
        const std::string rules = TT::read(folder.correctionsFile());
        const harkener::RuleMeta meta = stores.meta();
        const std::filesystem::path blocked = on ? folder.correctionsFile() : folder.metaFile();
        if (broken != Broken::noMetaPath) {
            std::filesystem::remove(blocked);
            std::filesystem::create_directories(blocked / "inside");
        }
        int hooks = 0;
        try {
            stores.setEnabled(
                "kasa", on, [&] { ++hooks; }, [&] { ++hooks; });
            ADD_FAILURE() << "accepted";
        } catch (const harkener::StoreWriteError &e) {
            EXPECT_NE(std::string(e.what()).find(broken == Broken::noMetaPath ? "corrections-meta.json"
                                                                              : blocked.string()),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(hooks, on ? 2 : 0);
        EXPECT_EQ(stores.meta(), meta);
        EXPECT_EQ(stores.corrections()->all().size(), on ? 0u : 1u);
        if (!on) {
            EXPECT_EQ(TT::read(folder.correctionsFile()), rules);
        }
    }
}

// Without a metadata file the origins live in memory only: rules are still added, learned and
// removed (only switching one off is refused, above: its disabled copy would be its only copy).
TEST_F(RuleAdministrationTest, WithoutAMetadataFileRulesStillChangeAndOriginsStayInMemory) {
    harkener::TextStorePaths paths = folder_.allPaths();
    paths.metaPath.reset();
    stores_.configure(paths, false);
    ASSERT_TRUE(stores_.addByHand("kasa", "casa"));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(stores_.learn({{"invia la factura domani", "invia la fattura domani"}}, "import"),
              (Pairs{{"factura", "fattura"}}));
    const json list = ruleList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["from"], "factura");
    EXPECT_EQ(list[0]["origin"], "import");
    EXPECT_EQ(list[1]["from"], "kasa");
    EXPECT_EQ(list[1]["origin"], "mano");
    stores_.forget("kasa");
    const auto kept = CorrectionStore::decode(TT::read(folder_.correctionsFile()));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].wrong, "factura");
    EXPECT_EQ(stores_.meta().origins, (std::map<std::string, std::string>{{"factura", "import"}}));
    EXPECT_FALSE(std::filesystem::exists(folder_.metaFile()));
    EXPECT_TRUE(options_.lines().empty());
}

// A rule that corrections.json cannot let go (switched off, removed) keeps it: the metadata saved
// first is put back, so after a restart too the rule is as it was.
TEST_F(RuleAdministrationTest, ARuleTheRulesFileCannotLetGoStaysAsItWasInBothFiles) {
    struct Row {
        const char *name;
        std::function<void(FileTextStores &)> change;
    };
    const Row rows[] = {
        {"switch off", [](FileTextStores &s) { s.setEnabled("kasa", false, {}, {}); }},
        {"remove", [](FileTextStores &s) { s.forget("kasa"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TextStoreFolder folder;
        FileTextStores stores{options_.options()};
        folder.write("corrections.json", CorrectionStore::encode({ruleOn("kasa", "casa", 1)}));
        folder.write("corrections-meta.json", R"({"origins": {"kasa": "mano"}, "disabled": []})");
        stores.configure(folder.allPaths(), false);
        const RuleMeta meta = stores.meta();
        std::filesystem::remove(folder.correctionsFile());
        std::filesystem::create_directories(std::filesystem::path(folder.correctionsFile()) / "inside");
        try {
            row.change(stores);
            ADD_FAILURE() << "accepted";
        } catch (const harkener::StoreWriteError &e) {
            EXPECT_EQ(std::string(e.what()), "cannot write " + folder.correctionsFile() + ": Is a directory");
        }
        EXPECT_EQ(stores.corrections()->all().size(), 1u);
        EXPECT_EQ(stores.meta(), meta);
        EXPECT_EQ(RuleMeta::decode(TT::read(folder.metaFile())), meta) << TT::read(folder.metaFile());
        EXPECT_EQ(stores.ruleList()[0]["on"], true);
    }
}

TEST_F(RuleAdministrationTest, ChainOnSeveralThreadsWhileRulesAreSwitchedAndLearnedLosesNoCount) {
    configure();
    ASSERT_TRUE(stores_.addByHand("fatura", "fattura"));
    std::atomic<bool> done{false};
    std::vector<std::thread> chains;
    for (int t = 0; t < 3; ++t)
        chains.emplace_back([&] {
            while (!done)
                stores_.finalText("la fatura e la kasa", harkener::Finalize{});
        });
    constexpr int rounds = 20;
    for (int k = 0; k < rounds; ++k) {
        ASSERT_TRUE(stores_.setEnabled("fatura", false, {}, {}));
        stores_.learn({{"scrivi la fatura per il cliente", "scrivi la fattura per il cliente"}}, "import");
        stores_.enforceDisabled();
        ASSERT_TRUE(stores_.setEnabled("fatura", true, {}, {}));
    }
    done = true;
    for (auto &t : chains)
        t.join();
    const auto rules = stores_.corrections()->all();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].timesLearned, 1 + rounds);
    EXPECT_TRUE(stores_.meta().disabled.empty());
    EXPECT_EQ(stores_.finalText("la fatura", harkener::Finalize{false, false, true}).text, "la fattura");
}
