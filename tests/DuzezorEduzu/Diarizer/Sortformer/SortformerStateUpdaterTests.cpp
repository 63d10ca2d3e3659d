#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStateUpdater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"

namespace {

using DuzezorEduzu::SortformerConfig;
using DuzezorEduzu::SortformerError;
using DuzezorEduzu::SortformerStateUpdater;
using DuzezorEduzu::SortformerStreamingState;
using DuzezorEduzu::SpeakerCacheCompression;

constexpr int kUpdaterSpeakers = SortformerConfig::numSpeakers;
constexpr int kUpdaterDims = SortformerConfig::preEncoderDims;
const float kUpdaterNegInf = -std::numeric_limits<float>::infinity();

// A chunk window of `frames` embeddings whose first value numbers the frame, and probabilities for
// the cache, FIFO and window frames.
struct UpdaterChunk {
    std::vector<float> embeddings;
    std::vector<float> preds;
};

UpdaterChunk updaterChunk(const SortformerStreamingState &state, int frames, float firstId,
                          std::mt19937 &random) {
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    UpdaterChunk chunk;
    chunk.embeddings.resize(static_cast<std::size_t>(frames * kUpdaterDims));
    for (int f = 0; f < frames; ++f) {
        chunk.embeddings[static_cast<std::size_t>(f * kUpdaterDims)] = firstId + static_cast<float>(f);
        for (int j = 1; j < kUpdaterDims; ++j)
            chunk.embeddings[static_cast<std::size_t>(f * kUpdaterDims + j)] = uniform(random);
    }
    chunk.preds.resize(
        static_cast<std::size_t>((state.spkcacheLength + state.fifoLength + frames) * kUpdaterSpeakers));
    for (auto &p : chunk.preds)
        p = uniform(random) < 0.5f ? uniform(random) * 0.04f : uniform(random); // some frames are silent
    return chunk;
}

TEST(SortformerStateUpdaterTest, FirstChunkFifoOverflowAndCompression) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::mt19937 random(3);

    auto chunk = updaterChunk(state, 13, 0, random);
    const auto first = updater.streamingUpdate(state, chunk.embeddings, chunk.preds, 0, 7);
    EXPECT_EQ(first.confirmed.size(), 6u * 4);
    EXPECT_EQ(first.tentative.size(), 7u * 4);
    EXPECT_EQ(first.numSpeakers, 4);
    EXPECT_EQ(std::vector<float>(chunk.preds.begin(), chunk.preds.begin() + 24), first.confirmed);
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(state.fifo.size(), 6u * kUpdaterDims);
    EXPECT_EQ(state.spkcacheLength, 0);

    // Later chunks carry one left-context frame: 14 frames, 6 of them core.
    float id = 6;
    int updates = 1;
    const float *fifoStorage = state.fifo.data();
    while (state.spkcacheLength == 0) {
        chunk = updaterChunk(state, 14, id - 1, random);
        const int fifoBefore = state.fifoLength;
        updater.streamingUpdate(state, chunk.embeddings, chunk.preds, 1, 7);
        id += 6;
        ++updates;
        if (state.spkcacheLength > 0) {
            EXPECT_EQ(fifoBefore + 6, 42); // the first overflow
            EXPECT_EQ(state.spkcacheLength, 31);
            EXPECT_EQ(state.fifoLength, 11);
            EXPECT_EQ(state.fifo[0], 31.0f); // frames 0..30 moved on
            EXPECT_FALSE(state.spkcachePreds);
        }
    }
    EXPECT_EQ(updates, 7);
    EXPECT_EQ(state.fifo.data(), fifoStorage); // the reserved FIFO never moved

