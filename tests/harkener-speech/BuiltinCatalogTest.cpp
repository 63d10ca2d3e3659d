#include "harkener-speech/BuiltinCatalog.h"

#include "HarkenerCore/TermDictionary.h"

#include "tests/HarkenerCore/TextTestFolder.h"

#include <gtest/gtest.h>

using harkener::BuiltinCatalog;
using HarkenerCore::TermDictionary;

namespace {

const std::string kListHeader = "termine\ttipo\tarea\tsotto_area\tcome_si_dice\n";

class BuiltinCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.write("terms/glossario_legale_it_v1.tsv",
                      kListHeader + "Usucapione\tx\tcivile_persone_beni\t\tusu capione\n"
                                    "\"Culpa in vigilando\"\tx\tlatino_sigle_enti\n"
                                    "Usucapione\tx\tcivile_persone_beni\n"
                                    "Usucapione\tx\tprocedura_civile\n"
                                    "(Ente) pubblico\tx\tamministrativo_pubblico\n"
                                    "Èsodo\tx\tnuova_area\n"
                                    "ebitda\tx\tcontabilita_bilancio\t\tebi di a\n");
        folder_.write("terms/termini_professioni_v1.tsv", kListHeader +
                                                              "Ergonomia\tx\trisorse_umane\n"
                                                              "ebitda\tx\tcontabilita_bilancio\t\tebitda \n"
                                                              "Zeta\tx\tprofessioni_varie\t\t\t\n");
        dictionary_.isKnownWord = [](const std::string &) { return false; };
        dictionary_.load({folder_.path() / "terms/glossario_legale_it_v1.tsv",
                          folder_.path() / "terms/termini_professioni_v1.tsv"});
    }
    std::string dir() const { return (folder_.path() / "terms").string(); }

    HarkenerCoreTest::TextTestFolder folder_;
    TermDictionary dictionary_;
};

} // namespace

TEST_F(BuiltinCatalogTest, EntriesDistinctSortedItalianWithGroupsAndSpokenForms) {
    const BuiltinCatalog catalog(dictionary_, dir());
    std::vector<std::string> order;
    for (const auto &e : catalog.entries)
        order.push_back(e.text + "|" + e.area);
    // Quotes and parentheses are skipped for sorting; an accented E sorts with E, case is ignored.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "\"Culpa in vigilando\"|latino_sigle_enti", "ebitda|contabilita_bilancio",
                         "(Ente) pubblico|amministrativo_pubblico", "Ergonomia|risorse_umane",
                         "Èsodo|nuova_area", "Usucapione|civile_persone_beni", "Usucapione|procedura_civile",
                         "Zeta|professioni_varie"}));
    const auto &ebitda = catalog.entries[1];
    EXPECT_EQ(ebitda, (BuiltinCatalog::Entry{"ebitda", "contabilita_bilancio", "conti_tasse", "ebitda",
                                             "ebitda", "ebitda"}));
    EXPECT_EQ(catalog.entries[5].spoken, "usu capione");
    EXPECT_EQ(catalog.entries[6].spoken, "usu capione");
    EXPECT_EQ(catalog.entries[4].group, "varie");
    EXPECT_EQ(catalog.entries[4].lower, "èsodo");
    EXPECT_EQ(catalog.byGroup, (std::map<std::string, int64_t>{
                                   {"azienda", 1}, {"conti_tasse", 1}, {"legale", 4}, {"varie", 2}}));
}

TEST_F(BuiltinCatalogTest, WithoutAFolderEveryTermHasAnEmptySpokenForm) {
    const BuiltinCatalog catalog(dictionary_, std::nullopt);
    EXPECT_EQ(catalog.entries.size(), 8u);
    for (const auto &e : catalog.entries)
        EXPECT_EQ(e.spoken, "") << e.text;
}

TEST(BuiltinCatalogGroups, EveryAreaOfTheTableAndUnknownAreas) {
    for (const auto &[group, areas] : TermDictionary::groups())
        for (const auto &area : areas)
            EXPECT_EQ(BuiltinCatalog::group(area), group);
    EXPECT_EQ(BuiltinCatalog::group("nuova_area"), "varie");
    EXPECT_EQ(BuiltinCatalog::group(""), "varie");
    EXPECT_EQ(BuiltinCatalog::group("Sanita_medicina"), "varie");
}
