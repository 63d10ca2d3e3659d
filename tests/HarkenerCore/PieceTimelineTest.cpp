#include "HarkenerCore/PieceTimeline.h"
#include "HarkenerCore/HarkenerEngine.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace HarkenerCore {
using TimelineChunk = PieceTimeline::Chunk;

TEST(PieceTimelineTest, IdentityMapsEveryPositionToItself) {
    EXPECT_EQ(PieceTimeline::identity(0), PieceTimeline{});
    EXPECT_EQ(PieceTimeline::identity(-3), PieceTimeline{});
    const PieceTimeline five = PieceTimeline::identity(5);
    EXPECT_EQ(five.chunks, (std::vector<TimelineChunk>{{0, 0, 5}}));
    EXPECT_EQ(five.count, 5);
    for (int64_t p = 0; p <= 5; ++p) {
        EXPECT_EQ(five.original(p), p);
        EXPECT_EQ(five.originalEnd(p), p);
    }
}

// An infinite pause length once cast to the lowest integer and dropped every pause whole.
TEST(PieceTimelineTest, PauseLengthsAtTheEndsOfTheirRange) {
    const std::vector<SampleRange> speech{{16000, 48000}, {80000, 112000}};
    for (const double longest : {std::numeric_limits<double>::infinity(), 1e300, 1e15}) {
        // No pause is longer: the pause between the two stays whole.
        const PieceTimeline kept = PieceTimeline::shortened(speech, 16000, longest);
        EXPECT_EQ(kept.chunks, (std::vector<TimelineChunk>{{0, 16000, 96000}})) << longest;
        EXPECT_EQ(kept.count, 96000) << longest;
    }
    EXPECT_EQ(PieceTimeline::shortened(speech, 16000, 0.0).count, 64000);
    for (const auto &[maxPause, shown] :
         std::vector<std::pair<double, std::string>>{{std::numeric_limits<double>::quiet_NaN(), "nan"},
                                                     {-0.5, "-0.5"},
                                                     {-std::numeric_limits<double>::infinity(), "-inf"}}) {
        try {
            PieceTimeline::shortened(speech, 16000, maxPause);
            ADD_FAILURE() << "shortened with " << shown;
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find("maxPause is " + shown), std::string::npos)
                << error.what();
        }
    }
}

TEST(PieceTimelineTest, ShortenedMirrorsTheCutting) {
    const PieceTimeline apart = PieceTimeline::shortened({{16000, 48000}, {80000, 112000}}, 16000, 0.6);
    EXPECT_EQ(apart.chunks, (std::vector<TimelineChunk>{{0, 16000, 36800}, {36800, 75200, 36800}}));
    EXPECT_EQ(apart.count, 73600);
    EXPECT_EQ(apart.original(36800), 75200);
    EXPECT_EQ(apart.originalEnd(36800), 52800);
    EXPECT_EQ(apart.original(-1), 16000);
    EXPECT_EQ(apart.original(73600), 112000);
    EXPECT_EQ(apart.originalEnd(0), 16000);

    const PieceTimeline close = PieceTimeline::shortened({{16000, 48000}, {52000, 60000}}, 16000, 0.6);
    EXPECT_EQ(close.chunks, (std::vector<TimelineChunk>{{0, 16000, 44000}}));
    EXPECT_EQ(close.count, 44000);

    EXPECT_EQ(PieceTimeline::shortened({}, 16000, 0.6), PieceTimeline{});
    EXPECT_EQ(PieceTimeline{}.original(7), 0);
}

TEST(PieceTimelineTest, ExtractJoinsTheFullAudioBehindARange) {
    std::vector<float> full(120000);
    std::iota(full.begin(), full.end(), 0.0f);
    const PieceTimeline timeline = PieceTimeline::shortened({{16000, 48000}, {80000, 112000}}, 16000, 0.6);
    const std::vector<float> across = timeline.extract(full, 36790, 36810);
    ASSERT_EQ(across.size(), 20u);
    EXPECT_EQ(across[0], 52790.0f);
    EXPECT_EQ(across[9], 52799.0f);
    EXPECT_EQ(across[10], 75200.0f);
    EXPECT_EQ(across[19], 75209.0f);
    EXPECT_TRUE(timeline.extract(full, 5, 5).empty());
    // A timeline made for longer audio yields only what the samples hold.
    EXPECT_EQ(timeline.extract(std::span<const float>(full).first(75210), 36800, 36900).size(), 10u);
}