    while (!state.spkcachePreds) {
        chunk = updaterChunk(state, 14, id - 1, random);
        updater.streamingUpdate(state, chunk.embeddings, chunk.preds, 1, 7);
        id += 6;
        EXPECT_LE(state.spkcacheLength, 188);
        EXPECT_LE(state.fifoLength, 40);
    }
    EXPECT_EQ(state.spkcacheLength, 188);
    EXPECT_EQ(state.spkcache.size(), 188u * kUpdaterDims);
    EXPECT_EQ(state.spkcachePreds->size(), 188u * 4);
    EXPECT_GT(state.silenceFrameCount, 0);
    // Each speaker group ends with three silence slots: the silence mean and zero probabilities.
    int silenceSlots = 0;
    for (int j = 0; j < 188; ++j) {
        const auto first = state.spkcache.begin() + j * kUpdaterDims;
        const bool silence = std::equal(first, first + kUpdaterDims, state.meanSilenceEmbedding.begin());
        if (silence) {
            ++silenceSlots;
            for (int s = 0; s < 4; ++s)
                EXPECT_EQ((*state.spkcachePreds)[static_cast<std::size_t>(j * 4 + s)], 0.0f);
        }
    }
    EXPECT_GE(silenceSlots, 12);
}

// The cache of `frames` frames: frame t's first embedding value is t, the rest a marker.
SortformerStreamingState updaterCacheFixture(const SortformerConfig &config,
                                             const std::vector<float> &preds) {
    SortformerStreamingState state(config);
    const int frames = static_cast<int>(preds.size()) / kUpdaterSpeakers;
    state.spkcache.assign(static_cast<std::size_t>(frames * kUpdaterDims), 0.5f);
    for (int t = 0; t < frames; ++t)
        state.spkcache[static_cast<std::size_t>(t * kUpdaterDims)] = static_cast<float>(t);
    state.spkcacheLength = frames;
    state.spkcachePreds = preds;
    state.meanSilenceEmbedding.assign(kUpdaterDims, -7.0f);
    return state;
}

// What each cache slot holds: the frame number, or -1 for the silence embedding.
std::vector<int> updaterSlotFrames(const SortformerStreamingState &state) {
    std::vector<int> frames;
    for (int j = 0; j < state.spkcacheLength; ++j) {
        const float v = state.spkcache[static_cast<std::size_t>(j * kUpdaterDims)];
        frames.push_back(v == -7.0f ? -1 : static_cast<int>(v));
    }
    return frames;
}

TEST(SortformerStateUpdaterTest, OneFramePerSpeakerShowsTheSpeakerMajorOrder) {
    const SortformerConfig &d = SortformerConfig::defaultConfig();
    // 16 slots: 16 / 4 - 3 = 1 frame per speaker, then its 3 silence slots.
    const SortformerConfig config(std::nullopt, d.precision, 6, 1, 7, 40, 16, 31, d.silenceThreshold, 3,
                                  d.predScoreThreshold, d.scoresBoostLatest, d.strongBoostRate,
                                  d.weakBoostRate, d.minPosScoresRate, false);
    ASSERT_EQ(config.spkcacheLen, 16);
    std::vector<float> preds(18 * 4, 0.05f);
    const auto set = [&](int frame, int speaker, float p) {
        preds[static_cast<std::size_t>(frame * 4 + speaker)] = p;
    };
    set(15, 0, 0.9f); // speaker 0 is heard last, speaker 3 first
    set(16, 0, 0.6f);
    set(17, 0, 0.6f);
    set(9, 1, 0.9f);
    set(5, 2, 0.9f);
    set(2, 3, 0.9f);
    SortformerStreamingState state = updaterCacheFixture(config, preds);
    SortformerStateUpdater(config).compressSpkcache(state);

    EXPECT_EQ(updaterSlotFrames(state),
              (std::vector<int>{15, -1, -1, -1, 9, -1, -1, -1, 5, -1, -1, -1, 2, -1, -1, -1}));
    const std::vector<float> slot0(state.spkcachePreds->begin(), state.spkcachePreds->begin() + 4);
    EXPECT_EQ(slot0, (std::vector<float>{0.9f, 0.05f, 0.05f, 0.05f}));
    EXPECT_EQ((*state.spkcachePreds)[4], 0.0f);
}

