// The runner's edge cases on tiny grammars.
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/compiler/Combinators.h"
#include "tests/lexaro/fst/SmallMachines.h"

#include <gtest/gtest.h>

#include <optional>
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

} // namespace
} // namespace lexaro::fst
