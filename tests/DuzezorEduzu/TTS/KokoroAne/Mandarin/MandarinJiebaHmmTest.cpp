#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.h"

#include "tests/support/MandarinAssetBytes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu::MandarinJiebaHmmTests {
namespace {

using namespace MandarinAssetBytes;
using Words = std::vector<std::string>;
using Emission = MandarinJiebaHmmTables::Emission;

// Flat transitions that allow every move the predecessor table allows, so emissions decide.
std::vector<std::vector<double>> jiebaFlatTrans() {
    return std::vector<std::vector<double>>(4, std::vector<double>(4, -1.0));
}

MandarinJiebaHmm jiebaWith(std::unordered_map<char32_t, Emission> emit,
                           std::vector<double> start = {-1.0, -1.0, -1.0, -1.0},
                           std::vector<std::vector<double>> trans = jiebaFlatTrans()) {
    return MandarinJiebaHmm(MandarinJiebaHmmTables(std::move(start), std::move(trans), std::move(emit)));
}

std::string jiebaLoadFailure(const Bytes &start, const Bytes &trans, const Bytes &emit) {
    try {
        MandarinJiebaHmmTables tables(start, trans, emit);
    } catch (const MandarinJiebaHmmTables::LoadError &error) {
        return error.what();
    }
    return "";
}

TEST(MandarinJiebaHmmTest, StateRawValuesAndPredecessors) {
    EXPECT_EQ(JiebaHmmStates::fromRawValue(2), JiebaHmmState::end);
    EXPECT_EQ(JiebaHmmStates::fromRawValue(4), std::nullopt);
    EXPECT_EQ(JiebaHmmStates::fromRawValue(-1), std::nullopt);
    const auto &predecessors = MandarinJiebaHmm::allowedPredecessors();
    EXPECT_EQ(predecessors[0], (std::array{JiebaHmmState::end, JiebaHmmState::single}));
    EXPECT_EQ(predecessors[1], (std::array{JiebaHmmState::middle, JiebaHmmState::begin}));
    EXPECT_EQ(predecessors[2], (std::array{JiebaHmmState::begin, JiebaHmmState::middle}));
    EXPECT_EQ(predecessors[3], (std::array{JiebaHmmState::single, JiebaHmmState::end}));
}

TEST(MandarinJiebaHmmTest, BadBlobsFailWithTheirNames) {
    const Bytes start = floats({-1, -2, -3, -4});
    const Bytes trans = floats(std::vector<float>(16, -1));
    Bytes surrogate, beyond, lowSurrogateEnd;
    appendEmission(surrogate, 0xD800, 0, 0, 0, 0);
    appendEmission(beyond, U'好', 0, 0, 0, 0);
    appendEmission(beyond, 0x110000, 0, 0, 0, 0);
    appendEmission(lowSurrogateEnd, 0xDFFF, 0, 0, 0, 0);
    const struct {
        Bytes start, trans, emit;
        std::string message;
    } cases[] = {
        {Bytes(15), trans, {}, "Jieba HMM table start has size 15 bytes, expected 16"},
        {Bytes(17), Bytes(3), {}, "Jieba HMM table start has size 17 bytes, expected 16"},
        {start, Bytes(65), {}, "Jieba HMM table trans has size 65 bytes, expected 64"},
        {start, trans, Bytes(21), "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {start, trans, surrogate, "Jieba HMM table emit codepoint U+D800 is truncated"},
        {start, trans, lowSurrogateEnd, "Jieba HMM table emit codepoint U+DFFF is truncated"},
        {start, trans, beyond, "Jieba HMM table emit codepoint U+110000 is truncated"},
        {start, trans, {}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(jiebaLoadFailure(c.start, c.trans, c.emit), c.message);
}

TEST(MandarinJiebaHmmTest, MemberwiseTablesOfTheWrongShapeAreRefused) {
    EXPECT_THROW(jiebaWith({}, {-1, -1, -1}), std::invalid_argument);
    EXPECT_THROW(jiebaWith({}, {-1, -1, -1, -1}, std::vector<std::vector<double>>(3, std::vector<double>(4))),
                 std::invalid_argument);
    EXPECT_THROW(jiebaWith({}, {-1, -1, -1, -1}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}}),
                 std::invalid_argument);
}

TEST(MandarinJiebaHmmTest, ParsedValuesAreWidenedAndTheLaterRecordWins) {
    Bytes emit;
    appendEmission(emit, U'好', -1, -2, -3, -4);
    appendEmission(emit, U'你', -5, -6, -7, -8);
    appendEmission(emit, U'好', -0.1f, -0.2f, -0.3f, -0.4f);
    const MandarinJiebaHmmTables tables(floats({-0.1f, -2, -3, -4}), floats(std::vector<float>(16, -1)),
                                        emit);
    EXPECT_EQ(tables.start[0], static_cast<double>(-0.1f));
    EXPECT_EQ(tables.emit.size(), 2u);
    EXPECT_EQ(tables.emit.at(U'好')[2], static_cast<double>(-0.3f));
    EXPECT_EQ(MandarinJiebaHmmTables::unknownCharLogProb, -3.14e38);
}

TEST(MandarinJiebaHmmTest, EncodedGivesTheFilesBackByteForByte) {
    std::vector<float> transValues;
    for (int i = 0; i < 16; ++i)
        transValues.push_back(-0.5f - static_cast<float>(i) * 0.25f);
    const Bytes start = floats({-0.26f, -3.14e38f, -3.14e38f, -1.47f});
    const Bytes trans = floats(transValues);
    Bytes emit;
    appendEmission(emit, U'A', -1, -2, -3, -4);
    appendEmission(emit, U'你', -5.5f, -6, -7, -8);
    appendEmission(emit, U'好', -9, -10, -11, -12.125f);
    appendEmission(emit, 0x20000, -13, -14, -15, -16);
    test_support::TempFolder folder("jieba");
    writeBytes(folder.path() / "jieba_hmm_start.bin", start);
    writeBytes(folder.path() / "jieba_hmm_trans.bin", trans);
    writeBytes(folder.path() / "jieba_hmm_emit.bin", emit);
    const MandarinJiebaHmmTables::Blobs blobs = MandarinJiebaHmmTables::load(folder.path()).encoded();
    EXPECT_EQ(blobs.start, start);
    EXPECT_EQ(blobs.trans, trans);
    EXPECT_EQ(blobs.emit, emit);
}

TEST(MandarinJiebaHmmTest, LoadFailsWhenAFileIsMissing) {
    test_support::TempFolder folder("jieba");
    writeBytes(folder.path() / "jieba_hmm_start.bin", floats({-1, -1, -1, -1}));
    writeBytes(folder.path() / "jieba_hmm_emit.bin", {});
    EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), std::filesystem::filesystem_error);
}