TEST(SortformerStateUpdaterTest, QuietSpeakersKeepOnlyTheirSilenceSlots) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    // 219 frames; speakers 0..2 take turns on even frames, odd frames are silent, speaker 3 never speaks.
    const int frames = 219;
    std::vector<float> preds(static_cast<std::size_t>(frames * 4), 0.1f);
    for (int t = 0; t < frames; t += 2)
        preds[static_cast<std::size_t>(t * 4 + (t / 2) % 3)] = 0.8f;
    SortformerStreamingState state = updaterCacheFixture(config, preds);
    SortformerStateUpdater(config).compressSpkcache(state);

    const auto slots = updaterSlotFrames(state);
    ASSERT_EQ(slots.size(), 188u);
    // Group by speaker: each speaker's frames in time order, then 3 silence slots; the unused slots
    // (110 active frames for 176 places) trail as silence.
    std::size_t at = 0;
    for (int speaker = 0; speaker < 4; ++speaker) {
        int previous = -1;
        while (at < slots.size() && slots[at] >= 0) {
            EXPECT_EQ((slots[at] / 2) % 3, speaker) << "slot " << at;
            EXPECT_GT(slots[at], previous);
            previous = slots[at];
            ++at;
        }
        for (int s = 0; s < 3; ++s, ++at) {
            ASSERT_LT(at, slots.size());
            EXPECT_EQ(slots[at], -1) << "speaker " << speaker;
        }
        if (speaker == 3) {
            EXPECT_EQ(previous, -1); // speaker 3 kept nothing but its silence slots
        }
    }
    EXPECT_EQ(at, 4u * 3 + 110); // 110 active frames kept
    for (; at < slots.size(); ++at) {
        EXPECT_EQ(slots[at], -1);
        for (int s = 0; s < 4; ++s)
            EXPECT_EQ((*state.spkcachePreds)[at * 4 + static_cast<std::size_t>(s)], 0.0f);
    }
}

