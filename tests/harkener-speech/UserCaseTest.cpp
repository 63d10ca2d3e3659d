#include "harkener-speech/UserCase.h"

#include <gtest/gtest.h>

#include <set>

using harkener::UserCase;
using Entries = std::vector<UserCase::Entry>;

namespace {

UserCase::IsKnown knowing(std::set<std::string> words) {
    return [words = std::move(words)](const std::string &w) { return words.count(w) > 0; };
}

std::vector<std::string> ruleTerms(const UserCase &casing) {
    std::vector<std::string> out;
    for (const auto &rule : casing.rules())
        out.push_back(rule.term);
    return out;
}

} // namespace

TEST(UserCase, RulesLongestFirstByCharactersStableAndAtMostFiveWords) {
    const UserCase casing({"Ab",
                           "E\xCC\x80"
                           "e",
                           "Tre Parole Qui", "Uno Due Tre Quattro Cinque Sei", "Uno Due Tre Quattro Cinque",
                           "Cd", " \t "},
                          knowing({}));
    // "Èe" written with a combining accent is still two characters.
    EXPECT_EQ(ruleTerms(casing),
              (std::vector<std::string>{"Uno Due Tre Quattro Cinque", "Tre Parole Qui", "Ab",
                                        "E\xCC\x80"
                                        "e",
                                        "Cd"}));
}

TEST(UserCase, ApplyCases) {
    struct Case {
        std::vector<std::string> terms;
        const char *input;
        const char *output;
        Entries entries;
    };
    const Case cases[] = {
        // The long term wins; the one-word rule then finds its word already right.
        {{"Bix", "Fonzo Bix Lattimer"},
         "da fonzo bix lattimer",
         "da Fonzo Bix Lattimer",
         {{{"from", "fonzo bix lattimer"}, {"to", "Fonzo Bix Lattimer"}}}},
        // Every word ordinary: never fixed.
        {{"Casa Rosa"}, "la casa rosa", "la casa rosa", {}},
        // One ordinary word and one unknown: fixed.
        {{"Casa Zorblatt"},
         "la casa zorblatt",
         "la Casa Zorblatt",
         {{{"from", "casa zorblatt"}, {"to", "Casa Zorblatt"}}}},
        // Two spaces between the words match but are not the term as written.
        {{"Fonzo Bix"}, "fonzo  bix", "fonzo  bix", {}},
        // No match inside a longer word.
        {{"Bix"}, "bixby e abix", "bixby e abix", {}},
        {{"Bix"}, "BIX", "Bix", {{{"from", "BIX"}, {"to", "Bix"}}}},
        {{"Bix"}, "già Bix", "già Bix", {}},
        // Two matches of one rule in text order; a later rule's entries come first.
        {{"Zorblatt", "Bix"},
         "bix zorblatt e zorblatt",
         "Bix Zorblatt e Zorblatt",
         {{{"from", "bix"}, {"to", "Bix"}},
          {{"from", "zorblatt"}, {"to", "Zorblatt"}},
          {{"from", "zorblatt"}, {"to", "Zorblatt"}}}},
        // Offsets past characters outside the basic plane stay right.
        {{"Bix"},
         "😀 bix 😀 bix",
         "😀 Bix 😀 Bix",
         {{{"from", "bix"}, {"to", "Bix"}}, {{"from", "bix"}, {"to", "Bix"}}}},
        {{"C++ Pro"}, "c++ pro", "C++ Pro", {{{"from", "c++ pro"}, {"to", "C++ Pro"}}}},
        {{"Bix"}, "", "", {}},
    };
    for (const Case &c : cases) {
        const UserCase casing(c.terms, knowing({"la", "casa", "rosa", "da", "e"}));
        const auto [text, entries] = casing.apply(c.input);
        EXPECT_EQ(text, c.output) << c.input;
        EXPECT_EQ(entries, c.entries) << c.input;
    }
}
