#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace DuzezorEduzu::FrenchPhonology {
namespace {

// Scalar for scalar, so a decomposed and a composed form never pass for each other.
void expectSameScalars(const std::string &actual, const std::string &expected, const std::string &label) {
    EXPECT_EQ(UnicodeUtf8::scalars(actual), UnicodeUtf8::scalars(expected))
        << label << ": got \"" << actual << "\", want \"" << expected << "\"";
}

TEST(FrenchStressMarksTest, AddAndStripStress) {
    struct Case {
        const char *phonemes;
        Stress stress;
        const char *expected;
    };
    const Case cases[] = {
        {"lə", Stress::primary, "lˈə"},       // the schwa is the only vowel
        {"tablə", Stress::primary, "tˈablə"}, // a final schwa gives way
        {"pst", Stress::primary, "pst"},      // no vowel
        {"tablə", Stress::none, "tablə"},
        {"ɑ̃fɑ̃", Stress::secondary, "ɑ̃fˌɑ̃"},   // the tilde is no vowel
        {"ləə", Stress::primary, "lˈəə"},     // a schwa before the final one takes it
        {"ˈami", Stress::secondary, "ˈamˌi"}, // marks already there stay
        {"", Stress::primary, ""},
    };
    for (const Case &c : cases)
        expectSameScalars(addStress(c.phonemes, c.stress), c.expected, c.phonemes);
    expectSameScalars(stripStress("sɛtadˈiʁ"), "sɛtadiʁ", "strip");
    expectSameScalars(stripStress("ˌɛsˌɛnsˌeˈɛf"), "ɛsɛnseɛf", "strip all");
    EXPECT_EQ(lastVowelIndex(U"tablə"), 1);
    EXPECT_EQ(lastVowelIndex(U"lə"), 1);
    EXPECT_EQ(lastVowelIndex(U"pst"), -1);
}

TEST(FrenchMappingTest, AllMatchesCollectsGroupOne) {
    EXPECT_EQ(allMatches("belle nette", "e(ll|tt)"), (std::vector<std::string>{"ll", "tt"}));
    EXPECT_EQ(allMatches("ex el", "e(l)?"), (std::vector<std::string>{"l"})); // group 1 took no part in "e"
    EXPECT_EQ(allMatches("belle", "e("), std::vector<std::string>{});         // does not compile
    EXPECT_EQ(allMatches("belle", "e"), std::vector<std::string>{});          // no group 1
    EXPECT_EQ(allMatches("𝄞ell ɛss", "[eɛ](ll|ss)"), (std::vector<std::string>{"ll", "ss"}));
}

TEST(FrenchMappingTest, MapToEspeak) {
    struct Case {
        const char *phonemes;
        const char *word;
        const char *expected;
    };
    const Case cases[] = {
        {"pti", "petit", "pəti"},
        {"pʁi", "prix", "pʁi"},     // second letter is no e
        {"mɛtʁ", "mettre", "mɛtʁ"}, // third and fourth letters equal
        {"bel", "belle", "bɛl"},
        {"teʁ", "terre", "tɛʁ"},
        {"apsɑ̃", "absent", "absɑ̃"},
        {"samədi", "samedi", "samdi"},
        {"ublije", "oublier", "ublie"},
        {"kot", "côte", "koːt"},
        {"flyt", "flûte", "flyːt"},
        {"ʁɔze", "rosée", "ʁoze"},
        {"pɔʁte", "porter", "pɔʁte"},    // ʁ then t: a closed syllable
        {"kɔlɔne", "colonne", "kɔlɔne"}, // doubled o-consonant
        {"ʼgaɥ", "", "ɡay"},             // a fallback answer's symbols; no word, no word rules
        {"a‿ɥi", "", "ayi"},
        // œ before the stressed vowel closes; at it only before v, p, t, b and when the word has no œ.
        {"bœʁe", "beurré", "bøʁe"},
        {"nœf", "neuf", "nœf"},
        {"œvʁ", "oeuvre", "øvʁ"},
        {"œvʁ", "œuvre", "œvʁ"},
        {"œ̃be", "", "œ̃be"}, // nasal
        {"ɔ̃bʁe", "", "ɔ̃bʁe"},
        // Two schwas between single consonants, the second found after the count shrank.
        {"aləbadəfa", "", "albadfa"},
        {"ɲa", "", "nja"},
        {"baɲ", "", "banj"},
        {"siɲ", "", "siɲ"},
        // The b voicing counts UTF-16 units correctly past a scalar outside the basic plane.
        {"𝄞apsɑ̃", "absent", "𝄞absɑ̃"},
        {"ɡʁo", "gros", "ɡʁo"}, // no ô: no length
        {"ɡʁɔs", "grosse", "ɡʁɔs"},
        {"", "petit", ""},
    };
    for (const Case &c : cases)
        expectSameScalars(mapToEspeak(c.phonemes, c.word), c.expected,
                          std::string(c.phonemes) + " / " + c.word);
}

TEST(FrenchLiaisonTest, ApplyLiaisonByLastLetter) {
    struct Case {
        const char *word;
        const char *phonemes;
        const char *expected;
    };
    const Case cases[] = {
        {"les", "le", "lez"},
        {"vous", "vu", "vuz"},
        {"très", "tʁɛ", "tʁɛz"},
        {"gris", "ɡʁi", "ɡʁi"},
        {"amis", "ami", "ami"},
        {"vendus", "vɑ̃dy", "vɑ̃dy"},
        {"grands", "ɡʁɑ̃", "ɡʁɑ̃z"},
        {"six", "sˈis", "sˈiz"},
        {"dix", "dis", "diz"},
        {"chaises", "ʃɛz", "ʃɛzz"},
        {"os", "ˈɔs", "ˈɔs"},
        {"un", "œ̃", "œ̃n"},
        {"l'un", "lœ̃", "lœ̃n"}, // compared without the apostrophe
        {"bon", "bɔ̃", "bɔ̃n"},
        {"bon", "bɔn", "bɔn"},
        {"mien", "mjɛ̃", "mjɛ̃"},
        {"quand", "kɑ̃", "kɑ̃t"},
        {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
        {"disent", "diz", "dizt"},
        {"avait", "avɛ", "avɛt"},
        {"petit", "pəti", "pətit"},
        {"sept", "sɛt", "sɛt"},
        {"chaud", "ʃo", "ʃo"},
        {"neuf", "nœf", "nœv"},
        {"trop", "tʁo", "tʁop"},
        {"beaucoup", "boku", "bokup"},
        {"beaucoup", "bokˈu", "bokˈup"},
        {"les", "", ""},
        {"les", "ˈ", "ˈ"},
        {"", "le", "le"},
        {"'", "le", "le"},
        {"chat", "ʃa", "ʃa"},
    };
    for (const Case &c : cases)
        expectSameScalars(applyLiaison(c.word, c.phonemes), c.expected, c.word);
}

TEST(FrenchLiaisonTest, StartsWithVowel) {
    const std::pair<const char *, bool> cases[] = {
        {"ami", true}, {"jø", true}, {"wazo", true}, {"ˈami", true}, {"ˌˈɔm", true},
        {"le", false}, {"", false},  {"ˈ", false},   {"ʁo", false},  {"ɥi", false},
    };
    for (const auto &[phonemes, expected] : cases)
        EXPECT_EQ(startsWithVowel(phonemes), expected) << phonemes;
}

TEST(FrenchPhonologyTest, TablesHoldEveryWordOnce) {
    EXPECT_EQ(unstressedClitics().size(), 13u);
    EXPECT_EQ(unstressedWords().size(), 107u);
    EXPECT_EQ(secondaryWords().size(), 33u);
    EXPECT_EQ(sLiaisonWords().size(), 19u);
    EXPECT_EQ(nasalLiaisonWords().size(), 13u);
    EXPECT_EQ(tLiaisonWords().size(), 23u);
    EXPECT_EQ(elisionPrefixes().size(), 13u);
    EXPECT_EQ(citationOverrides().size(), 18u);
    EXPECT_EQ(letterNames().size(), 26u);
}

TEST(FrenchPhonologyTest, TokenizeKeepsInnerMarksAndSpaceFlags) {
    const std::vector<Token> tokens = tokenize("Aujourd'hui, peut-être l' a-t-il 12_ -x - y'");
    std::vector<std::tuple<std::string, bool, bool>> got;
    for (const Token &t : tokens)
        got.emplace_back(t.text, t.isWord, t.spaceBefore);
    const std::vector<std::tuple<std::string, bool, bool>> expected{
        {"Aujourd'hui", true, false}, {",", false, false},    {"peut-être", true, true},
        {"l'", true, true},           {"a-t-il", true, true}, {"-", false, true},
        {"x", true, false},           {"-", false, true},     {"y'", true, true},
    };
    EXPECT_EQ(got, expected);
    // Digits and "_" vanish but the space before them still counts; a hyphen after a word without a
    // letter behind it is punctuation.
    const std::vector<Token> after = tokenize("mot 42 mot- !");
    ASSERT_EQ(after.size(), 4u);
    EXPECT_TRUE(after[1].spaceBefore);
    EXPECT_EQ(after[2].text, "-");
    EXPECT_FALSE(after[2].spaceBefore);
}

TEST(FrenchPhonologyTest, AcronymsAndSpelling) {
    const std::pair<const char *, bool> acronyms[] = {
        {"SNCF", true}, {"ONU", false},  {"UNESCO", false}, {"A", false},      {"Y", false}, {"B", true},
        {"É", false},   {"sncf", false}, {"SnCF", false},   {"BCDFGH", false}, {"", false},  {"-", false},
    };
    for (const auto &[text, expected] : acronyms)
        EXPECT_EQ(isSpelledAcronym(text), expected) << text;
    expectSameScalars(spell("sncf"), "ˌɛsˌɛnsˌeˈɛf", "sncf");
    expectSameScalars(spell("b"), "bˈe", "b");
    expectSameScalars(spell("é"), "", "no named letter");
}

TEST(FrenchPhonologyTest, JoinKeepsPendingSpaces) {
    EXPECT_EQ(join({{true, "a", false}, {true, "", true}, {true, "b", false}}), "a b");
    EXPECT_EQ(join({{true, "a", false}, {false, ",", false}, {true, "b", false}}), "a,b");
    EXPECT_EQ(join({{true, "", true}, {true, "a", true}}), "a"); // no space at the start
    EXPECT_EQ(join({{true, "a", false}, {true, "b", false}}), "a b");
    EXPECT_EQ(join({}), "");
}

// A small lexicon consulted the way the front end does.
class FrenchTextTest : public ::testing::Test {
protected:
    FrenchTextTest()
        : lexicon_(
              {
                  {"le", "lə"},
                  {"monde", "mˈɔ̃d"},
                  {"bonjour", "bɔ̃ʒˈuʁ"},
                  {"homme", "ˈɔm"},
                  {"les", "le"},
                  {"amis", "amˈi"},
                  {"héros", "eʁˈo"},
                  {"suis", "sɥˈi"},
                  {"il", "il"},
                  {"ils", "il"},
                  {"a", "a"},
                  {"onu", "ɔnˈy"},
                  {"unesco", "ynɛskˈo"},
                  {"tout", "tˈu"},
                  {"aiment", "ˈɛm"},
                  {"ici", "isˈi"},
                  {"d'abord", "dabˈɔʁ"},
                  {"abord", "abˈɔʁ"},
                  {"chat", "ʃˈa"},
                  {"vont", "vˈɔ̃"},
                  {"donne", "dˈɔn"},
                  {"moi", "mwˈa"},
                  {"est", "ˈɛɛ"}, // the citation form wins
              },
              {{"Chat", "ʃˈaʃˈa"}}, {"héros"}) {}

    std::string said(std::string_view text) const {
        return phonemize(
            text,
            [this](std::string_view word) {
                return lexicon_.caseSensitive.contains(word) ||
                       lexicon_.lower.contains(UnicodeUtf8::lowercased(word));
            },
            [this](std::string_view word) {
                looked_.emplace(word);
                return lookup(word, lexicon_);
            });
    }

    KokoroAneLexicon lexicon_;
    mutable std::set<std::string> looked_;
};

TEST_F(FrenchTextTest, Sentences) {
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"  12 _ 3__  ", ""},
        {"bonjour xyz le monde", "bɔ̃ʒˈuʁ lə mˈɔ̃d"}, // the unknown word leaves one space
        {"Tout le monde", "tulmˈɔ̃d"},
        {"TOUT LE MONDE bonjour", "tulmˈɔ̃d bɔ̃ʒˈuʁ"},
        {"Tout le", "tu lˈə"},
        {"tout le, monde", "tu lˈə, mˈɔ̃d"},
        {"c'est-à-dire", "sɛtadˈiʁ"},
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"ONU", "ɔnˈy"},
        {"UNESCO", "ynɛskˈo"},
        {"A", "ˈa"},
        {"Y", "ˈi"},
        {"B", "bˈe"},
        {"l'homme", "lˈɔm"},
        {"qu'ils aiment", "kilz ˈɛm"}, // the item's word is "ils", so it links
        {"jusqu' ici", "ʒysk isˈi"},
        {"d'abord", "dabˈɔʁ"}, // the lexicon knows it whole: no cut
        {"bonjour le", "bɔ̃ʒˈuʁ lˈə"},
        {"le, monde", "lˈə, mˈɔ̃d"},
        {"le monde", "lə mˈɔ̃d"},
        {"a-t-il", "atil"},
        {"suis-je", "sɥˈiʒ"},
        {"« bonjour »", "“ bɔ̃ʒˈuʁ ”"},
        {"bonjour ’ monde", "bɔ̃ʒˈuʁ ' mˈɔ̃d"},
        {"bonjour , le monde", "bɔ̃ʒˈuʁ , lə mˈɔ̃d"},
        {"bonjour,le", "bɔ̃ʒˈuʁ,lˈə"},
        {"les amis", "lez amˈi"},
        {"les héros", "le eʁˈo"}, // aspirated h: no liaison
        {"Chat", "ʃˈa"},          // words reach the lexicon lower-cased
        {"est", "ˈɛ"},            // citation form, mapped and stressed
        {"homme\u0301", ""},      // no such word: nothing, and nothing breaks
        // Compounds: liaison between the parts, "moi" with secondary stress, the first part's
        // aspiration for the whole.
        {"vont-ils", "vˈɔ̃til"},
        {"donne-moi", "dˈɔnmwˌa"},
        {"vont-héros", "vˈɔ̃eʁˈo"},
        {"les héros-amis", "le eʁˈozamˈi"},
    };
    for (const auto &[text, expected] : cases)
        expectSameScalars(said(text), expected, text);
}