TEST(SortformerStateUpdaterTest, RefusedUpdatesLeaveTheStateUnchanged) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    std::mt19937 random(5);
    SortformerStreamingState empty(config);
    SortformerStreamingState withFifo(config);
    auto warm = updaterChunk(withFifo, 13, 0, random);
    updater.streamingUpdate(withFifo, warm.embeddings, warm.preds, 0, 7); // FIFO of 6 frames

    const struct {
        const char *name;
        const SortformerStreamingState &state;
        int frames, left, right;
        std::ptrdiff_t predsDelta; // added to the count the update needs
        SortformerError::Case errorCase;
        const char *text;
    } cases[] = {
        {"one short of the tentative frames", empty, 13, 0, 7, -1,
         SortformerError::Case::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: "
         "52 > 51"},
        {"short of the core frames", empty, 13, 0, 7, -29, SortformerError::Case::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for chunk in streaming update: 24 > 23"},
        {"short of the FIFO frames", withFifo, 13, 0, 7, -56, SortformerError::Case::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for FIFO in streaming update: 24 > 20"},
        {"FIFO fine, chunk short: nothing replaced", withFifo, 13, 0, 7, -5,
         SortformerError::Case::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: "
         "76 > 71"},
        {"a window shorter than its contexts", withFifo, 5, 1, 7, 0,
         SortformerError::Case::insufficientChunkLength,
         "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 2560"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SortformerStreamingState state = c.state;
        auto chunk = updaterChunk(state, c.frames, 100, random);
        const auto needed = static_cast<std::ptrdiff_t>(chunk.preds.size());
        chunk.preds.resize(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, needed + c.predsDelta)),
                           0.9f);
        try {
            updater.streamingUpdate(state, chunk.embeddings, chunk.preds, c.left, c.right);
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError &e) {
            EXPECT_EQ(e.errorCase(), c.errorCase);
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(state.fifo, c.state.fifo);
        EXPECT_EQ(state.fifoLength, c.state.fifoLength);
        EXPECT_EQ(state.fifoPreds, c.state.fifoPreds);
        EXPECT_EQ(state.spkcache, c.state.spkcache);
        EXPECT_EQ(state.spkcacheLength, c.state.spkcacheLength);
        EXPECT_EQ(state.meanSilenceEmbedding, c.state.meanSilenceEmbedding);
        EXPECT_EQ(state.silenceFrameCount, c.state.silenceFrameCount);
    }
    SortformerStreamingState state(config);
    auto chunk = updaterChunk(state, 13, 0, random);
    EXPECT_THROW(updater.streamingUpdate(state, chunk.embeddings, chunk.preds, -1, 7), std::invalid_argument);
}

// The state is a public record: lengths that disagree with its arrays would have the update copy past
// their ends, and a state emptied by cleanup() has no silence mean left to fill the cache with.
TEST(SortformerStateUpdaterTest, AStateWhoseLengthsDisagreeWithItsArraysIsRefused) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    std::mt19937 random(9);
    SortformerStreamingState warm(config);
    for (int k = 0; k < 7; ++k) { // to the first FIFO overflow: cache and FIFO both hold frames
        auto chunk = updaterChunk(warm, 14, static_cast<float>(k * 6), random);
        updater.streamingUpdate(warm, chunk.embeddings, chunk.preds, 1, 7);
    }
    ASSERT_GT(warm.spkcacheLength, 0);
    ASSERT_GT(warm.fifoLength, 0);
    const struct {
        const char *name;
        void (*spoil)(SortformerStreamingState &);
        const char *text;
    } cases[] = {
        {"FIFO length past its frames", [](auto &s) { s.fifoLength += 40; },
         "Invalid state: fifo holds 5632 values, fifoLength 51 frames need 26112"},
        {"FIFO frames past its length", [](auto &s) { s.fifo.resize(s.fifo.size() + 512); },
         "Invalid state: fifo holds 6144 values, fifoLength 11 frames need 5632"},
        {"negative FIFO length", [](auto &s) { s.fifoLength = -1; },
         "Invalid state: fifoLength is -1; it must not be negative"},
        {"cache length past its frames", [](auto &s) { s.spkcacheLength = 100; },
         "Invalid state: spkcache holds 15872 values, spkcacheLength 100 frames need 51200"},
        {"negative cache length", [](auto &s) { s.spkcacheLength = -3; },
         "Invalid state: spkcacheLength is -3; it must not be negative"},
        {"cache probabilities of another length", [](auto &s) { s.spkcachePreds = std::vector<float>(7); },
         "Invalid state: spkcachePreds holds 7 values, spkcacheLength 31 frames need 124"},
        {"FIFO probabilities of another length", [](auto &s) { s.fifoPreds->pop_back(); },
         "Invalid state: fifoPreds holds 43 values, fifoLength 11 frames need 44"},
        {"cleaned up", [](auto &s) { s.cleanup(); },
         "Invalid state: meanSilenceEmbedding holds 0 values, it needs 512"},
        {"negative silence count", [](auto &s) { s.silenceFrameCount = -1; },
         "Invalid state: silenceFrameCount is -1; it must not be negative"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SortformerStreamingState state = warm;
        c.spoil(state);
        const SortformerStreamingState spoilt = state;
        auto chunk = updaterChunk(warm, 14, 1000, random);
        try {
            updater.streamingUpdate(state, chunk.embeddings, chunk.preds, 1, 7);
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError &e) {
            EXPECT_EQ(e.errorCase(), SortformerError::Case::invalidState);
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(state.fifo, spoilt.fifo);
        EXPECT_EQ(state.fifoLength, spoilt.fifoLength);
        EXPECT_EQ(state.fifoPreds, spoilt.fifoPreds);
        EXPECT_EQ(state.spkcache, spoilt.spkcache);
        EXPECT_EQ(state.spkcacheLength, spoilt.spkcacheLength);
        EXPECT_EQ(state.spkcachePreds, spoilt.spkcachePreds);
    }
}

TEST(SortformerStateUpdaterTest, SilenceIsAStrictlySmallerSum) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::vector<float> embeddings(3 * kUpdaterDims);
    std::fill(embeddings.begin(), embeddings.begin() + kUpdaterDims, 1.0f);
    std::fill(embeddings.begin() + kUpdaterDims, embeddings.begin() + 2 * kUpdaterDims, 2.0f);
    std::fill(embeddings.begin() + 2 * kUpdaterDims, embeddings.end(), 4.0f);
    // Sums 0.2 (exactly the threshold: not silent), 0.15 and 0.
    const std::vector<float> preds = {0.2f, 0, 0, 0, 0.1f, 0.05f, 0, 0, 0, 0, 0, 0};
    updater.updateSilenceProfile(state, embeddings, preds, 3);
    EXPECT_EQ(state.silenceFrameCount, 2);
    EXPECT_EQ(state.meanSilenceEmbedding[0], 3.0f);
    EXPECT_EQ(state.meanSilenceEmbedding[511], 3.0f);
    updater.updateSilenceProfile(state, embeddings, preds, 0);
    EXPECT_EQ(state.silenceFrameCount, 2);
}

SpeakerCacheCompression updaterCompression(int silenceFrames) {
    SpeakerCacheCompression::Settings settings =
        SpeakerCacheCompression::sortformerSettings(SortformerConfig::defaultConfig());
    settings.silenceFramesPerSpeaker = silenceFrames;
    return SpeakerCacheCompression(settings);
}

TEST(SortformerStateUpdaterTest, EqualScoresGoToTheEarlierFrame) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    // Frame-major, 3 frames x 4 speakers; speaker 1 has three equal scores.
    const std::vector<float> scores = {0, 2, kUpdaterNegInf, 0, 0, 2, 0, 0, 0, 2, 0, 5};
    std::vector<float> boosted = scores;
    updater.boostTopKScores(boosted, 3, 1, 10.0f);
    EXPECT_EQ(boosted[1], 12.0f);
    EXPECT_EQ(boosted[5], 2.0f);
    EXPECT_EQ(boosted[2], kUpdaterNegInf); // never chosen
    EXPECT_EQ(boosted[6], 10.0f);          // speaker 2's first finite score
    // Selection: the three 2s of speaker 1 compete for the last place; frame 0 (flat index 3) wins
    // next to speaker 3's 5 (flat index 11).
    const auto top = updaterCompression(0).topKIndices(scores, 3, 2);
    EXPECT_EQ(top.indices, (std::vector<int>{0, 2}));
    EXPECT_EQ(top.disabled, (std::vector<bool>{false, false}));
    // With the default three silence slots every frame of three is one.
    const auto silenced = updater.getTopKIndices(scores, 3, 2);
    EXPECT_EQ(silenced.disabled, (std::vector<bool>{true, true}));
}