TEST(MandarinJiebaHmmTest, EmissionsDecideTheWords) {
    // 我 alone, 喜欢 and 北京大学 as words: each character's best state is given by its emission.
    const std::unordered_map<char32_t, Emission> emit = {
        {U'我', {-9, -9, -9, -1}}, {U'喜', {-1, -9, -9, -9}}, {U'欢', {-9, -9, -1, -9}},
        {U'北', {-1, -9, -9, -9}}, {U'京', {-9, -1, -9, -9}}, {U'大', {-9, -1, -9, -9}},
        {U'学', {-9, -9, -1, -9}},
    };
    const MandarinJiebaHmm hmm = jiebaWith(emit);
    EXPECT_EQ(hmm.segment("我喜欢北京大学"), (Words{"我", "喜欢", "北京大学"}));
    EXPECT_EQ(hmm.segment(""), Words{});
    // One character is the only word whatever the tables say, even one of several scalars.
    EXPECT_EQ(hmm.segment("喜"), Words{"喜"});
    EXPECT_EQ(hmm.segment("e\u0301"), Words{"e\u0301"});
    // A character the table lacks changes no decision about the others: its score, equal in every
    // state, swallowed theirs and ties cut the run as {北京大}{学龘}.
    EXPECT_EQ(hmm.segment("我喜欢北京大学龘"), (Words{"我", "喜欢", "北京大学", "龘"}));
    EXPECT_EQ(hmm.segment("龘我喜欢北京大学"), (Words{"龘", "我", "喜欢", "北京大学"}));
}

TEST(MandarinJiebaHmmTest, UnknownCharactersFollowStartAndTransitionsAlone) {
    // Every emission is unknown, so start and transitions alone decide, even transitions of -1e38.
    std::vector<std::vector<double>> trans = jiebaFlatTrans();
    trans[3][3] = -1e38; // S -> S
    EXPECT_EQ(jiebaWith({}, {-1, -1, -1, -1}, trans).segment("甲乙"), Words{"甲乙"});
    trans[3][3] = -0.1;
    trans[0][2] = -1e38; // B -> E
    EXPECT_EQ(jiebaWith({}, {-1, -1, -1, -1}, trans).segment("甲乙"), (Words{"甲", "乙"}));
    // A character of several scalars has no entry even when its first scalar has one.
    const MandarinJiebaHmm withE = jiebaWith({{U'e', {-1, -9, -9, -9}}}, {-1, -1, -1, -1}, trans);
    EXPECT_EQ(withE.segment("e\u0301乙"), (Words{"e\u0301", "乙"}));
}

TEST(MandarinJiebaHmmTest, TiesEndInEAndKeepTheFirstPredecessor) {
    // Equal E and S scores at the last character: it ends a word of two.
    const std::unordered_map<char32_t, Emission> tie = {{U'甲', {-1, -9, -9, -1}}, {U'乙', {-9, -9, -1, -1}}};
    EXPECT_EQ(jiebaWith(tie).segment("甲乙"), Words{"甲乙"});
    // At 丙 (S) the predecessors S and E of 乙 score the same: S, listed first, is kept.
    const std::unordered_map<char32_t, Emission> predecessorTie = {
        {U'甲', {-1, -9, -9, -1}}, {U'乙', {-9, -9, -1, -1}}, {U'丙', {-9, -9, -9, -1}}};
    EXPECT_EQ(jiebaWith(predecessorTie).segment("甲乙丙"), (Words{"甲", "乙", "丙"}));
}

TEST(MandarinJiebaHmmTest, NotANumberNeverWins) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // S -> S scores NaN; at 丙 that path comes first, yet the finite path through E wins.
    std::vector<std::vector<double>> trans = jiebaFlatTrans();
    trans[3][3] = nan;
    const std::unordered_map<char32_t, Emission> emit = {
        {U'甲', {-1, -9, -9, -9}}, {U'乙', {-9, -9, -1, -9}}, {U'丙', {-9, -9, -9, -1}}};
    EXPECT_EQ(jiebaWith(emit, {-1, -1, -1, -1}, trans).segment("甲乙丙"), (Words{"甲乙", "丙"}));
    // All NaN: the first predecessors stand and the words still cover the text.
    const std::unordered_map<char32_t, Emission> allNan = {
        {U'甲', {nan, nan, nan, nan}}, {U'乙', {nan, nan, nan, nan}}, {U'丙', {nan, nan, nan, nan}}};
    std::string joined;
    for (const std::string &word : jiebaWith(allNan).segment("甲乙丙"))
        joined += word;
    EXPECT_EQ(joined, "甲乙丙");
}

} // namespace
} // namespace DuzezorEduzu::MandarinJiebaHmmTests
