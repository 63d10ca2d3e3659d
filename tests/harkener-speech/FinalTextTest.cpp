// The final-text chain over real stores built from a small data root.
#include "TextStoreFixture.h"

#include "harkener-speech/FinalText.h"

#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/TextCleanup.h"

#include <gtest/gtest.h>

using harkener::FileTextStores;
using harkener::Finalize;
using textstoretest::StoreOptions;
using textstoretest::TextStoreFolder;
using Changes = std::vector<std::map<std::string, std::string>>;

namespace {

class FinalTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.writeUserTerms("Zorblatt\tutente\tvarie\t\t\t\t\n"
                               "Pellegrini\tutente\tvarie\t\t\t\t\n");
        stores_.configure(folder_.allPaths(), false);
    }
    static Finalize only(bool cleanup, bool terms, bool corrections) { return {cleanup, terms, corrections}; }

    TextStoreFolder folder_;
    StoreOptions options_;
    FileTextStores stores_{options_.options()};
};

} // namespace

TEST_F(FinalTextTest, StepsRunInOrderAndReportTermChangesBuiltInThenUserThenCasing) {
    ASSERT_TRUE(stores_.addByHand("rosa", "Rosa"));
    const auto result =
        stores_.finalText("zorblatt e pelegrini con la risponsabilità di rosa", only(false, true, true));
    EXPECT_EQ(result.text, "Zorblatt e Pellegrini con la responsabilità di Rosa");
    EXPECT_EQ(result.changes, (Changes{{{"from", "risponsabilità"}, {"to", "responsabilità"}},
                                       {{"from", "pelegrini"}, {"to", "Pellegrini"}},
                                       {{"from", "zorblatt"}, {"to", "Zorblatt"}}}));
}

TEST_F(FinalTextTest, SwitchesTurnTheirStepsOff) {
    ASSERT_TRUE(stores_.addByHand("rosa", "Rosa"));
    const std::string raw = "ehm zorblatt e la risponsabilità di rosa";
    const auto none = stores_.finalText(raw, only(false, false, false));
    EXPECT_EQ(none.text, raw);
    EXPECT_TRUE(none.changes.empty());
    // Without terms the casing rules stay off too.
    const auto noTerms = stores_.finalText("zorblatt e rosa", only(false, false, true));
    EXPECT_EQ(noTerms.text, "zorblatt e Rosa");
    EXPECT_TRUE(noTerms.changes.empty());
    const auto cleaned = stores_.finalText(raw, only(true, false, false));
    EXPECT_EQ(cleaned.text, HarkenerCore::TextCleanup::clean(raw));
}

TEST_F(FinalTextTest, UnconfiguredStoresOnlyCleanUp) {
    FileTextStores empty(options_.options());
    for (const char *raw : {"ehm la risponsabilità di zorblatt virgola ecco", "", "  "}) {
        const auto result = empty.finalText(raw, Finalize{});
        EXPECT_EQ(result.text, HarkenerCore::TextCleanup::clean(raw)) << raw;
        EXPECT_TRUE(result.changes.empty());
    }
}

TEST_F(FinalTextTest, RuleSwitchedOffAndLearnedAgainIsTakenOutBeforeCorrections) {
    ASSERT_TRUE(stores_.addByHand("fatura", "fattura"));
    ASSERT_TRUE(stores_.setEnabled("fatura", false, {}, {}));
    // The dictation's field watcher learns straight into the store.
    const auto learned =
        stores_.corrections()->learn("scrivi la fatura per il cliente", "scrivi la fatturaa per il cliente");
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(stores_.finalText("la fatura", only(false, false, true)).text, "la fatura");
    const auto meta = stores_.meta();
    ASSERT_EQ(meta.disabled.size(), 1u);
    EXPECT_EQ(meta.disabled[0].right, "fatturaa");
    EXPECT_EQ(meta.disabled[0].timesLearned, 2);
}

TEST(FinalizeOptions, OnlyAnExplicitFalseSwitchesAStepOff) {
    struct Case {
        const char *json;
        bool cleanup, terms, corrections;
    };
    const Case cases[] = {
        {R"({"terms": false})", true, false, true},
        {R"({"terms": "no", "cleanup": null})", true, true, true},
        {R"({"cleanup": 0, "corrections": 1})", true, true, true}, // numbers are not booleans
        {R"({"cleanup": false, "terms": false, "corrections": false})", false, false, false},
        {R"([false])", true, true, true},
    };
    for (const Case &c : cases) {
        const nlohmann::json options = nlohmann::json::parse(c.json);
        const Finalize f = Finalize::from(&options);
        EXPECT_EQ((std::vector<bool>{f.cleanup, f.terms, f.corrections}),
                  (std::vector<bool>{c.cleanup, c.terms, c.corrections}))
            << c.json;
    }
    const Finalize none = Finalize::from(nullptr);
    EXPECT_TRUE(none.cleanup && none.terms && none.corrections);
}
