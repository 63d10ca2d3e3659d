#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcBeamSearch.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLMultiArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace DuzezorEduzu {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Ids 0 "▁a", 1 "b", 2 "▁c"; blank 3.
const CtcTokenVocabulary decoderVocabulary{{0, "\u2581a"}, {1, "b"}, {2, "\u2581c"}};
constexpr int decoderBlank = 3;

// One frame whose best class is `best` (log-probability -0.1, the rest -5).
std::vector<float> decoderFrame(int best, int classes = 4) {
    std::vector<float> row(classes, -5.0f);
    row[best] = -0.1f;
    return row;
}

std::vector<std::vector<float>> decoderFrames(std::initializer_list<int> bests) {
    std::vector<std::vector<float>> rows;
    for (int best : bests)
        rows.push_back(decoderFrame(best));
    return rows;
}

TEST(CtcDecoderTest, GreedyCollapsesRepeatsAndDropsBlanks) {
    struct GreedyCase {
        const char *name;
        std::vector<std::vector<float>> rows;
        std::string expected;
    };
    auto withEmptyRow = decoderFrames({1, 1});
    withEmptyRow.insert(withEmptyRow.begin() + 1, std::vector<float>{});
    const std::vector<GreedyCase> cases = {
        // a, a, blank, a, b, b gives a, a, b
        {"repeat after a blank", decoderFrames({0, 0, 3, 0, 1, 1}), "a ab"},
        {"no frames", {}, ""},
        {"only blanks", decoderFrames({3, 3}), ""},
        {"an empty row does not split a repeat", withEmptyRow, "b"},
        {"the lowest id wins a tie", {{-1.0f, -1.0f, -1.0f, -2.0f}}, "a"},
    };
    for (const auto &greedyCase : cases)
        EXPECT_EQ(ctcGreedyDecode(greedyCase.rows, decoderVocabulary, decoderBlank), greedyCase.expected)
            << greedyCase.name;
}

TEST(CtcDecoderTest, TokenIdsToText) {
    const CtcTokenVocabulary pieces{{0, "\u2581hel"}, {1, "lo"}, {2, "\u2581world"}, {3, "\u2581"}, {4, "x"}};
    struct TextCase {
        std::vector<int> ids;
        std::string expected;
    };
    const std::vector<TextCase> cases = {
        {{0, 1, 2}, "hello world"},
        {{4, 0}, "x hel"},         // no marker first: no leading space
        {{0, 99, 1}, "hello"},     // an unknown id leaves no trace
        {{0, 3, 2}, "hel  world"}, // the marker alone gives a second inner space, which stays
        {{3, 3}, ""},
    };
    for (const auto &textCase : cases)
        EXPECT_EQ(decodeCtcTokenIds(textCase.ids, pieces), textCase.expected);
    // Spaces of other kinds and tabs at the ends go too; a line break stays.
    const CtcTokenVocabulary spaced{{0, "\u3000\tword\u00a0"}, {1, "\n"}};
    EXPECT_EQ(decodeCtcTokenIds(std::vector<int>{0}, spaced), "word");
    EXPECT_EQ(decodeCtcTokenIds(std::vector<int>{0, 1}, spaced), "word\u00a0\n");
}

std::shared_ptr<MLMultiArray> decoderArray(const std::vector<std::vector<float>> &rows,
                                           MLMultiArrayDataType type) {
    const int64_t frames = static_cast<int64_t>(rows.size());
    const int64_t classes = rows.empty() ? 0 : static_cast<int64_t>(rows[0].size());
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, frames, classes}, type);
    for (int64_t t = 0; t < frames; ++t)
        for (int64_t c = 0; c < classes; ++c)
            array->setValue(std::vector<int64_t>{0, t, c}, rows[t][c]);
    return array;
}

