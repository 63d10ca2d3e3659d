// The runner's edge cases on tiny grammars.
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/Grammars.h"
#include "lexaro/fst/compiler/Combinators.h"
#include "tests/lexaro/fst/SmallMachines.h"

#include <gtest/gtest.h>

#include <limits>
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

// An arc of infinite cost is no road: the other road answers. Costs along arcs that neither read
// nor write that add up past the largest float give no answer rather than a wrong one.
TEST(GrammarRunner, ArcsThatNeitherReadNorWriteAtAnInfiniteCostLeadNowhere) {
    const float inf = std::numeric_limits<float>::infinity();
    const float huge = 3.0e38f;
    struct Case {
        std::vector<float> chain;
        bool overflows;
    };
    const std::vector<Case> cases = {
        {{inf, 0.0f}, false}, {{0.0f, inf}, false}, {{huge, huge}, true}, {{huge, huge, -huge}, true}};
    for (const auto &[chain, overflows] : cases)
        for (const bool otherRoad : {false, true}) {
            const int last = static_cast<int>(chain.size());
            std::vector<std::pair<int, ::fst::StdArc>> arcs;
            for (int i = 0; i < last; ++i)
                arcs.push_back({i, ::fst::StdArc(0, 0, chain[static_cast<std::size_t>(i)], i + 1)});
            arcs.push_back({last, ::fst::StdArc('a', 'x', 0.0f, last + 1)});
            if (otherRoad)
                arcs.push_back({0, ::fst::StdArc('a', 'y', 5.0f, last + 1)});
            const Fst f = testing::smallMachine(last + 2, {last + 1}, arcs);
            const auto expected = otherRoad && !overflows ? std::optional<std::string>("y") : std::nullopt;
            EXPECT_EQ(engine::apply(f, "a"), expected)
                << chain.size() << " arcs, first " << chain[0] << ", other road " << otherRoad;
        }
}

// What a state can take next looks through arcs that read nothing, loops of them included, and sees
// a final state reached that way; a state entered by one arc is told apart from a join and the start.
TEST(GrammarRunner, ReadAheadLooksThroughArcsThatReadNothing) {
    // 0 -a-> 1; 1 -eps-> 2 -eps-> 1 (a loop); 2 -b-> 3; 1 -eps-> 4 (final); 3 -c-> 0.
    const Fst f = testing::smallMachine(5, {4},
                                        {{0, ::fst::StdArc('a', 'a', 0.0f, 1)},
                                         {1, ::fst::StdArc(0, 'x', 0.0f, 2)},
                                         {1, ::fst::StdArc(0, 'y', 0.0f, 4)},
                                         {2, ::fst::StdArc(0, 'z', 0.0f, 1)},
                                         {2, ::fst::StdArc('b', 'b', 0.0f, 3)},
                                         {3, ::fst::StdArc('c', 'c', 0.0f, 0)}});
    const ReadAhead ahead(f);
    EXPECT_TRUE(ahead.canTake(0, 'a'));
    EXPECT_FALSE(ahead.canTake(0, 'b'));
    EXPECT_FALSE(ahead.canTake(0, ReadAhead::kEnd));
    EXPECT_TRUE(ahead.canTake(1, 'b')) << "through the loop";
    EXPECT_TRUE(ahead.canTake(2, ReadAhead::kEnd)) << "back round the loop to the final state";
    EXPECT_FALSE(ahead.canTake(1, 'a'));
    EXPECT_TRUE(ahead.canTake(4, ReadAhead::kEnd));
    EXPECT_FALSE(ahead.canTake(3, 'b'));
    EXPECT_FALSE(ahead.enteredOnce(0)) << "the start, entered again from 3";
    EXPECT_FALSE(ahead.enteredOnce(1)) << "entered from 0 and from 2";
    EXPECT_TRUE(ahead.enteredOnce(2));
    EXPECT_TRUE(ahead.enteredOnce(4));
}

// Reading ahead leaves out states that cannot end, never the answer: ties between final states still
// fall to the one the whole composition finds first, with dead branches found between them.
TEST(GrammarRunner, ReadingAheadKeepsEveryAnswerOnSmallMachines) {
    // From 0 on 'a': arcs in the given order to 1 and 2 (final, writing x and y) and to 3, which
    // needs a 'b' and so dies on "a"; 3 -b-> 1.
    auto forkWithDeadBranch = [](bool deadFirst, bool xFirst) {
        std::vector<std::pair<int, ::fst::StdArc>> arcs;
        const ::fst::StdArc dead('a', 'z', 0.0f, 3), x('a', 'x', 0.0f, 1), y('a', 'y', 0.0f, 2);
        if (deadFirst)
            arcs.push_back({0, dead});
        arcs.push_back({0, xFirst ? x : y});
        if (!deadFirst)
            arcs.push_back({0, dead});
        arcs.push_back({0, xFirst ? y : x});
        arcs.push_back({3, ::fst::StdArc('b', 'b', 0.0f, 1)});
        return testing::smallMachine(4, {1, 2}, arcs);
    };
    const std::pair<Fst, std::vector<std::string>> cases[] = {
        {forkWithDeadBranch(true, true), {"a", "ab", "b", ""}},
        {forkWithDeadBranch(false, true), {"a", "ab"}},
        {forkWithDeadBranch(true, false), {"a", "ab"}},
        {compiler::optimize(compiler::closure(compiler::remove("a"))), {"aa", ""}},
        {compiler::cross("ab", "x\xC3y"), {"ab", "a", "abc"}},
        {testing::smallMachine(3, {2},
                               {{0, ::fst::StdArc(0, 0, 0.0f, 1)}, {1, ::fst::StdArc('a', 'x', 0.0f, 2)}}),
         {"a", "b"}},
    };
    for (const auto &[machine, inputs] : cases) {
        const ReadAhead ahead(machine);
        for (const auto &input : inputs)
            EXPECT_EQ(engine::apply(machine, &ahead, input), engine::apply(machine, input))
                << "'" << input << "'";
    }
    EXPECT_EQ(engine::apply(forkWithDeadBranch(true, true), nullptr, "a"), "x");
    const Fst yFirst = forkWithDeadBranch(true, false);
    const ReadAhead yFirstAhead(yFirst);
    EXPECT_EQ(engine::apply(yFirst, &yFirstAhead, "a"), "y");
}

// The flat search, with and without reading ahead, must give the OpenFst road's answer byte for byte,
// ties included, on the real grammars: seeded texts mixing words, numbers, money, dates, units and
// stray symbols.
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
        for (const auto &[grammar, name] : grammars) {
            const auto reference = engine::applyByOpenFstComposition(**grammar, text);
            EXPECT_EQ(engine::apply(**grammar, text), reference) << name << " on '" << text << "'";
            EXPECT_EQ(engine::apply(**grammar, &grammar->readAhead(), text), reference)
                << name << " reading ahead on '" << text << "'";
        }
    }
}

} // namespace
} // namespace lexaro::fst