// The same selections by full sorts.
std::vector<float> updaterReferenceBoost(std::vector<float> scores, int frames, int k, float boost) {
    for (int s = 0; s < kUpdaterSpeakers; ++s) {
        std::vector<std::pair<float, int>> eligible;
        for (int t = 0; t < frames; ++t)
            if (scores[static_cast<std::size_t>(t * kUpdaterSpeakers + s)] != kUpdaterNegInf)
                eligible.emplace_back(scores[static_cast<std::size_t>(t * kUpdaterSpeakers + s)], t);
        std::sort(eligible.begin(), eligible.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        for (std::size_t i = 0; i < eligible.size() && i < static_cast<std::size_t>(k); ++i)
            scores[static_cast<std::size_t>(eligible[i].second * kUpdaterSpeakers + s)] += boost;
    }
    return scores;
}

SpeakerCacheCompression::TopK updaterReferenceTopK(const std::vector<float> &scores, int frames, int k,
                                                   int silence) {
    std::vector<std::pair<float, int>> all;
    for (int s = 0; s < kUpdaterSpeakers; ++s)
        for (int t = 0; t < frames; ++t)
            all.emplace_back(scores[static_cast<std::size_t>(t * kUpdaterSpeakers + s)], s * frames + t);
    std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    SpeakerCacheCompression::TopK top;
    top.indices.assign(static_cast<std::size_t>(k), SortformerConfig::maxIndex);
    for (std::size_t i = 0; i < all.size() && i < static_cast<std::size_t>(k); ++i)
        top.indices[i] = all[i].first == kUpdaterNegInf ? SortformerConfig::maxIndex : all[i].second;
    std::sort(top.indices.begin(), top.indices.end());
    for (auto &index : top.indices) {
        bool disabled = index == SortformerConfig::maxIndex;
        if (!disabled) {
            index %= frames;
            disabled = index >= frames - silence;
        }
        top.disabled.push_back(disabled);
        if (disabled)
            index = 0;
    }
    return top;
}

TEST(SortformerStateUpdaterTest, SelectionsMatchFullSorts) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const int frames = 1 + static_cast<int>(random() % 60);
        std::vector<float> scores(static_cast<std::size_t>(frames * kUpdaterSpeakers));
        for (auto &v : scores) {
            const auto kind = random() % 6;
            v = kind == 0 ? kUpdaterNegInf : static_cast<float>(static_cast<int>(random() % 7) - 3) * 0.5f;
        }
        const int k = static_cast<int>(random() % static_cast<unsigned>(frames * 5 + 2));
        std::vector<float> boosted = scores;
        updater.boostTopKScores(boosted, frames, k, 0.75f);
        EXPECT_EQ(boosted, updaterReferenceBoost(scores, frames, k, 0.75f));

        const int silence = static_cast<int>(random() % 4);
        const auto got = updaterCompression(silence).topKIndices(scores, frames, k);
        const auto want = updaterReferenceTopK(scores, frames, k, silence);
        EXPECT_EQ(got.indices, want.indices);
        EXPECT_EQ(got.disabled, want.disabled);
    }
    EXPECT_TRUE(updater.getTopKIndices(std::vector<float>(8, 1.0f), 2, 0).indices.empty());
}

