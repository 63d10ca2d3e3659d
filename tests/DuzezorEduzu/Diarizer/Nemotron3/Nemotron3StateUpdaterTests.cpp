#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StateUpdater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h"
#include "tests/support/Nemotron3ModelFixture.h"

namespace {

using DuzezorEduzu::Nemotron3Config;
using DuzezorEduzu::Nemotron3Error;
using DuzezorEduzu::Nemotron3StateUpdater;
using DuzezorEduzu::Nemotron3StreamingState;
using DuzezorEduzu::SpeakerCacheCompression;

// One run's outputs at the model's sizes: window frame e has embedding id firstId + e (its first
// value) and belongs to speaker (firstId + e) % 8 (probability 0.9, others 0.05). The cache and
// FIFO rows get `memoryProbability` for every speaker, or their stored values when it is negative.
struct UpdaterTestRun {
    std::vector<float> predictions, highRes, embeddings;
};

UpdaterTestRun updaterTestRun(const Nemotron3Config &config, const Nemotron3StreamingState &state,
                              int firstId, float memoryProbability = -1.0f) {
    const std::int64_t n = config.numSpeakers, D = config.preEncoderDims, u = config.upsampleFactor;
    const std::int64_t P = config.packedFrames(), W = config.chunkEncFrames();
    UpdaterTestRun run;
    run.predictions.assign(static_cast<std::size_t>(P * n), 0.0f);
    run.embeddings.assign(static_cast<std::size_t>(W * D), 0.0f);
    const std::int64_t S = state.spkcacheLength, F = state.fifoLength;
    for (std::int64_t r = 0; r < S + F; ++r)
        for (std::int64_t s = 0; s < n; ++s) {
            const float stored = r < S ? state.spkcachePreds[static_cast<std::size_t>(r * n + s)]
                                       : state.fifoPreds[static_cast<std::size_t>((r - S) * n + s)];
            run.predictions[static_cast<std::size_t>(r * n + s)] =
                memoryProbability < 0 ? stored : memoryProbability;
        }
    for (std::int64_t e = 0; e < W && S + F + e < P; ++e) {
        const int id = firstId + static_cast<int>(e);
        run.embeddings[static_cast<std::size_t>(e * D)] = static_cast<float>(id);
        run.embeddings[static_cast<std::size_t>(e * D + 1)] = 1.0f;
        for (std::int64_t s = 0; s < n; ++s)
            run.predictions[static_cast<std::size_t>((S + F + e) * n + s)] = s == id % n ? 0.9f : 0.05f;
    }
    // Each 10 ms row: its encoder row plus a hundredth of its position inside it.
    run.highRes.assign(static_cast<std::size_t>(P * u * n), 0.0f);
    for (std::int64_t r = 0; r < P * u; ++r)
        for (std::int64_t s = 0; s < n; ++s)
            run.highRes[static_cast<std::size_t>(r * n + s)] =
                run.predictions[static_cast<std::size_t>((r / u) * n + s)] +
                0.01f * static_cast<float>(r % u);
    return run;
}

float updaterTestFirst(const std::vector<float> &values, std::int64_t row, std::int64_t width) {
    return values[static_cast<std::size_t>(row * width)];
}

bool updaterTestZeroFrom(const std::vector<float> &values, std::int64_t from) {
    return std::all_of(values.begin() + from, values.end(), [](float v) { return v == 0.0f; });
}

TEST(Nemotron3StateUpdaterTest, CoreFramesFillTheFifoThenOverflowIntoTheCache) {
    const Nemotron3Config &config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, test_support::nemotron3TestSilenceEmbedding());
    Nemotron3StreamingState state(config);

    auto run = updaterTestRun(config, state, 0);
    const auto first = updater.update(state, run.embeddings, 13, run.predictions, run.highRes, 0, 4);
    EXPECT_EQ(first.frameCount, 72);
    EXPECT_EQ(first.numSpeakers, 8);
    ASSERT_EQ(first.probabilities.size(), 72u * 8u);
    EXPECT_TRUE(std::equal(first.probabilities.begin(), first.probabilities.end(), run.highRes.begin()));
    EXPECT_EQ(state.fifoLength, 9);
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(updaterTestFirst(state.fifo, 8, 512), 8.0f);
    EXPECT_TRUE(updaterTestZeroFrom(state.fifo, 9 * 512));

    for (int chunk = 1; chunk < 4; ++chunk) {
        run = updaterTestRun(config, state, chunk * 9);
        updater.update(state, run.embeddings, 13, run.predictions, run.highRes, 0, 4);
    }
    EXPECT_EQ(state.fifoLength, 36);

