// Grammar members: written by the toolkit and read back by the loader, refused with the right message
// when corrupted, and the sixteen embedded in the library.
#include "lexaro/fst/EmbeddedMembers.h"
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/LoadGz.h"
#include "lexaro/fst/compiler/Checks.h"
#include "lexaro/fst/compiler/Combinators.h"
#include "lexaro/fst/compiler/MemberWriter.h"
#include "tests/lexaro/fst/SmallMachines.h"

#include <fst/equal.h>
#include <fst/test-properties.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace lexaro::fst {
namespace {

// Start state 0 reads 'a' into the final state 1: a known byte layout.
compiler::Fst twoStateGrammar() {
    return testing::smallMachine(2, {1}, {{0, ::fst::StdArc('a', 'b', 0.0f, 1)}});
}

// Offsets in the vector binary of a grammar without symbol tables.
constexpr std::size_t kMemberPropertiesOffset = 4 + (4 + 6) + (4 + 8) + 4 + 4;
constexpr std::size_t kNumStatesOffset = 4 + (4 + 6) + (4 + 8) + 4 + 4 + 8 + 8;
constexpr std::size_t kFirstNextStateOffset = kNumStatesOffset + 8 + 8 + 4 + 8 + 4 + 4 + 4;

template <class T> std::string patched(std::string bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
    return bytes;
}

TEST(GrammarMember, RoundTripKeepsPathsAndOutputs) {
    const auto grammar = compiler::optimize(compiler::unite(
        {compiler::cross("1", "one"), compiler::weighted(compiler::cross("1", "uno"), compiler::kPrefer),
         compiler::closure(compiler::sigma("1"))}));
    const std::string member = compiler::gzipMember("xx_test.fst", compiler::vectorBinary(grammar));
    // gzip header: FNAME only, extra flags 0, OS 3, then the name.
    ASSERT_GT(member.size(), 22u);
    EXPECT_EQ(static_cast<unsigned char>(member[3]), 0x08);
    EXPECT_EQ(static_cast<unsigned char>(member[8]), 0);
    EXPECT_EQ(static_cast<unsigned char>(member[9]), 3);
    EXPECT_EQ(std::string(member.data() + 10), "xx_test.fst");

    const Grammar loaded = load_gz(member);
    EXPECT_TRUE(::fst::Equal(grammar, loaded));
    for (const char *input : {"1", "abc", "", "11", "a1"})
        EXPECT_EQ(engine::apply(loaded, input), engine::apply(grammar, input)) << input;
    EXPECT_EQ(engine::apply(loaded, "1"), "uno");
}

TEST(GrammarMemberDeathTest, CorruptedMembersStopWithTheirMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string binary = compiler::vectorBinary(twoStateGrammar());
    ASSERT_EQ(binary.substr(4 + 4 + 6 + 4, 8), "standard");
    const std::string member = compiler::gzipMember("xx.fst", binary);
    // The machine maps 'a' to 'b'; stored properties that call it an acceptor are a lie.
    std::uint64_t storedProperties = 0;
    std::memcpy(&storedProperties, binary.data() + kMemberPropertiesOffset, sizeof storedProperties);
    ASSERT_EQ(storedProperties & ::fst::kNotAcceptor, ::fst::kNotAcceptor);
    const std::uint64_t claimsAcceptor = (storedProperties & ~::fst::kNotAcceptor) | ::fst::kAcceptor;
    std::string wrongArcType = binary;
    wrongArcType.replace(wrongArcType.find("standard"), 8, "tropical");
    const struct {
        const char *what;
        std::string member;
        const char *message;
    } cases[] = {
        {"bad gzip", "this is not a gzip member", "bundled grammar is valid gzip"},
        {"truncated deflate data", member.substr(0, member.size() - 12), "bundled grammar is valid gzip"},
        {"wrong magic", compiler::gzipMember("xx.fst", patched<std::int32_t>(binary, 0, 0x12345678)),
         "bundled grammar is valid OpenFST binary"},
        {"arc type other than standard", compiler::gzipMember("xx.fst", wrongArcType),
         "bundled grammar is valid OpenFST binary"},
        {"state count larger than the bytes",
         compiler::gzipMember("xx.fst",
                              patched<std::int64_t>(binary, kNumStatesOffset, std::int64_t{1} << 40)),
         "bundled grammar is valid OpenFST binary"},
        {"next state out of range",
         compiler::gzipMember("xx.fst", patched<std::int32_t>(binary, kFirstNextStateOffset, 2)),
         "bundled grammar is valid OpenFST binary"},
        {"stored properties the arcs contradict",
         compiler::gzipMember("xx.fst",
                              patched<std::uint64_t>(binary, kMemberPropertiesOffset, claimsAcceptor)),
         "bundled grammar is valid OpenFST binary"},
    };
    ASSERT_EQ(engine::apply(load_gz(member), "a"), "b");
    for (const auto &c : cases)
        EXPECT_DEATH(load_gz(c.member), c.message) << c.what;
}

TEST(EmbeddedGrammars, TheSixteenMembersLoadSortedAndAcyclicOnInputEpsilon) {
    const std::set<std::string> expected = {
        "de_classify.fst",    "de_verbalize.fst", "en_classify.fst",  "en_verbalize.fst",
        "en_postprocess.fst", "es_classify.fst",  "es_verbalize.fst", "fr_classify.fst",
        "fr_verbalize.fst",   "hi_classify.fst",  "hi_verbalize.fst", "hi_postprocess.fst",
        "ja_classify.fst",    "ja_verbalize.fst", "zh_classify.fst",  "zh_verbalize.fst"};
    std::set<std::string> names;
    for (const auto &member : embedded_members()) {
        EXPECT_TRUE(names.insert(std::string(member.name)).second) << member.name << " twice";
        const Grammar grammar = load_gz(member.bytes);
        EXPECT_NE(grammar.Start(), ::fst::kNoStateId) << member.name;
        EXPECT_TRUE(compiler::arcsSortedByInput(grammar)) << member.name;
        EXPECT_FALSE(compiler::hasInputEpsilonCycle(grammar)) << member.name;
        // The loader takes the stored properties: they must be what a search of the machine finds.
        uint64 searchedKnown = 0; // OpenFst's own integer type
        const auto searched =
            ::fst::internal::ComputeProperties(grammar, ::fst::kFstProperties, &searchedKnown);
        EXPECT_EQ(searchedKnown, ::fst::kFstProperties) << member.name;
        EXPECT_EQ(grammar.Properties(::fst::kFstProperties, false), searched) << member.name;
    }
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace lexaro::fst
