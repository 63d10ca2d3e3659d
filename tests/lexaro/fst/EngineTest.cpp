// The runner's edge cases on tiny grammars.
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/Grammars.h"
#include "lexaro/fst/compiler/Combinators.h"
#include "tests/lexaro/fst/SmallMachines.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace lexaro::fst {
namespace {

using compiler::Fst;

// From start state 0, one arc per (output, target) reading 'a'; states 1 and 2 are final.
Fst forkOnA(const std::vector<std::pair<char, int>> &outputs) {
    std::vector<std::pair<int, ::fst::StdArc>> arcs;
    for (const auto &[output, target] : outputs)
        arcs.push_back({0, ::fst::StdArc('a', output, 0.0f, target)});
    return testing::smallMachine(3, {1, 2}, arcs);
}

TEST(GrammarRunner, NoResultCases) {
    EXPECT_EQ(engine::apply(compiler::accept(""), ""), std::nullopt) << "empty input, nothing written";
    EXPECT_EQ(engine::apply(compiler::optimize(compiler::closure(compiler::remove("a"))), "aa"), std::nullopt)
        << "best reading writes nothing";
    EXPECT_EQ(engine::apply(compiler::accept("ab"), "ax"), std::nullopt) << "byte no arc accepts";
    EXPECT_EQ(engine::apply(compiler::accept("ab"), "abc"), std::nullopt) << "text left over";
    EXPECT_EQ(engine::apply(compiler::accept("ab"), "a"), std::nullopt) << "text ends early";
    EXPECT_EQ(engine::apply(Fst(), "a"), std::nullopt) << "grammar without start";
}

TEST(GrammarRunner, EqualCostTieGoesToTheFirstDiscoveredFinalState) {
    // Whichever arc comes first reaches the lower-numbered state of the composition, whatever the
    // grammar's own state numbers.
    EXPECT_EQ(engine::apply(forkOnA({{'y', 2}, {'x', 1}}), "a"), "y");
    EXPECT_EQ(engine::apply(forkOnA({{'x', 2}, {'y', 1}}), "a"), "x");
}

TEST(GrammarRunner, CheaperPathWinsOverArcOrder) {
    Fst f = forkOnA({{'x', 1}});
    f.AddArc(0, ::fst::StdArc('a', 'y', -0.01f, 2));
    EXPECT_EQ(engine::apply(f, "a"), "y");
}

TEST(GrammarRunner, InvalidUtf8OutputComesBackWithReplacementCharacters) {
    EXPECT_EQ(engine::apply(compiler::cross("a", "\xFF"), "a"), "\xEF\xBF\xBD");
    EXPECT_EQ(engine::apply(compiler::cross("ab", "x\xC3y"), "ab"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(engine::apply(compiler::cross("a", "\xC3\xA9"), "a"), "\xC3\xA9");
}

TEST(GrammarRunner, ArcsThatNeitherReadNorWriteTakeThePlainRoad) {
    Fst f = testing::smallMachine(3, {2}, {{0, ::fst::StdArc(0, 0, 0.0f, 1)}, {1, ::fst::StdArc('a', 'x', 0.0f, 2)}});
    EXPECT_EQ(engine::apply(f, "a"), "x");
    EXPECT_EQ(engine::apply(f, "b"), std::nullopt);
}

TEST(GrammarRunner, LoopOfArcsThatNeitherReadNorWriteEndsWhenItsCostFallsForEver) {
    for (const float weight : {-1.0f, 1.0f}) {
        Fst f = testing::smallMachine(3, {2},
                                      {{0, ::fst::StdArc(0, 0, weight, 1)},
                                       {1, ::fst::StdArc(0, 0, 0.0f, 0)},
                                       {1, ::fst::StdArc('a', 'x', 0.0f, 2)}});
        EXPECT_EQ(engine::apply(f, "a"), weight < 0 ? std::nullopt : std::optional<std::string>("x")) << weight;
    }
}

// The flat search must give the OpenFst road's answer byte for byte, ties included, on the real
// grammars: seeded texts mixing words, numbers, money, dates, units and stray symbols.
TEST(GrammarRunner, FlatSearchAgreesWithTheOpenFstRoadOnTheRealGrammars) {
    const std::vector<std::string> pieces = {
        "the", "Tengo", "chats", " ", " ", ",", ".", "-", "/", ":", "$", "€", "£", "%", "km", "kg", "°C",
        "1st", "2nd", "12", "007", "1,000", "3.14", "1/2", "10:30", "2024", "12/25/2024", "Dr.", "St.",
        "a@b.com", "www.x.org", "+1 555 0100", "IV", "x", "¿", "día", "\xFF"};
    const std::pair<const lexaro::fst::LazyGrammar *, const char *> grammars[] = {
        {&en::CLASSIFY, "en classify"}, {&es::CLASSIFY, "es classify"}, {&fr::CLASSIFY, "fr classify"},
        {&en::VERBALIZE, "en verbalize"}};
    std::mt19937 generator(20261213);
    for (int round = 0; round < 150; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(generator() % 6);
        for (int i = 0; i < count; ++i)
            text += pieces[generator() % pieces.size()] + (generator() % 2 == 0 ? " " : "");
        for (const auto &[grammar, name] : grammars)
            EXPECT_EQ(engine::apply(**grammar, text), engine::applyByOpenFstComposition(**grammar, text))
                << name << " on '" << text << "'";
    }
}

} // namespace
} // namespace lexaro::fst