    // The fifth chunk: 45 frames, 40 of them move on; the FIFO frames are scored again by this run.
    run = updaterTestRun(config, state, 36, 0.3f);
    const auto fifth = updater.update(state, run.embeddings, 13, run.predictions, run.highRes, 0, 4);
    EXPECT_EQ(fifth.frameCount, 72);
    EXPECT_EQ(state.fifoLength, 5);
    EXPECT_EQ(state.spkcacheLength, 40);
    for (std::int64_t row = 0; row < 40; ++row)
        EXPECT_EQ(updaterTestFirst(state.spkcache, row, 512), static_cast<float>(row)) << row;
    EXPECT_EQ(state.spkcachePreds[0], 0.3f);
    EXPECT_EQ(updaterTestFirst(state.fifo, 0, 512), 40.0f);
    EXPECT_EQ(updaterTestFirst(state.fifo, 4, 512), 44.0f);
    EXPECT_TRUE(updaterTestZeroFrom(state.fifo, 5 * 512));
    EXPECT_TRUE(updaterTestZeroFrom(state.fifoPreds, 5 * 8));
    EXPECT_FALSE(state.spkcacheCompressed);
}

TEST(Nemotron3StateUpdaterTest, ChunksWithoutCoreFramesFlushTheFifoAndLongOnesAreCapped) {
    const Nemotron3Config config(9, 2, 4, 40, 264, 40, "Nemotron3Diarizer_test.mlmodelc", false);
    const Nemotron3StateUpdater updater(config, test_support::nemotron3TestSilenceEmbedding());
    Nemotron3StreamingState state(config);

    // A window reporting more frames than it has gives only its core.
    auto run = updaterTestRun(config, state, 0);
    const auto longer = updater.update(state, run.embeddings, 40, run.predictions, run.highRes, 2, 4);
    EXPECT_EQ(longer.frameCount, 72);
    EXPECT_EQ(state.fifoLength, 9);
    EXPECT_EQ(updaterTestFirst(state.fifo, 0, 512), 2.0f); // after the two left-context frames

    for (const std::int64_t length : {2, 1, 0}) {
        SCOPED_TRACE(length);
        Nemotron3StreamingState copy = state;
        run = updaterTestRun(config, copy, 100);
        const auto empty = updater.update(copy, run.embeddings, length, run.predictions, run.highRes, 2, 4);
        EXPECT_EQ(empty.frameCount, 0);
        EXPECT_TRUE(empty.probabilities.empty());
        EXPECT_EQ(copy.fifoLength, 0);
        EXPECT_EQ(copy.spkcacheLength, 9);
        EXPECT_EQ(updaterTestFirst(copy.spkcache, 8, 512), 10.0f);
        EXPECT_TRUE(updaterTestZeroFrom(copy.fifo, 0));
    }
}

TEST(Nemotron3StateUpdaterTest, TheCacheCompressesToCapacityGroupedBySpeaker) {
    const Nemotron3Config &config = Nemotron3Config::fast();
    const auto silence = test_support::nemotron3TestSilenceEmbedding();
    const Nemotron3StateUpdater updater(config, silence);
    Nemotron3StreamingState state(config);
    int id = 0;
    while (!state.spkcacheCompressed) {
        const auto run = updaterTestRun(config, state, id);
        updater.update(state, run.embeddings, 13, run.predictions, run.highRes, 0, 4);
        id += 9;
        ASSERT_LT(id, 1000);
    }
    EXPECT_EQ(state.spkcacheLength, 264);
    EXPECT_EQ(state.spkcache.size(), 264u * 512u);

    const auto silenceRows = [&](const Nemotron3StreamingState &s) {
        std::vector<std::int64_t> rows;
        for (std::int64_t r = 0; r < 264; ++r)
            if (std::equal(silence.begin(), silence.end(), s.spkcache.begin() + r * 512)) {
                rows.push_back(r);
                EXPECT_TRUE(std::all_of(s.spkcachePreds.begin() + r * 8, s.spkcachePreds.begin() + r * 8 + 8,
                                        [](float v) { return v == 0.0f; }));
            }
        return rows;
    };
    // Eight groups, each of one speaker's frames in time order, each closed by one silence slot.
    const auto groupsOf = [&](const Nemotron3StreamingState &s) {
        const auto rows = silenceRows(s);
        EXPECT_EQ(rows.size(), 8u);
        std::int64_t speaker = 0;
        float lastId = -1.0f;
        for (std::int64_t r = 0; r < 264; ++r) {
            if (std::find(rows.begin(), rows.end(), r) != rows.end()) {
                ++speaker;
                lastId = -1.0f;
                continue;
            }
            const float frameId = updaterTestFirst(s.spkcache, r, 512);
            EXPECT_EQ(static_cast<std::int64_t>(frameId) % 8, speaker) << r;
            EXPECT_GT(frameId, lastId) << r;
            lastId = frameId;
        }
        EXPECT_EQ(rows.back(), 263);
    };
    groupsOf(state);

    // Later compressions score the cache by its stored probabilities: fresh ones of zero would
    // leave only the newest frames and empty slots.
    const std::int64_t before = state.spkcacheLength;
    bool compressedAgain = false;
    for (int chunk = 0; chunk < 6 && !compressedAgain; ++chunk) {
        const std::int64_t fifoBefore = state.fifoLength;
        const auto run = updaterTestRun(config, state, id, 0.0f);
        updater.update(state, run.embeddings, 13, run.predictions, run.highRes, 0, 4);
        id += 9;
        compressedAgain = state.fifoLength < fifoBefore + 9; // frames moved on into a full cache
    }
    ASSERT_TRUE(compressedAgain);
    EXPECT_EQ(state.spkcacheLength, before);
    groupsOf(state);
}

