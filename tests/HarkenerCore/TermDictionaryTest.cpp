#include "HarkenerCore/TermDictionary.h"

#include "TextTestFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

using HarkenerCore::Change;
using HarkenerCore::TermDictionary;
using HarkenerCore::WordRange;
using HarkenerCoreTest::TextTestFolder;

namespace {

// Ordinary words for the tests: a fixed list, so no result depends on the installed dictionaries.
std::function<bool(const std::string &)> knownWords(std::set<std::string> words, int *asked = nullptr) {
    return [words = std::move(words), asked](const std::string &w) {
        if (asked)
            ++*asked;
        return words.count(w) > 0;
    };
}

const char *kHeader = "termine\tnota\tarea\tnota\tpronuncia\n";

TEST(TermDictionaryKeys, SoundKeyAndPlainTables) {
    const std::pair<const char *, const char *> keys[] = {
        {"Chiacchiera", "ciaciera"},
        {"judo", "iudo"},
        {"taxi", "tacsi"},
        {"ghetto", "geto"},
        {"Jazz", "iaz"},
        {"Codice Civile", "codicecivile"},
        {"Hotel", "otel"},
        {"acqua", "acua"},
        {"Quattro", "cuatro"},
        {"Philips", "filips"},
        {"Kiwi", "civi"},
        {"Responsabilità", "responsabilita"},
        {"", ""},
        {"'!?", ""},
    };
    for (const auto &[text, key] : keys)
        EXPECT_EQ(TermDictionary::soundKey(text), key) << text;

    const std::pair<const char *, const char *> plains[] = {
        {"Pre-Contratto d'Opera", "precontrattodopera"},
        {"Perché?", "perche"},
        {"Ça va", "cava"},
        {"E\xCC\x80 COSÌ", "ecosi"},
        {"Straße 12", "straße12"},
        {"Ελλάδα", "ελλαδα"},
    };
    for (const auto &[text, p] : plains)
        EXPECT_EQ(TermDictionary::plain(text), p) << text;
}

TEST(TermDictionaryKeys, WordRangesCountUtf16Units) {
    EXPECT_EQ(TermDictionary::wordRanges("l'avvocato"), (std::vector<WordRange>{{0, 1}, {2, 8}}));
    EXPECT_EQ(TermDictionary::wordRanges("e-mail"), (std::vector<WordRange>{{0, 6}}));
    EXPECT_EQ(TermDictionary::wordRanges("a--b -c d-"),
              (std::vector<WordRange>{{0, 1}, {3, 1}, {6, 1}, {8, 1}}));
    // The emoji takes two UTF-16 units; "è" one.
    EXPECT_EQ(TermDictionary::wordRanges("\xF0\x9F\x98\x80 è ok"), (std::vector<WordRange>{{3, 1}, {5, 2}}));
    EXPECT_TRUE(TermDictionary::wordRanges("").empty());
    EXPECT_TRUE(TermDictionary::wordRanges(" ,.; ").empty());
}

TEST(TermDictionaryKeys, Within1) {
    EXPECT_TRUE(TermDictionary::within1("casa", "casa"));
    EXPECT_TRUE(TermDictionary::within1("casa", "cosa"));
    EXPECT_TRUE(TermDictionary::within1("casa", "cas"));
    EXPECT_TRUE(TermDictionary::within1("asa", "casa"));
    EXPECT_TRUE(TermDictionary::within1("città", "citta"));
    EXPECT_FALSE(TermDictionary::within1("casa", "cosi"));
    EXPECT_FALSE(TermDictionary::within1("casa", "ca"));
    EXPECT_FALSE(TermDictionary::within1("casa", "saca"));
    EXPECT_TRUE(TermDictionary::within1("", "a"));
}

TEST(TermDictionaryLoad, ListLinesAndIndexes) {
    TextTestFolder dir;
    auto list = dir.write("terms.tsv", std::string(kHeader) + "IVA\tx\tfisco_adempimenti\tx\ti vu a\n"
                                                              "Art. 16 bis\tx\tfisco_adempimenti\n"
                                                              "uno due tre quattro cinque sei\tx\tvarie\n"
                                                              "\n"
                                                              "solo due\tcolonne\n"
                                                              "  Responsabilità \t\tprofessioni_varie\r\n"
                                                              "INPS\t\tlavoro_previdenza\t\ti enne pi esse\n"
                                                              "SPID\t\tpubblica_amministrazione\t\tspidde\n");
    TermDictionary d;
    d.load({list, dir.path() / "missing.tsv"});
    std::vector<std::string> texts;
    for (const auto &t : d.terms())
        texts.push_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"IVA", "Responsabilità", "INPS", "SPID"}));
    EXPECT_EQ(d.terms()[0].area, "fisco_adempimenti");
    EXPECT_TRUE(d.exactList("iva").empty());   // acronym
    EXPECT_TRUE(d.spokenList("ivua").empty()); // key of 4 characters
    EXPECT_EQ(d.exactList("responsabilita"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(d.byHeadList("res"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(d.byTailList("ita"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(d.spokenList("ienepiese"), (std::vector<std::size_t>{2}));
    EXPECT_EQ(d.spokenWordList("spide"), (std::vector<std::size_t>{3}));
    for (const char *w : {"art", "16", "bis", "sei", "iva", "responsabilità", "inps"})
        EXPECT_EQ(d.databaseWords().count(w), 1u) << w;
    EXPECT_EQ(d.databaseWords().count("solo"), 0u);
}

TEST(TermDictionaryLoad, HeaderOnlyAreasAndRepeatedLoads) {
    TextTestFolder dir;
    auto header = dir.write("header.tsv", "\n\nIntestazione\tx\tvarie\n");
    auto list = dir.write("l.tsv", std::string(kHeader) + "Licenziamento collettivo\tx\tlavoro_previdenza\n"
                                                          "Fideiussione omnibus\tx\tbanca_credito\n");
    TermDictionary d;
    d.load({header});
    EXPECT_TRUE(d.terms().empty());
    d.load({list}, std::set<std::string>{"lavoro_previdenza"});
    ASSERT_EQ(d.terms().size(), 1u);
    EXPECT_EQ(d.terms()[0].text, "Licenziamento collettivo");
    EXPECT_EQ(d.databaseWords().count("fideiussione"), 1u);
    d.load({list});
    EXPECT_EQ(d.terms().size(), 3u); // loading again adds, duplicates included
}

TEST(TermDictionaryLoad, KnowsAsksOnceAndNeverForListWords) {
    TextTestFolder dir;
    auto list = dir.write("l.tsv", std::string(kHeader) + "Anatocismo\tx\tbanca_credito\n");
    TermDictionary d;
    int asked = 0;
    d.isKnownWord = knownWords({"casa"}, &asked);
    d.load({list});
    EXPECT_TRUE(d.knows("ANATOCISMO"));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(d.knows("Casa"));
    EXPECT_TRUE(d.knows("casa"));
    EXPECT_FALSE(d.knows("cosa"));
    EXPECT_EQ(asked, 2);
    d.isKnownWord = knownWords({"cosa"});
    EXPECT_FALSE(d.knows("cosa")); // the cache keeps the first answer
}

TEST(TermDictionaryLoad, BlockFileReading) {
    TextTestFolder dir;
    EXPECT_EQ(TermDictionary(dir.write("a.json", R"(["b","a"])")).blocked(),
              (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(TermDictionary(dir.write("o.json", R"({"a":"b"})")).blocked().empty());
    EXPECT_TRUE(TermDictionary(dir.write("m.json", R"(["a",1])")).blocked().empty());
    EXPECT_TRUE(TermDictionary(dir.write("bad.json", "[\"a\"")).blocked().empty());
    EXPECT_TRUE(TermDictionary(dir.path() / "none.json").blocked().empty());
}

TEST(TermDictionaryLoad, GroupsAndBundledFiles) {
    const auto &groups = TermDictionary::groups();
    EXPECT_EQ(groups.size(), 8u);
    EXPECT_EQ(groups.at("legale").size(), 10u);
    EXPECT_EQ(groups.at("legale").front(), "penale_sostanziale");
    EXPECT_EQ(groups.at("sanita"), (std::vector<std::string>{"sanita_medicina"}));
    TextTestFolder dir;
    EXPECT_TRUE(TermDictionary::bundledFiles(dir.path()).empty());
    auto second = dir.write("terms/termini_professioni_v1.tsv", kHeader);
    EXPECT_EQ(TermDictionary::bundledFiles(dir.path()), (std::vector<std::filesystem::path>{second}));
    auto first = dir.write("terms/glossario_legale_it_v1.tsv", kHeader);
    EXPECT_EQ(TermDictionary::bundledFiles(dir.path()), (std::vector<std::filesystem::path>{first, second}));
}

TEST(TermDictionaryLoad, SystemSpellCheckKnowsCommonWords) {
    EXPECT_TRUE(TermDictionary::systemKnows("casa"));
    EXPECT_TRUE(TermDictionary::systemKnows("house"));
    EXPECT_TRUE(TermDictionary::systemKnows("colour"));
    EXPECT_FALSE(TermDictionary::systemKnows("risponsabilitaxq"));
}

// Matching and correcting.
class TermMatching : public ::testing::Test {
protected:
    void SetUp() override {
        list_ =
            dir_.write("terms.tsv", std::string(kHeader) + "INPS\tx\tlavoro_previdenza\tx\ti enne pi esse\n"
                                                           "responsabilità\tx\tcivile_persone_beni\n"
                                                           "giurisprudenza\tx\tprocedura_civile\n"
                                                           "Lazio\tx\tvarie\tx\tla zio\n");
        dictionary_ = std::make_unique<TermDictionary>(dir_.path() / "blocks" / "term-blocks.json");
        dictionary_->isKnownWord =
            knownWords({"chiama", "l", "la", "zio", "prudenza", "di", "e", "il", "testo", "nuovo", "per"});
        dictionary_->load({list_});
    }
    TextTestFolder dir_;
    std::filesystem::path list_;
    std::unique_ptr<TermDictionary> dictionary_;
};

TEST_F(TermMatching, CorrectionCases) {
    struct Case {
        const char *input;
        const char *output;
        std::vector<Change> changes;
    };
    const Case cases[] = {
        {"", "", {}},
        {" 12, ;!", " 12, ;!", {}},
        {"chiama l'i enne pi esse", "chiama l'INPS", {{"i enne pi esse", "INPS"}}},
        {"la risponsabilità", "la responsabilità", {{"risponsabilità", "responsabilità"}}},
        {"Risponsabilità di", "Responsabilità di", {{"Risponsabilità", "Responsabilità"}}},
        {"la desponsabilità", "la desponsabilità", {}},
        {"la responsabilità", "la responsabilità", {}},
        {"la zio", "la zio", {}}, // spoken forms of ordinary words are never matched
        // Split words: the same plain form means the text already holds the term.
        {"giuris prudenza", "giuris prudenza", {}},
        {"giuris pruddenza", "giurisprudenza", {{"giuris pruddenza", "giurisprudenza"}}},
        {"giuris - pruddenza", "giurisprudenza", {{"giuris - pruddenza", "giurisprudenza"}}},
        {"giuris-pruddenza", "giurisprudenza", {{"giuris-pruddenza", "giurisprudenza"}}},
        {"giuris, pruddenza", "giuris, pruddenza", {}},
        {"risponsabilità e risponsabilità.",
         "responsabilità e responsabilità.",
         {{"risponsabilità", "responsabilità"}, {"risponsabilità", "responsabilità"}}},
    };
    for (const Case &c : cases) {
        auto result = dictionary_->correct(c.input);
        EXPECT_EQ(result.text, c.output) << c.input;
        EXPECT_EQ(result.changes, c.changes) << c.input;
    }
}

TEST_F(TermMatching, TwoTermsWithOneKeyAreAmbiguous) {
    auto more =
        dir_.write("more.tsv", std::string(kHeader) + "Cioccolatino\tx\tvarie\nCiocolatino\tx\tvarie\n");
    dictionary_->load({more});
    EXPECT_TRUE(dictionary_->correct("un ciokkolatino").changes.empty());
}

TEST_F(TermMatching, TextAlreadyHoldingATermStopsAtThatWord) {
    // "responsabilità civile" would match a longer term, but the first word already spells a term.
    auto more = dir_.write("more.tsv", std::string(kHeader) + "responsabilità civilistica\tx\tvarie\n");
    dictionary_->load({more});
    auto result = dictionary_->correct("responsabilità civilisticha");
    EXPECT_TRUE(result.changes.empty());
}

TEST_F(TermMatching, UndoneCorrectionIsBlockedAndWritten) {
    EXPECT_TRUE(dictionary_->blockIfUndo("la responsabilità", "la risponsabilità"));
    EXPECT_EQ(dictionary_->blocked(), (std::set<std::string>{"risponsabilita"}));
    auto file = dir_.path() / "blocks" / "term-blocks.json";
    EXPECT_EQ(nlohmann::json::parse(TextTestFolder::read(file)), nlohmann::json::array({"risponsabilita"}));
    EXPECT_EQ(TextTestFolder::read(file), R"(["risponsabilita"])");
    EXPECT_EQ(dictionary_->correct("la risponsabilità").text, "la risponsabilità");
    // Other words are still corrected, and a new dictionary reads the block back.
    EXPECT_EQ(dictionary_->correct("giuris pruddenza").text, "giurisprudenza");
    TermDictionary reloaded(file);
    reloaded.isKnownWord = knownWords({});
    reloaded.load({list_});
    EXPECT_EQ(reloaded.correct("risponsabilità").text, "risponsabilità");
}

TEST_F(TermMatching, BlockIfUndoRefusals) {
    EXPECT_FALSE(dictionary_->blockIfUndo("giurisprudenza", "giuris prudenza")); // same plain form
    EXPECT_FALSE(dictionary_->blockIfUndo("testo", "nuovo testo"));              // nothing to correct
    EXPECT_FALSE(dictionary_->blockIfUndo("altro", "risponsabilità"));           // corrects to something else
    EXPECT_FALSE(dictionary_->blockIfUndo("", "risponsabilità"));
    EXPECT_TRUE(dictionary_->blocked().empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "blocks"));
}

TEST_F(TermMatching, UnwritableBlockFileStillBlocksInMemory) {
    dir_.write("blocks", "a file where the folder should be");
    EXPECT_TRUE(dictionary_->blockIfUndo("responsabilità", "risponsabilità"));
    EXPECT_EQ(dictionary_->correct("risponsabilità").text, "risponsabilità");
}

TEST_F(TermMatching, BadAndLargeInput) {
    auto bad = dictionary_->correct("risponsabilit\xC3 \xff giuris pruddenza");
    EXPECT_EQ(bad.changes, (std::vector<Change>{{"giuris pruddenza", "giurisprudenza"}}));
    std::string big;
    while (big.size() < 1'000'000)
        big += "la risponsabilità per il testo, ";
    auto result = dictionary_->correct(big);
    EXPECT_EQ(result.changes.size(), big.size() / std::string("la risponsabilità per il testo, ").size());
    EXPECT_EQ(result.text.find("risponsabilità"), std::string::npos);
}

} // namespace