TEST(PieceTimelineTest, TimedPieceSpreadsWordsByCharactersWithoutTokenTimings) {
    const TimedPiece piece =
        HarkenerEngine::timedPiece("uno due tre", {}, {0, 12}, PieceTimeline::identity(12));
    EXPECT_FALSE(piece.tokenTimed);
    EXPECT_EQ(piece.text, "uno due tre");
    ASSERT_EQ(piece.words.size(), 3u);
    const double s = 1.0 / 16000;
    const std::vector<std::pair<double, double>> expected = {{0, 4 * s}, {4 * s, 8 * s}, {8 * s, 12 * s}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(piece.words[i].start, expected[i].first);
        EXPECT_DOUBLE_EQ(piece.words[i].end, expected[i].second);
    }
    EXPECT_EQ(piece.words[1].word, "due");
    EXPECT_TRUE(HarkenerEngine::timedPiece("", {}, {0, 12}, PieceTimeline::identity(12)).words.empty());
}

TEST(PieceTimelineTest, TimedPiecePlacesTokenTimedWordsInTheFullAudio) {
    // The piece [36000, 73600) of the shortened signal crosses the shortened pause at 36800.
    const PieceTimeline timeline = PieceTimeline::shortened({{16000, 48000}, {80000, 112000}}, 16000, 0.6);
    const std::string marker = "\xE2\x96\x81";
    const std::vector<DuzezorEduzu::TokenTiming> tokens = {
        {marker + "uno", 1, 0.0, 0.04, 0.9f}, // samples 0 to 640 of the piece
        {marker + "due", 2, 0.1, 0.15, 0.9f}, // 1600 to 2400: after the cut-down pause
        {marker + "tre", 3, 3.0, 9.0, 0.9f},  // starts past the piece's end
    };
    const TimedPiece piece = HarkenerEngine::timedPiece("uno due tre", tokens, {36000, 73600}, timeline);
    EXPECT_TRUE(piece.tokenTimed);
    EXPECT_DOUBLE_EQ(piece.start, 52000 / 16000.0);
    EXPECT_DOUBLE_EQ(piece.end, 112000 / 16000.0);
    ASSERT_EQ(piece.words.size(), 3u);
    EXPECT_EQ(piece.words[0].word, "uno");
    EXPECT_DOUBLE_EQ(piece.words[0].start, 52000 / 16000.0);
    EXPECT_DOUBLE_EQ(piece.words[0].end, 52640 / 16000.0);
    EXPECT_DOUBLE_EQ(piece.words[1].start, (37600 - 36800 + 75200) / 16000.0);
    EXPECT_DOUBLE_EQ(piece.words[1].end, (38400 - 36800 + 75200) / 16000.0);
    // Held at the piece's end.
    EXPECT_DOUBLE_EQ(piece.words[2].start, 112000 / 16000.0);
    EXPECT_DOUBLE_EQ(piece.words[2].end, 112000 / 16000.0);
}

// Times no window could hold (a huge or infinite second, NaN) still land inside the piece: past
// its end at its end, before its start or without a number at its start.
TEST(PieceTimelineTest, TimedPieceHoldsWordsWithTimesOutOfAnyRangeInsideThePiece) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double start, end;
        int64_t wordStart, wordEnd; // in the full audio, the piece being [1000, 17000)
    };
    const std::vector<Row> rows = {
        {0.5, 1e300, 9000, 17000}, {0.5, inf, 9000, 17000},   {1e300, inf, 17000, 17000},
        {-inf, 0.5, 1000, 9000},   {-1e300, -1, 1000, 1000},  {nan, 0.5, 1000, 9000},
        {0.5, nan, 9000, 9000},    {inf, -inf, 17000, 17000},
    };
    const std::string marker = "\xE2\x96\x81";
    for (const Row &row : rows) {
        const TimedPiece piece =
            HarkenerEngine::timedPiece("uno", {{marker + "uno", 1, row.start, row.end, 0.9f}}, {1000, 17000},
                                       PieceTimeline::identity(20000));
        ASSERT_EQ(piece.words.size(), 1u);
        EXPECT_DOUBLE_EQ(piece.words[0].start, row.wordStart / 16000.0) << row.start << " to " << row.end;
        EXPECT_DOUBLE_EQ(piece.words[0].end, row.wordEnd / 16000.0) << row.start << " to " << row.end;
    }
}

} // namespace HarkenerCore