TEST_F(FrenchTextTest, LookupOrderAndWordPhonemes) {
    const KokoroAneLexicon lexicon({{"est", "ˈɛɛ"}, {"nom", "nˈɔ̃"}, {"hache", "ˈaʃ"}},
                                   {{"nom", "nˈɔm"}, {"Paris", "paʁˈi"}}, {"hache"});
    const auto est = lookup("est", lexicon);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->kind, Pronunciation::Kind::raw);
    EXPECT_EQ(est->phonemes, "ɛ");
    EXPECT_EQ(lookup("nom", lexicon)->phonemes, "nˈɔm"); // case-sensitive map first
    EXPECT_EQ(lookup("NOM", lexicon)->phonemes, "nˈɔ̃");  // then the lower-cased word
    EXPECT_TRUE(lookup("HACHE", lexicon)->hAspire);      // aspiration of the lower-cased word
    EXPECT_FALSE(lookup("paris", lexicon));
    EXPECT_FALSE(lookup("xyz", lexicon));

    const Lookup answers = [](std::string_view word) -> std::optional<Pronunciation> {
        if (word == "hibou")
            return Pronunciation::raw("ʼibu");
        if (word == "dort")
            return Pronunciation::stored("dˈɔʁ", false);
        return std::nullopt;
    };
    const WordPronunciation hibou = wordPhonemes("hibou", Stress::primary, answers);
    expectSameScalars(hibou.phonemes, "ibˈu", "raw");
    EXPECT_TRUE(hibou.hAspire);
    expectSameScalars(wordPhonemes("dort", Stress::primary, answers).phonemes, "dˈɔʁ", "stored, kept");
    expectSameScalars(wordPhonemes("dort", Stress::secondary, answers).phonemes, "dˌɔʁ",
                      "stored, restressed");
    expectSameScalars(wordPhonemes("dort", Stress::none, answers).phonemes, "dɔʁ", "stored, unstressed");
    expectSameScalars(wordPhonemes("dort-hibou", Stress::primary, answers).phonemes, "dɔʁibˈu", "split");
    EXPECT_FALSE(wordPhonemes("dort-hibou", Stress::primary, answers).hAspire);
    EXPECT_EQ(wordPhonemes("xyz", Stress::primary, answers).phonemes, "");
}

TEST_F(FrenchTextTest, CompoundsAndPhrasesSkipLookups) {
    said("a-t-il");
    EXPECT_EQ(looked_, (std::set<std::string>{"a", "il"})); // the "t" is taken as it stands
    looked_.clear();
    said("tout le monde");
    EXPECT_TRUE(looked_.empty());
    looked_.clear();
    said("aujourd'hui");
    EXPECT_EQ(looked_, (std::set<std::string>{"aujourd'hui", "aujourd", "hui"}));
    EXPECT_EQ(matchPhrase(tokenize("parce que"), 0)->tokenCount, 2u);
    EXPECT_FALSE(matchPhrase(tokenize("parce"), 0));
    EXPECT_FALSE(matchPhrase(tokenize("parce , que"), 0));
}

} // namespace
} // namespace DuzezorEduzu::FrenchPhonology