TEST(Nemotron3StateUpdaterTest, RecencyBonusOnlyWhenPositiveAndOnlyOnFiniteScores) {
    const float negInf = -std::numeric_limits<float>::infinity();
    for (const float bonus : {-1.0f, 0.0f, 0.05f}) {
        SCOPED_TRACE(bonus);
        Nemotron3Config config(9, 0, 4, 40, 2, 40, "Nemotron3Diarizer_test.mlmodelc", false);
        config.numSpeakers = 2;
        config.scoresBoostLatest = bonus;
        const Nemotron3StateUpdater updater(config, test_support::nemotron3TestSilenceEmbedding());
        std::vector<float> scores = {1.0f, negInf, 1.0f, 2.0f, negInf, 3.0f};
        updater.compression().addRecencyBonus(scores, 3);
        const float added = bonus > 0 ? bonus : 0.0f;
        EXPECT_EQ(scores, (std::vector<float>{1.0f, negInf, 1.0f, 2.0f, negInf, 3.0f + added}));
    }
}

TEST(Nemotron3StateUpdaterTest, BothScoringFormsAgreeOnProbabilitiesInRange) {
    // Nemotron's options against the first forms: the same cache for probabilities in [0, 1] and a
    // positive bonus.
    const Nemotron3Config &config = Nemotron3Config::fast();
    const auto nemotron = Nemotron3StateUpdater::compressionSettings(config);
    EXPECT_EQ(SpeakerCacheCompression(nemotron).quota().perSpeaker, 32);
    EXPECT_EQ(SpeakerCacheCompression(nemotron).quota().strong, 24);
    EXPECT_EQ(SpeakerCacheCompression(nemotron).quota().weak, 48);
    EXPECT_EQ(SpeakerCacheCompression(nemotron).quota().minPos, 16);
    auto first = nemotron;
    first.absenceTerm = SpeakerCacheCompression::AbsenceTerm::clippedProbability;
    first.recencyBonus = SpeakerCacheCompression::RecencyBonus::always;

    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const int frames = 300;
    std::vector<float> embeddings(static_cast<std::size_t>(frames * 512)),
        probabilities(static_cast<std::size_t>(frames * 8));
    for (auto &v : embeddings)
        v = uniform(random);
    for (auto &p : probabilities)
        p = uniform(random);
    const auto silence = test_support::nemotron3TestSilenceEmbedding();
    SpeakerCacheCompression::Cache a, b;
    SpeakerCacheCompression(nemotron).compress(embeddings, probabilities, frames, silence, a);
    SpeakerCacheCompression(first).compress(embeddings, probabilities, frames, silence, b);
    EXPECT_TRUE(a.embeddings == b.embeddings);
    EXPECT_TRUE(a.probabilities == b.probabilities);
}

TEST(Nemotron3StateUpdaterTest, InputsShorterThanTheirSlicesAreRefusedUntouched) {
    const Nemotron3Config &config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, test_support::nemotron3TestSilenceEmbedding());
    Nemotron3StreamingState state(config);
    auto run = updaterTestRun(config, state, 0);
    updater.update(state, run.embeddings, 13, run.predictions, run.highRes, 0, 4);
    run = updaterTestRun(config, state, 9);
    const struct {
        const char *name;
        std::size_t predictions, highRes, embeddings;
    } cases[] = {
        {"predictions", 8 * 18 - 1, run.highRes.size(), run.embeddings.size()},
        {"high-resolution", run.predictions.size(), 8 * 8 * 18 - 1, run.embeddings.size()},
        {"embeddings", run.predictions.size(), run.highRes.size(), 9 * 512 - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Nemotron3StreamingState copy = state;
        try {
            updater.update(copy, std::span(run.embeddings).first(c.embeddings), 13,
                           std::span(run.predictions).first(c.predictions),
                           std::span(run.highRes).first(c.highRes), 0, 4);
            ADD_FAILURE() << "accepted";
        } catch (const Nemotron3Error &error) {
            EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
        }
        EXPECT_EQ(copy.fifoLength, state.fifoLength);
        EXPECT_TRUE(copy.fifo == state.fifo);
    }
}

} // namespace
