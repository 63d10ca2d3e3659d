#include "DuzezorEduzu/Diarizer/DiarizationDER.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using DuzezorEduzu::DERResult;
using DuzezorEduzu::DERSpeakerSegment;
namespace DiarizationDER = DuzezorEduzu::DiarizationDER;
using DERSegments = std::vector<DERSpeakerSegment>;
using DERMapping = std::map<std::string, std::string>;

const DERSegments derTwoTurns = {{"A", 0, 2}, {"B", 2, 4}};

TEST(DiarizationDERTest, HalfSecondFrameCases) {
    struct Case {
        const char *name;
        DERSegments ref, hyp;
        double collar;
        double der, confusion, falseAlarm, miss, totalRef;
        DERMapping mapping;
    };
    const std::vector<Case> cases = {
        {"perfect", derTwoTurns, {{"x", 0, 2}, {"y", 2, 4}}, 0, 0, 0, 0, 0, 4, {{"x", "A"}, {"y", "B"}}},
        {"late change",
         derTwoTurns,
         {{"x", 0, 2.5}, {"y", 2.5, 4}},
         0,
         0.125,
         0.5,
         0,
         0,
         4,
         {{"x", "A"}, {"y", "B"}}},
        {"late change, collar",
         derTwoTurns,
         {{"x", 0, 2.5}, {"y", 2.5, 4}},
         0.5,
         0,
         0,
         0,
         0,
         2,
         {{"x", "A"}, {"y", "B"}}},
        {"one speaker for two", derTwoTurns, {{"x", 0, 4}}, 0, 0.5, 2, 0, 0, 4, {{"x", "A"}}},
        {"miss only", {{"A", 0, 2}}, {}, 0, 1, 0, 0, 2, 2, {}},
        {"false alarm only", {}, {{"x", 0, 1}}, 0, 0, 0, 1, 0, 0, {}},
        {"both empty", {}, {}, 0, 0, 0, 0, 0, 0, {}},
        // The solver hands z the column of B, but without overlap z stays unmapped.
        {"never overlapping speaker stays unmapped",
         {{"A", 0, 2}, {"B", 2, 3}},
         {{"x", 0, 2}, {"z", 3, 4}},
         0,
         2.0 / 3,
         0,
         1,
         1,
         3,
         {{"x", "A"}}},
        {"empty and reversed spans hold no speech",
         {{"A", 0, 2}, {"B", 3, 3}, {"C", 4, 3}},
         {{"x", 0, 2}},
         0,
         0,
         0,
         0,
         0,
         2,
         {{"x", "A"}}},
    };
    for (const auto &c : cases) {
        const DERResult result = DiarizationDER::compute(c.ref, c.hyp, 0.5, c.collar);
        EXPECT_DOUBLE_EQ(result.der, c.der) << c.name;
        EXPECT_DOUBLE_EQ(result.confusion, c.confusion) << c.name;
        EXPECT_DOUBLE_EQ(result.falseAlarm, c.falseAlarm) << c.name;
        EXPECT_DOUBLE_EQ(result.miss, c.miss) << c.name;
        EXPECT_DOUBLE_EQ(result.totalRefSpeech, c.totalRef) << c.name;
        EXPECT_EQ(result.mapping, c.mapping) << c.name;
    }
}

TEST(DiarizationDERTest, TenthOfASecondFramesAndHalfDownRounding) {
    const DERResult tenth = DiarizationDER::compute({{"A", 0, 1}}, {{"x", 0, 1}}, 0.1, 0);
    EXPECT_NEAR(tenth.totalRefSpeech, 1.0, 1e-12);
    EXPECT_EQ(tenth.der, 0);

    // A frame whose start lies exactly half a frame before the span start rounds down, into the span.
    const DERResult half = DiarizationDER::compute({{"A", 0.75, 2}}, {}, 0.5, 0);
    EXPECT_DOUBLE_EQ(half.totalRefSpeech, 1.5); // frames 1 (0.5 s rounds down), 2 and 3
}

TEST(DiarizationDERTest, RefusesArgumentsOutsideTheFrameGrid) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        DERSegments ref, hyp;
        double frameStep, collar;
        const char *named;
    };
    const std::vector<Case> cases = {
        {derTwoTurns, {}, 0, 0, "frameStep"},
        {derTwoTurns, {}, -0.5, 0, "frameStep"},
        {derTwoTurns, {}, nan, 0, "frameStep"},
        {derTwoTurns, {}, inf, 0, "frameStep"},
        {derTwoTurns, {}, 0.5, -1, "collar"},
        {derTwoTurns, {}, 0.5, nan, "collar"},
        {{{"A", 0, 1e300}}, {}, 0.5, 0, "ref"},
        {{{"A", 0, inf}}, {}, 0.5, 0, "ref"},
        {derTwoTurns, {{"x", 0, 1e20}}, 0.01, 0, "hyp"},
    };
    for (const auto &c : cases) {
        try {
            DiarizationDER::compute(c.ref, c.hyp, c.frameStep, c.collar);
            ADD_FAILURE() << "accepted " << c.named;
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

TEST(DiarizationDERTest, FrameGridsTooLargeToHoldAreRefused) {
    // 8e18 frames fit the 64-bit range, but three speakers' activity would wrap the table size; a grid
    // of 2^28 frames or more is refused before anything is sized, as is a tiny step on a short span.
    const DERSegments three = {{"A", 0, 4e18}, {"B", 0, 1}, {"C", 0, 1}};
    EXPECT_THROW(DiarizationDER::compute(three, {}, 0.5, 0), std::invalid_argument);
    EXPECT_THROW(DiarizationDER::compute(derTwoTurns, {}, 1e-9, 0), std::invalid_argument);
    EXPECT_NO_THROW(DiarizationDER::compute(derTwoTurns, {}, 1e-6, 0)); // 4 million frames
}

TEST(DiarizationDERTest, ExtremeButValidTimesStayDefined) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Spans reaching far before zero are cut at frame 0; NaN times hold no speech.
    const DERResult early =
        DiarizationDER::compute({{"A", -1e300, 1}, {"B", nan, 3}}, {{"x", -inf, 1}}, 0.5, 0);
    EXPECT_DOUBLE_EQ(early.totalRefSpeech, 1.0);
    EXPECT_EQ(early.der, 0);
    // An infinite collar leaves nothing around the reference to score.
    const DERResult wide = DiarizationDER::compute(derTwoTurns, {{"x", 0, 4}}, 0.5, inf);
    EXPECT_EQ(wide.totalRefSpeech, 0);
    EXPECT_EQ(wide.der, 0);
}

TEST(DERSpeakerSegmentTest, EqualityAndHashing) {
    const DERSpeakerSegment a{"A", 0, 1};
    EXPECT_EQ(a, (DERSpeakerSegment{"A", 0, 1}));
    EXPECT_NE(a, (DERSpeakerSegment{"B", 0, 1}));
    EXPECT_NE(a, (DERSpeakerSegment{"A", 0, 2}));
    EXPECT_EQ(std::hash<DERSpeakerSegment>{}(a),
              std::hash<DERSpeakerSegment>{}(DERSpeakerSegment{"A", 0, 1}));
    const std::unordered_set<DERSpeakerSegment> set = {a, {"A", 0, 1}, {"A", 1, 0}, {"B", 0, 1}};
    EXPECT_EQ(set.size(), 3u);
}

} // namespace
