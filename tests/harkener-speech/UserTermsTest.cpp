// user-terms.tsv: reading, writing, the edits through the stores, and what is built from it.
#include "TextStoreFixture.h"

#include "HarkenerCore/TermDictionary.h"

#include <gtest/gtest.h>

using harkener::FileTextStores;
using harkener::UserTerm;
namespace UserTerms = harkener::UserTerms;
using textstoretest::StoreOptions;
using textstoretest::TextStoreFolder;
using TT = HarkenerCoreTest::TextTestFolder;

namespace {

const std::string kHeaderLine = std::string(UserTerms::header) + "\n";

class UserTermsTest : public ::testing::Test {
protected:
    void configure() { stores_.configure(folder_.allPaths(), false); }
    std::string file() const { return TT::read(folder_.userTermsFile()); }

    TextStoreFolder folder_;
    StoreOptions options_;
    FileTextStores stores_{options_.options()};
};

} // namespace

TEST_F(UserTermsTest, ReadSkipsShortRowsAndFillsMissingFields) {
    folder_.write("u.tsv", "anything as header\n"
                           "due\tcampi\n"
                           "\n"
                           "  Tre Campi \tutente\tarea\n"
                           "\t\tvuoto\n"
                           "Sette\tutente\tlegale\t\tsette volte\t\t2026-01-01T00:00:00Z\textra\n"
                           "Cinque\tutente\tx\t\tcinque\r\n");
    EXPECT_EQ(UserTerms::read((folder_.path() / "u.tsv").string()),
              (std::vector<UserTerm>{{"Tre Campi", "", "area", ""},
                                     {"Sette", "sette volte", "legale", "2026-01-01T00:00:00Z"},
                                     {"Cinque", "cinque", "x", ""}}));
    EXPECT_TRUE(UserTerms::read(std::nullopt).empty());
    EXPECT_TRUE(UserTerms::read((folder_.path() / "none.tsv").string()).empty());
}

TEST_F(UserTermsTest, HeaderOnlyGivesNoDictionaryAndNoCasing) {
    folder_.writeUserTerms("");
    configure();
    EXPECT_FALSE(stores_.userDictionary());
    EXPECT_FALSE(stores_.userCase());
    EXPECT_EQ(stores_.userTermCount(), 0u);
}

TEST_F(UserTermsTest, AddWritesTheExactLayoutNewestFirst) {
    folder_.writeUserTerms("Vecchio\tutente\tvarie\t\t\t\t2025-01-01T00:00:00Z\n");
    configure();
    ASSERT_TRUE(stores_.addUserTerm("Zorb\tlatt", " zorb latt\n", ""));
    EXPECT_EQ(file(), kHeaderLine + "Zorb latt\tutente\tvarie\t\tzorb latt\t\t2026-03-01T09:00:01Z\n"
                                    "Vecchio\tutente\tvarie\t\t\t\t2025-01-01T00:00:00Z\n");
    EXPECT_EQ(stores_.userTermCount(), 2u);
    ASSERT_TRUE(stores_.userCase());
}

TEST_F(UserTermsTest, AddingAnotherCaseOfATermReplacesItsRowAtTheTop) {
    folder_.writeUserTerms("primo\tutente\tvarie\n"
                           "zorblatt\tutente\tvarie\n");
    configure();
    ASSERT_TRUE(stores_.addUserTerm("ZorBlatt", "", "software_sviluppo"));
    const auto rows = stores_.userTerms();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].term, "ZorBlatt");
    EXPECT_EQ(rows[0].area, "software_sviluppo");
    EXPECT_EQ(rows[1].term, "primo");
}

TEST_F(UserTermsTest, TermsWithoutLettersOrWithoutAPathAreRefusedAndTheFileIsLeftAlone) {
    FileTextStores unconfigured(options_.options());
    EXPECT_FALSE(unconfigured.addUserTerm("Zorblatt", "", ""));
    folder_.writeUserTerms("Zorblatt\tutente\tvarie\n");
    configure();
    const std::string before = file();
    for (const char *term : {"", "   ", "\t\n", "12345", "2 + 2"})
        EXPECT_FALSE(stores_.addUserTerm(term, "", "")) << term;
    EXPECT_EQ(file(), before);
}

TEST_F(UserTermsTest, RemoveMatchesCaseExactly) {
    folder_.writeUserTerms("Zorblatt\tutente\tvarie\n"
                           "Pellegrini\tutente\tvarie\n");
    configure();
    const auto user = stores_.userDictionary();
    const std::string stamp = FileTextStores::stamp(folder_.userTermsFile());
    stores_.removeUserTerm("zorblatt");
    EXPECT_EQ(FileTextStores::stamp(folder_.userTermsFile()), stamp);
    EXPECT_EQ(stores_.userDictionary(), user); // no rebuild either
    stores_.removeUserTerm("Zorblatt");
    EXPECT_EQ(file(), kHeaderLine + "Pellegrini\tutente\tvarie\t\t\t\t\n");
    EXPECT_EQ(stores_.userTermCount(), 1u);
}

TEST_F(UserTermsTest, OnlyTermsWithCapitalsBecomeCasingRules) {
    folder_.writeUserTerms("Rossini\tutente\tvarie\n"
                           "minuscolo\tutente\tvarie\n"
                           "iPhone Pro\tutente\tvarie\n");
    configure();
    const auto casing = stores_.userCase();
    ASSERT_TRUE(casing);
    std::vector<std::string> terms;
    for (const auto &rule : casing->rules())
        terms.push_back(rule.term);
    EXPECT_EQ(terms, (std::vector<std::string>{"iPhone Pro", "Rossini"}));
}

TEST_F(UserTermsTest, UserDictionaryFindsShorterNearMissesThanTheBuiltInOne) {
    folder_.writeUserTerms("Pellegrini\tutente\tvarie\n");
    configure();
    const auto user = stores_.userDictionary();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->minKey, 5);
    EXPECT_EQ(user->minNearKey, 9);
    EXPECT_EQ(user->correct("peregrini").text, "Pellegrini");
    // The same list with the built-in dictionary's thresholds leaves it alone.
    HarkenerCore::TermDictionary builtInLike;
    builtInLike.isKnownWord = [](const std::string &) { return false; };
    builtInLike.load({folder_.userTermsFile()});
    EXPECT_EQ(builtInLike.correct("peregrini").text, "peregrini");
}

TEST_F(UserTermsTest, KnownWordsAreTheBuiltInTermsRunsOfLettersDigitsAndHyphens) {
    folder_.writeList("terms/glossario_legale_it_v1.tsv",
                      "E-Mail Certificata (PEC)\tx\tvarie\nDecreto Bersani-bis\tx\tvarie\n");
    configure();
    EXPECT_EQ(
        UserTerms::knownWords(stores_.terms().get()),
        (std::set<std::string>{"e-mail", "certificata", "pec", "decreto", "bersani-bis", "kubernetes"}));
    EXPECT_TRUE(UserTerms::knownWords(nullptr).empty());
}