TEST(CtcDecoderTest, MultiArrayFormsReadStridesAndHalfFloats) {
    const auto rows = decoderFrames({0, 0, 3, 0, 1, 1});
    for (auto type : {MLMultiArrayDataType::Float32, MLMultiArrayDataType::Float16}) {
        const auto array = decoderArray(rows, type);
        EXPECT_EQ(ctcGreedyDecode(*array, decoderVocabulary, decoderBlank), "a ab");
        EXPECT_EQ(ctcBeamSearch(*array, decoderVocabulary, nullptr, 4, 0, 0, decoderBlank, 4), "a ab");
    }
    // A view whose frames lie 8 floats apart, classes 2 apart (the gaps hold a decoy that would win).
    std::vector<float> padded(6 * 8, 100.0f);
    for (std::size_t t = 0; t < rows.size(); ++t)
        for (std::size_t c = 0; c < 4; ++c)
            padded[t * 8 + c * 2] = rows[t][c];
    MLMultiArray view(padded.data(), {1, 6, 4}, MLMultiArrayDataType::Float32, {48, 8, 2});
    EXPECT_EQ(ctcGreedyDecode(view, decoderVocabulary, decoderBlank), "a ab");
    EXPECT_EQ(ctcBeamSearch(view, decoderVocabulary, nullptr, 4, 0, 0, decoderBlank, 4), "a ab");
    // Fewer than three dimensions, or no classes: no frames.
    MLMultiArray flat({6, 4}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(ctcGreedyDecode(flat, decoderVocabulary, decoderBlank), "");
    EXPECT_EQ(ctcBeamSearch(flat, decoderVocabulary, nullptr, 4, 0, 0, decoderBlank, 4), "");
    MLMultiArray noClasses({1, 6, 0}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(ctcGreedyDecode(noClasses, decoderVocabulary, decoderBlank), "");
    // A frame of only NaN or minus infinity reads as class 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto undefined = decoderArray({{nan, nan, nan, nan}}, MLMultiArrayDataType::Float32);
    EXPECT_EQ(ctcGreedyDecode(*undefined, decoderVocabulary, decoderBlank), "a");
}

TEST(CtcDecoderTest, BeamSearchEdges) {
    struct BeamCase {
        const char *name;
        std::vector<std::vector<float>> rows;
        int beamWidth;
        int blankId;
        int tokenCandidates;
        std::string expected;
    };
    const std::vector<BeamCase> cases = {
        {"a, blank, a keeps both", decoderFrames({0, 3, 0}), 8, decoderBlank, 4, "a a"},
        {"a, a collapses", decoderFrames({0, 0}), 8, decoderBlank, 4, "a"},
        {"no frames", {}, 8, decoderBlank, 4, ""},
        {"empty first row", {{}}, 8, decoderBlank, 4, ""},
        {"no candidates", decoderFrames({0, 1}), 8, decoderBlank, 0, ""},
        {"no beam", decoderFrames({0, 1}), 0, decoderBlank, 4, ""},
        // With the blank out of reach, blank frames only cost: the best candidates still decode.
        {"blank outside the rows", decoderFrames({0, 3, 2}), 8, 9, 4, "a c"},
    };
    for (const auto &beamCase : cases)
        EXPECT_EQ(ctcBeamSearch(beamCase.rows, decoderVocabulary, nullptr, beamCase.beamWidth, 0, 0,
                                beamCase.blankId, beamCase.tokenCandidates),
                  beamCase.expected)
            << beamCase.name;
    EXPECT_FLOAT_EQ(logAddExp(-std::numeric_limits<float>::infinity(), -2.0f), -2.0f);
    EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6f);
}

TEST(CtcDecoderTest, BeamSearchRefusesScoresThatAreNoLogProbabilityNamingThem) {
    const std::vector<std::vector<float>> clean = decoderFrames({0, 3, 2, 3, 0});
    ASSERT_EQ(ctcBeamSearch(clean, decoderVocabulary, nullptr, 8, 0, 0, decoderBlank, 4), "a c a");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    ARPALanguageModel lm;
    struct Case {
        float value; // placed at frame 1's blank
        const ARPALanguageModel *lm;
        float lmWeight, wordBonus;
        const char *refusal; // empty: decoded as the clean rows
    };
    const Case cases[] = {
        {nan, nullptr, 0, 0, "logProbs[1][3] is nan"},
        {inf, nullptr, 0, 0, "logProbs[1][3] is inf"},
        {-inf, nullptr, 0, 0, ""}, // a log of zero: an impossible blank, nothing more
        {-0.1f, &lm, nan, 0, "lmWeight is nan"},
        {-0.1f, &lm, 1, inf, "wordBonus is inf"},
        {-0.1f, nullptr, nan, nan, ""}, // without a model the weights play no part
    };
    for (const Case &c : cases) {
        std::vector<std::vector<float>> rows = clean;
        rows[1][decoderBlank] = c.value;
        try {
            const std::string text =
                ctcBeamSearch(rows, decoderVocabulary, c.lm, 8, c.lmWeight, c.wordBonus, decoderBlank, 4);
            EXPECT_EQ(std::string(c.refusal), "") << "decoded '" << text << "'";
            EXPECT_EQ(text, "a c a") << c.value;
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(c.refusal), "") << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
        }
    }
}

TEST(CtcDecoderTest, BeamSearchWithLanguageModel) {
    // Ids 0 "▁the", 1 "▁cat", 2 "▁hat", 3 "s"; blank 4. The acoustics prefer "hat" a little in frame 1.
    const CtcTokenVocabulary words{{0, "\u2581the"}, {1, "\u2581cat"}, {2, "\u2581hat"}, {3, "s"}};
    const std::vector<std::vector<float>> rows = {
        {-0.1f, -6.0f, -6.0f, -6.0f, -4.0f},
        {-6.0f, -1.0f, -0.9f, -6.0f, -4.0f},
        {-6.0f, -6.0f, -6.0f, -6.0f, -0.1f},
    };
    EXPECT_EQ(ctcBeamSearch(rows, words, nullptr, 8, 0, 0, 4, 4), "the hat");
    ARPALanguageModel lm;
    lm.unigrams = {{"the", {-1.0f, -0.5f}}, {"cat", {-2.0f, 0.0f}}, {"hat", {-2.0f, 0.0f}}};
    lm.bigrams["the"]["cat"] = {-0.2f, 0.0f};
    // Weight 0 and bonus 0 equal no model.
    EXPECT_EQ(ctcBeamSearch(rows, words, &lm, 8, 0, 0, 4, 4), "the hat");
    // The pending last word is scored at the end: the bigram "the cat" turns the result.
    EXPECT_EQ(ctcBeamSearch(rows, words, &lm, 8, 1.0f, 0, 4, 4), "the cat");
}

} // namespace
} // namespace DuzezorEduzu
