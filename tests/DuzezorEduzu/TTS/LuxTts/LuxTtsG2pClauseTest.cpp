#include "tests/DuzezorEduzu/TTS/LuxTts/LuxTtsG2pFixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace DuzezorEduzu {
namespace {

using luxtts_test::fixtureG2p;
using Item = LuxTtsG2p::Item;
using Unit = LuxTtsG2p::Unit;

std::vector<Item> wordItems(const std::string &text) {
    std::vector<Item> items;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        items.push_back(Item::word(word));
    return items;
}

// Each unit as its first item and length, e.g. "of+3".
std::vector<std::string> unitsOf(const std::string &text, std::vector<bool> breaks = {}) {
    const std::vector<Item> items = wordItems(text);
    breaks.resize(items.size(), false);
    std::vector<std::string> out;
    for (const Unit &unit : fixtureG2p().clauseUnits(items, true, breaks))
        out.push_back(items[unit.start].text + "+" + std::to_string(unit.length) +
                      (unit.kind == Unit::Kind::phrase ? "p" : ""));
    return out;
}

// Each word unit's homograph key ("-" for none), with "|" before a unit that gets a pause.
std::string contextOf(const std::string &text) {
    const std::vector<Item> items = wordItems(text);
    const std::vector<bool> breaks(items.size(), false);
    const std::vector<Unit> units = fixtureG2p().clauseUnits(items, true, breaks);
    std::string out;
    for (const auto &context : fixtureG2p().clauseContext(units, items, breaks)) {
        if (!out.empty())
            out += ' ';
        out += (context.pause ? "|" : "") + context.homographKey.value_or("-");
    }
    return out;
}

TEST(LuxTtsG2pClauseTest, PhraseUnits) {
    EXPECT_EQ(unitsOf("of course not"), (std::vector<std::string>{"of+3p"}));
    EXPECT_EQ(unitsOf("Of Course now"), (std::vector<std::string>{"Of+2p", "now+1"}));
    // A break flag inside the run keeps the words apart; one on the first word does not.
    EXPECT_EQ(unitsOf("of course not", {false, true, false}),
              (std::vector<std::string>{"of+1", "course+1", "not+1"}));
    EXPECT_EQ(unitsOf("of course not", {false, false, true}), (std::vector<std::string>{"of+2p", "not+1"}));
    EXPECT_EQ(unitsOf("of course not", {true, false, false}), (std::vector<std::string>{"of+3p"}));
    // Only "final": at the clause end only.
    EXPECT_EQ(unitsOf("thank you"), (std::vector<std::string>{"thank+2p"}));
    EXPECT_EQ(unitsOf("thank you all"), (std::vector<std::string>{"thank+1", "you+1", "all+1"}));
    // Only "start": at the clause start only; with $atend only as the whole clause.
    EXPECT_EQ(unitsOf("well then go"), (std::vector<std::string>{"well+2p", "go+1"}));
    EXPECT_EQ(unitsOf("go well then"), (std::vector<std::string>{"go+1", "well+1", "then+1"}));
    EXPECT_EQ(unitsOf("good night"), (std::vector<std::string>{"good+2p"}));
    EXPECT_EQ(unitsOf("good night all"), (std::vector<std::string>{"good+1", "night+1", "all+1"}));
    // Hyphenated words and literals are units of their own and end a phrase run.
    const std::vector<Item> mixed{Item::word("of"), Item::hyph({"e", "mail"}), Item::literal("x"),
                                  Item::word("of"), Item::word("course")};
    const std::vector<Unit> units = fixtureG2p().clauseUnits(mixed, true, std::vector<bool>(5, false));
    ASSERT_EQ(units.size(), 4u);
    EXPECT_EQ(units[1].kind, Unit::Kind::hyph);
    EXPECT_EQ(units[2].kind, Unit::Kind::literal);
    EXPECT_EQ(units[3].kind, Unit::Kind::phrase);
    EXPECT_EQ(fixtureG2p().clauseUnits({}, true, {}).size(), 0u);
}

TEST(LuxTtsG2pClauseTest, HomographKeysAndPauses) {
    const std::pair<const char *, const char *> rows[] = {
        {"to record", "- verb"},
        {"to quickly record", "- verb -"},
        {"to not record", "- verb verb"}, // "not" extends the countdown
        {"he records", "- verb"},
        {"he record", "- -"},
        {"had quickly read now", "- past past -"},
        {"the record", "- noun"},
        {"I record", "- noun"},
        {"i record", "- -"},
        {"didn't record", "- verb"},
        {"won't record", "- verb"},
        {"she'll record", "- verb"},
        {"it's read", "- past"},
        {"it\u2019s read", "- past"},
        {"had to record", "- past verb"}, // "to" takes its key, then clears the past count
        // Pauses: more than one item since the last break, never on the last item.
        {"yes but no", "- - -"},
        {"oh yes but no", "- - |- -"},
        {"oh yes but", "- - -"},
        {"oh yes and no", "- - |- -"},
        {"oh yes but no but uh", "- - |- - - -"},
        {"oh yes but no uh but uh", "- - |- - - |- -"},
        {"but", "-"},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(contextOf(text), expected) << text;
}

TEST(LuxTtsG2pClauseTest, PhrasesInContext) {
    const LuxTtsG2p &g2p = fixtureG2p();
    const std::pair<const char *, const char *> rows[] = {
        {"of course not now", "\u0259v k\u02CC\u0254\u02D0\u0279s n\u02C8\u0251\u02D0t n\u02C8a\u028A"},
        {"of \"course\" not now", "\u028Cv k\u02C8\u0254\u02D0\u0279s n\u02C8\u0251\u02D0t n\u02C8a\u028A"},
        // At the clause end without a final form: the words one by one.
        {"of course not", "\u028Cv k\u02C8\u0254\u02D0\u0279s n\u02C8\u0251\u02D0t"},
        {"thank you", "\u03B8\u02C8\u00E6\u014Bkju\u02D0"},
        {"thank you all", "\u03B8\u02C8\u00E6\u014Bk j\u02C8u\u02D0 \u02C8\u0254\u02D0l"},
        {"well then go", "w\u025Bl\u00F0\u02C8\u025Bn \u0261\u02C8o\u028A"},
        {"go, well then go", "\u0261\u02C8o\u028A, w\u025Bl\u00F0\u02C8\u025Bn \u0261\u02C8o\u028A"},
        {"good night", "\u0261\u028Adn\u02C8a\u026At"},
        {"see New York now", "s\u02C8i\u02D0 n\u02C8u\u02D0 j\u02C8\u0254\u02D0\u0279k n\u02C8a\u028A"},
        {"see new york now", "s\u02C8i\u02D0 nu\u02D0 j\u02C8\u0254\u02D0\u0279k n\u02C8a\u028A"},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(g2p.phonemizeNormalized(text), expected) << text;
}

TEST(LuxTtsG2pClauseTest, AnEmptyPieceStillKeepsItsJoiningSpace) {
    // "foo" reads as nothing; the phrase has no form that fits before "now", so it is read word by word,
    // as is the camel-case word. Either way "the" sees a space next, not a vowel.
    std::string aux = luxtts_test::fixtureAux;
    aux.replace(aux.find("\"phrases\": {") + 12, 0,
                R"("foo apple": {"vowel": "f\u02C8u\u02D0 \u02C8\u00E6p\u0259l"},)");
    const LuxTtsG2p g2p = luxtts_test::makeG2p(luxtts_test::fixtureLexicon + "foo\t\n", aux);
    for (const char *text : {"the foo apple now", "the fooApple now"})
        EXPECT_EQ(g2p.phonemizeNormalized(text), "\u00F0\u0259 \u02C8\u00E6p\u0259l n\u02C8a\u028A") << text;
}

TEST(LuxTtsG2pClauseTest, WordSelection) {
    const LuxTtsG2p &g2p = fixtureG2p();
    const std::pair<const char *, const char *> rows[] = {
        {"now", "n\u02C8a\u028A"},
        {"now go", "na\u028A \u0261\u02C8o\u028A"},
        {"the apple", "\u00F0i \u02C8\u00E6p\u0259l"},
        {"the red", "\u00F0\u025A \u0279\u02C8\u025Bd"},
        {"the dog", "\u00F0\u0259 d\u02C8\u0254\u0261"},
        // The reduced form only when no primary stress follows; it keeps a linking "ɹ" or a flap.
        {"far away", "f\u02C8\u0251\u0279 \u0250w\u02C8e\u026A"},
        {"far uh", "f\u0251\u0279 \u028C"},
        {"far go", "f\u02C8\u0251 \u0261\u02C8o\u028A"},
        {"so far", "s\u02C8o\u028A f\u02C8\u0251"},
        {"at uh", "\u0259\u027E \u028C"},
        {"lot uh", "l\u0251d \u028C"},
        {"at to", "\u0259t t\u028A"},
        // Before a pause word or a quote: the pause form, never the reduced one.
        {"oh yes but no", "\u02C8o\u028A j\u02C8\u025B\u02D0s b\u028Ct n\u02C8o\u028A"},
        {"yes but no", "j\u02C8\u025Bs b\u028Ct n\u02C8o\u028A"},
        {"uh uh far but uh", "\u028C \u028C f\u02C8\u0251 b\u028Ct \u028C"},
        {"far \"uh\"", "f\u02C8\u0251 \u028C"},
        // Capitals.
        {"NASA", "n\u02C8\u00E6s\u0259"},
        {"USA", "j\u02CCu\u02D0\u02CC\u025Bs\u02C8e\u026A"},
        {"A", "\u0250"},
        // Homographs before any lexicon variant, also at the clause end.
        {"to record", "t\u028A \u0279\u026Ak\u02C8\u0254\u02D0\u0279d"},
        {"the record", "\u00F0\u025A \u0279\u02C8\u025Bk\u025Ad"}, // "ɹ" follows: "the" links
        {"record", "\u0279\u02C8\u025Bk\u0254\u02D0\u0279d"},
        // The start form at a clause start only.
        {"start go", "\u02CCst\u0251\u02D0\u0279t \u0261\u02C8o\u028A"},
        {"go start go", "\u0261\u02C8o\u028A st\u02C8\u0251\u02D0\u0279t \u0261\u02C8o\u028A"},
        // Hyphenated words: the row of the whole, else the parts written together.
        {"e-mail go", "\u02C8i\u02D0me\u026Al \u0261\u02C8o\u028A"},
        {"dog-far uh", "d\u02C8\u0254\u0261f\u0251\u0279 \u028C"},
        {"far-dog uh", "f\u02C8\u0251d\u02C8\u0254\u0261 \u028C"},
        {"start-up", "st\u02C8\u0251\u02D0\u0279t\u02C8\u028Cp\u02D0"},
        {"up-start go", "\u02C8\u028Cpst\u02C8\u0251\u02D0\u0279t \u0261\u02C8o\u028A"},
        {"dog-ABC", "d\u02C8\u0254\u0261\u02CCe\u026Ab\u02CCi\u02D0s\u02C8i\u02D0"},
        {"dog-zzb", "d\u02C8\u0254\u0261z\u02CCi\u02D0z\u02CCi\u02D0b\u02C8i\u02D0"},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(g2p.phonemizeNormalized(text), expected) << text;
}

} // namespace
} // namespace DuzezorEduzu
