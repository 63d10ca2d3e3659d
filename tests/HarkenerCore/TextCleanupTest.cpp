#include "HarkenerCore/TextCleanup.h"

#include <gtest/gtest.h>

#include <string>

using HarkenerCore::TextCleanup::clean;

namespace {

struct Case {
    const char *input;
    const char *expected;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << '"' << c.input << '"';
}

class CleanCases : public ::testing::TestWithParam<Case> {};

TEST_P(CleanCases, GivesWrittenText) {
    EXPECT_EQ(clean(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dictation, CleanCases,
    ::testing::Values(
        // spoken punctuation
        Case{"ciao virgola come stai punto interrogativo", "Ciao, come stai?"},
        Case{"ciao, virgola come stai", "Ciao, come stai"},
        Case{"primo punto e a capo secondo", "Primo.\nSecondo"},
        Case{"uno a capo due nuovo paragrafo tre", "Uno\nDue\n\nTre"},
        Case{"attenzione punto esclamativo basta punto fermo", "Attenzione! Basta."},
        Case{"elenco due punti mele punto e virgola pere", "Elenco: mele; pere"},
        Case{"apri parentesi nota chiudi parentesi", "(Nota)"},
        Case{"disse apri virgolette ciao chiudi virgolette e poi", "Disse «ciao» e poi"},
        Case{"VIRGOLA iniziale", ", iniziale"}, Case{"il punto della questione", "Il punto della questione"},
        Case{"la virgolatura resta", "La virgolatura resta"},
        // fillers
        Case{"ehm allora eh, vediamo", "Allora vediamo"}, Case{"mmm uhm EHHH sì", "Sì"}, Case{"eh", ""},
        Case{"ehi tu, mamma", "Ehi tu, mamma"},
        // acronyms
        Case{"pagare l'iva e l'inps", "Pagare l'IVA e l'INPS"},
        Case{"la naspi e il modello f24", "La NASpI e il modello F24"},
        Case{"Inps INPS inps", "INPS INPS INPS"}, Case{"rivalutazione dell'it2", "Rivalutazione dell'it2"},
        // long numbers
        Case{"importo di 1500000 euro nel 2024", "Importo di 1.500.000 euro nel 2024"},
        Case{"3,14159", "3,14159"}, Case{"12345", "12.345"}, Case{"1234567,89", "1234567,89"},
        Case{"codice 123456789012", "Codice 123.456.789.012"}, Case{"1234 e 12345.", "1234 e 12.345."},
        // spacing
        Case{"ciao,,  mondo", "Ciao, mondo"}, Case{"ciao ,mondo", "Ciao, mondo"},
        Case{"a\t\tb ;  c", "A b; c"}, Case{"riga   \n   dopo", "Riga\nDopo"},
        Case{"fine. . inizio", "Fine. Inizio"},
        // capitals
        Case{"vedi art. 5 del cod. civ. poi basta", "Vedi art. 5 del cod. civ. poi basta"},
        Case{"fine. inizio", "Fine. Inizio"}, Case{"firma A. rossi. dopo", "Firma A. rossi. Dopo"},
        Case{"la s.p.a. e la e.g. tra", "La s.p.a. e la e.g. tra"}, Case{"quante? 3 mele", "Quante? 3 mele"},
        Case{"davvero! «sì»", "Davvero! «Sì»"}, Case{"è così. è vero", "È così. È vero"}, Case{"ß", "SS"},
        // empty and blank
        Case{"", ""}, Case{"   \n\t ", ""}));

TEST(TextCleanup, InvalidUtf8BecomesReplacementCharacters) {
    std::string bad = "ciao \xff\xfe virgola mondo";
    std::string out = clean(bad);
    EXPECT_EQ(out, "Ciao \xEF\xBF\xBD\xEF\xBF\xBD, mondo");
}

TEST(TextCleanup, MegabyteTextIsCleanedWhole) {
    std::string unit = "ehm il pagamento dell'iva di 1500000 euro virgola poi basta punto fermo ";
    std::string text;
    while (text.size() < 1'000'000)
        text += unit;
    std::string out = clean(text);
    EXPECT_EQ(out.rfind("Il pagamento dell'IVA di 1.500.000 euro, poi basta. ", 0), 0u);
    EXPECT_EQ(out.find("ehm"), std::string::npos);
    EXPECT_EQ(out.back(), '.');
}

TEST(TextCleanup, AcronymsAreSettableAndEscaped) {
    auto saved = HarkenerCore::TextCleanup::acronyms();
    EXPECT_EQ(saved.size(), 46u);
    HarkenerCore::TextCleanup::setAcronyms({"C++", "A.B"});
    EXPECT_EQ(clean("uso c++ e a.b e axb"), "Uso C++ e A.B e axb");
    HarkenerCore::TextCleanup::setAcronyms(saved);
    EXPECT_EQ(clean("uso c++ e inps"), "Uso c++ e INPS");
}

} // namespace
