// Small grammars built with the toolkit, fed through the runner, and the two checks every written
// grammar must pass.
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/compiler/Checks.h"
#include "lexaro/fst/compiler/Combinators.h"
#include "lexaro/fst/compiler/StringMap.h"
#include "tests/lexaro/fst/SmallMachines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lexaro::fst::compiler {
namespace {

struct ToolkitCase {
    const char *what;
    Fst grammar;
    const char *input;
    std::optional<std::string> expected;
};

TEST(GrammarToolkit, CombinatorsRunAsBuiltAndOptimized) {
    const Fst wholeText = wholeTextRewrite(weighted(cross("&", " and "), kPreferStrongly));
    const ToolkitCase cases[] = {
        {"cross", cross("abc", "xy"), "abc", "xy"},
        {"cross refuses other text", cross("abc", "xy"), "abd", std::nullopt},
        {"insert", concat({accept("a"), insert("--"), accept("b")}), "ab", "a--b"},
        {"delete", concat({accept("a"), remove("bc")}), "abc", "a"},
        {"closure", closure(cross("a", "b")), "aaa", "bbb"},
        {"closure of nothing writes nothing", closure(cross("a", "b")), "", std::nullopt},
        {"plus", plus(accept("ab")), "abab", "abab"},
        {"optional absent", concat({optional(accept("x")), accept("y")}), "y", "y"},
        {"optional present", concat({optional(accept("x")), accept("y")}), "xy", "xy"},
        {"character class", plus(charClass("aé")), "éaé", "éaé"},
        {"character class refuses", plus(charClass("aé")), "b", std::nullopt},
        {"sigma with exclusions", plus(sigma(" ")), "a b", std::nullopt},
        {"compose", compose(cross("a", "b"), cross("b", "c")), "a", "c"},
        {"invert", invert(cross("a", "bb")), "bb", "a"},
        {"project input", projectInput(cross("a", "b")), "a", "a"},
        {"project output", projectOutput(cross("a", "b")), "b", "b"},
        {"preference", unite({cross("1", "one"), weighted(cross("1", "uno"), kPrefer)}), "1", "uno"},
        {"penalty", unite({weighted(cross("1", "one"), kPenalty), cross("1", "uno")}), "1", "uno"},
        {"whole-text rewrite", wholeText, "a&b&", "a and b and "},
        {"whole-text rewrite keeps other text", wholeText, "a b", "a b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(engine::apply(optimize(c.grammar, false), c.input), c.expected) << c.what;
        EXPECT_EQ(engine::apply(optimize(c.grammar), c.input), c.expected) << c.what << " (determinized)";
    }
}

TEST(GrammarToolkit, StringMapFromTsvTable) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lexaro-tsv-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    const auto table = folder / "numbers.tsv";
    std::ofstream(table) << "1\tone\r\n2\ttwo\n\nok\n";
    const Fst map = stringMap(readTsvTable(table));
    EXPECT_EQ(engine::apply(map, "1"), "one");
    EXPECT_EQ(engine::apply(map, "2"), "two");
    EXPECT_EQ(engine::apply(map, "ok"), "ok");
    EXPECT_EQ(engine::apply(map, "3"), std::nullopt);

    std::ofstream(folder / "bad.tsv") << "a\tb\tc\n";
    EXPECT_THROW(readTsvTable(folder / "bad.tsv"), std::runtime_error);
    EXPECT_THROW(readTsvTable(folder / "missing.tsv"), std::runtime_error);
    std::filesystem::remove_all(folder);
}

void expectRefusedByName(const std::string &name, const Fst &machine) {
    try {
        checkGrammar(name, machine);
        ADD_FAILURE() << name << " passed the checks";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
}

TEST(GrammarToolkit, ChecksRefuseBadMachines) {
    using ::fst::StdArc;
    const Fst cycle =
        testing::smallMachine(2, {1}, {{0, StdArc(0, 'a', 0.0f, 1)}, {1, StdArc(0, 'b', 0.0f, 0)}});
    EXPECT_TRUE(hasInputEpsilonCycle(cycle));
    EXPECT_TRUE(arcsSortedByInput(cycle));
    expectRefusedByName("xx_cycle.fst", cycle);

    const Fst unsorted =
        testing::smallMachine(2, {1}, {{0, StdArc('b', 'b', 0.0f, 1)}, {0, StdArc('a', 'a', 0.0f, 1)}});
    EXPECT_FALSE(arcsSortedByInput(unsorted));
    EXPECT_FALSE(hasInputEpsilonCycle(unsorted));
    expectRefusedByName("xx_unsorted.fst", unsorted);

    EXPECT_NO_THROW(checkGrammar("xx_good.fst", optimize(closure(cross("a", "b")))));
}

} // namespace
} // namespace lexaro::fst::compiler