TEST(SortformerStateUpdaterTest, ScoresAndSigmoid) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    const std::vector<float> preds = {0.9f, 0.1f, 0.0f, 1.0f};
    const auto scores = updater.getLogPredScores(preds, 1);
    // log(max(p, .25)) + ln 2 + the other speakers' log(1 - min(p, .75)).
    const double absent[] = {std::log(0.25), std::log(0.9), std::log(1.0), std::log(0.25)};
    const double present[] = {std::log(0.9), std::log(0.25), std::log(0.25), std::log(1.0)};
    for (int s = 0; s < 4; ++s) {
        double others = 0;
        for (int o = 0; o < 4; ++o)
            if (o != s)
                others += absent[o];
        EXPECT_NEAR(scores[static_cast<std::size_t>(s)], present[s] + std::log(2.0) + others, 1e-5) << s;
    }
    // Speaker 0 has one positive frame, so its non-positive one drops; speaker 1 has none, so its
    // non-positive frame stays; probabilities at or below 0.5 always drop.
    std::vector<float> disabled = {1.0f, -0.5f, 2.0f, 0.3f, -0.2f, 1.0f, 1.0f, 1.0f};
    const std::vector<float> twoFrames = {0.9f, 0.9f, 0.4f, 0.6f, 0.9f, 0.5f, 0.9f, 0.6f};
    updater.disableLowScores(twoFrames, disabled, 2, 1);
    EXPECT_EQ(disabled, (std::vector<float>{1.0f, -0.5f, kUpdaterNegInf, 0.3f, kUpdaterNegInf, kUpdaterNegInf,
                                            1.0f, 1.0f}));
    const auto sig = SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f, 100.0f, -100.0f});
    EXPECT_EQ(sig[0], 0.5f);
    EXPECT_EQ(sig[1], 1.0f);
    EXPECT_NEAR(sig[2], 0.0f, 1e-30);
}

} // namespace
