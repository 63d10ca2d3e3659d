#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDFeatureProvider.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDInput.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDState.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/StreamingChunkQueue.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

namespace {

using DuzezorEduzu::AudioMelSpectrogram;
using DuzezorEduzu::LSEENDFeatureProvider;
using DuzezorEduzu::LSEENDMetadata;
using DuzezorEduzu::StreamingChunkQueue;

LSEENDMetadata lseendProviderMetadata() {
    return LSEENDMetadata::decode(test_support::lseendTestConfigJSON(),
                                  LSEENDMetadata::KeyDecoding::convertFromSnakeCase);
}

std::vector<float> lseendProviderNoise(std::size_t count, unsigned seed) {
    std::vector<float> samples(count);
    unsigned state = seed;
    for (auto &sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return samples;
}

std::vector<float> lseendProviderCounting(std::size_t count, float from = 1.0f) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), from);
    return values;
}

// A record made by hand never passed the decoder's checks: the provider, the input and the state
// check it before they size, divide or step by it. A zero chunk size, head count or subsampling used to
// end the process with SIGFPE.
TEST(LSEENDFeatureProviderTest, HandMadeMetadataIsRefusedByNameBeforeAnythingIsBuilt) {
    constexpr int largest = std::numeric_limits<int>::max();
    struct Row {
        const char *refusal;
        std::function<void(LSEENDMetadata &)> apply;
    };
    const Row rows[] = {
        {"LSEENDMetadata: chunkSize is 0; it must be at least 1", [](LSEENDMetadata &m) { m.chunkSize = 0; }},
        {"LSEENDMetadata: nHeads is 0; it must be at least 1", [](LSEENDMetadata &m) { m.nHeads = 0; }},
        {"LSEENDMetadata: subsampling is 0; it must be at least 1",
         [](LSEENDMetadata &m) { m.subsampling = 0; }},
        {"LSEENDMetadata: hopLength is -160; it must be at least 1",
         [](LSEENDMetadata &m) { m.hopLength = -160; }},
        {"LSEENDMetadata: frameDurationSeconds is nan; it must be a finite number above 0",
         [](LSEENDMetadata &m) { m.frameDurationSeconds = std::numeric_limits<float>::quiet_NaN(); }},
        {"LSEENDMetadata: winLength is 2147483647; it must be at most 16777216",
         [](LSEENDMetadata &m) { m.winLength = largest; }},
        {"LSEENDMetadata: chunkSize x subsampling x hopLength is 2147483647 x 10 x 160; it must be a product "
         "of "
         "at most 268435456",
         [](LSEENDMetadata &m) { m.chunkSize = largest; }},
        {"LSEENDMetadata: encNLayers x nHeads x headDim x headDim is ",
         [](LSEENDMetadata &m) { m.nUnits = largest / 2; }},
    };
    for (const auto &row : rows) {
        LSEENDMetadata metadata = lseendProviderMetadata();
        row.apply(metadata);
        const std::function<void()> builds[] = {
            [&] { LSEENDFeatureProvider provider(metadata); },
            [&] { DuzezorEduzu::LSEENDInput input(metadata); },
            [&] { DuzezorEduzu::LSEENDState state(metadata); },
        };
        for (const auto &build : builds) {
            try {
                build();
                ADD_FAILURE() << row.refusal << " accepted";
            } catch (const DuzezorEduzu::LSEENDError &error) {
                EXPECT_EQ(error.errorCase(), DuzezorEduzu::LSEENDError::Case::initializationFailed);
                EXPECT_TRUE(error.message().value_or("").starts_with(row.refusal))
                    << error.message().value_or("");
            }
        }
    }
}

// A chunk of no floats never moved the read head, so a loop over the chunks never ended.
TEST(StreamingChunkQueueTest, SizesThatCannotCutChunksAreRefusedByName) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    struct Row {
        std::int64_t chunk, left, right, stride;
        const char *refusal;
    };
    const Row rows[] = {
        {0, 2, 1, 1, "StreamingChunkQueue: chunkLength is 0; it must be at least 1"},
        {4, 2, 1, 0, "StreamingChunkQueue: stride is 0; it must be at least 1"},
        {4, -1, 3, 1, "StreamingChunkQueue: leftContextLength is -1; it must be at least 0"},
        {4, 2, -3, 1,
         "StreamingChunkQueue: leftContextLength + rightContextLength is 2 + -3; it must be at least 0, and "
         "the "
         "padded chunk within the 64-bit range"},
        {largest, 2, 1, 1,
         "StreamingChunkQueue: leftContextLength + rightContextLength is 2 + 1; it must be at least 0, and "
         "the "
         "padded chunk within the 64-bit range"},
        {largest / 4, 0, 0, 16,
         "StreamingChunkQueue: (chunkLength + contexts) x stride is 2305843009213693951 x 16; it must be a "
         "product of at most 16777216"},
    };
    for (const auto &row : rows) {
        try {
            StreamingChunkQueue queue(row.chunk, row.left, row.right, row.stride);
            ADD_FAILURE() << row.refusal << " accepted";
        } catch (const DuzezorEduzu::LSEENDError &error) {
            EXPECT_EQ(error.errorCase(), DuzezorEduzu::LSEENDError::Case::initializationFailed);
            EXPECT_EQ(error.message().value_or(""), row.refusal);
        }
    }
    // The mel queue's right context is negative when the context is shorter than the subsampling.
    EXPECT_NO_THROW(StreamingChunkQueue(100, 7, -2, 16));
}

TEST(StreamingChunkQueueTest, GeometryAndChunkCuts) {
    StreamingChunkQueue queue(4, 2, 1, 1);
    EXPECT_EQ(queue.chunkFloats, 4);
    EXPECT_EQ(queue.contextFloats, 3);
    EXPECT_EQ(queue.paddedChunkFloats, 7);
    EXPECT_EQ(queue.buffer, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_GE(queue.buffer.capacity(), 14u);
    EXPECT_FALSE(queue.popNextChunk());
    EXPECT_FALSE(queue.popAllChunks());

    queue.append(lseendProviderCounting(4)); // 6 unread: one short of a chunk
    EXPECT_EQ(queue.readyChunks(), 0);
    EXPECT_FALSE(queue.hasChunk());
    queue.append(5.0f, 1);
    EXPECT_EQ(queue.readyChunks(), 1);
    const auto first = queue.popNextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::vector<float>(first->begin(), first->end()), (std::vector<float>{0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(queue.head, 4);

    // Three more whole chunks and two spare floats: all taken at once with the last one's context.
    queue.append(lseendProviderCounting(14, 6.0f));
    EXPECT_EQ(queue.unreadFloats(), 17);
    EXPECT_EQ(queue.readyChunks(), 3);
    const auto all = queue.popAllChunks();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 15u);
    EXPECT_EQ(all->front(), 3.0f);
    EXPECT_EQ(all->back(), 17.0f);
    EXPECT_EQ(queue.unreadFloats(), 5);
    // Fewer floats than context: no chunk, and the count never goes below zero.
    StreamingChunkQueue shortQueue(4, 0, 3, 1);
    shortQueue.append(1.0f, 1);
    EXPECT_EQ(shortQueue.readyChunks(), 0);

    queue.reset();
    EXPECT_EQ(queue.head, 0);
    EXPECT_EQ(queue.buffer, (std::vector<float>{0.0f, 0.0f}));
}

TEST(StreamingChunkQueueTest, CompactionOnlyWhenRoomRunsOutAndKeepsUnreadData) {
    StreamingChunkQueue queue(4, 2, 1, 1); // room for 14 floats
    float next = 1.0f;
    std::vector<float> expectedUnread = {0.0f, 0.0f};
    for (int round = 0; round < 20; ++round) {
        const auto values = lseendProviderCounting(4, next);
        next += 4.0f;
        const auto headBefore = queue.head;
        const bool fits = queue.buffer.capacity() >= queue.buffer.size() + 4;
        queue.append(values);
        EXPECT_EQ(queue.head, fits ? headBefore : 0) << round;
        expectedUnread.insert(expectedUnread.end(), values.begin(), values.end());
        if (const auto chunk = queue.popNextChunk()) {
            EXPECT_EQ(std::vector<float>(chunk->begin(), chunk->end()),
                      std::vector<float>(expectedUnread.begin(), expectedUnread.begin() + 7))
                << round;
            expectedUnread.erase(expectedUnread.begin(), expectedUnread.begin() + 4);
        }
        EXPECT_EQ(std::vector<float>(queue.buffer.begin() + queue.head, queue.buffer.end()), expectedUnread)
            << round;
    }
}

TEST(LSEENDFeatureProviderTest, FirstChunkArrivesAt16096SamplesWithHundredFrames) {
    LSEENDFeatureProvider provider(lseendProviderMetadata());
    EXPECT_EQ(provider.decoderMask(), (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(provider.flushSampleCount(), 160 * (7 + 2 * 10) + 256);
    const auto audioQueue = provider.audioQueue();
    EXPECT_EQ(audioQueue.chunkFloats, 16000);
    EXPECT_EQ(audioQueue.contextFloats, 352);
    EXPECT_EQ(audioQueue.buffer.size(), 256u);
    const auto emptyMel = provider.melQueue();
    EXPECT_EQ(emptyMel.paddedChunkFloats, 105 * 16);
    EXPECT_EQ(emptyMel.unreadFloats(), 7 * 16);

    const auto audio = lseendProviderNoise(16096, 7);
    provider.enqueueAudio(std::span(audio).first(16095), std::nullopt, true);
    EXPECT_EQ(provider.melQueue().unreadFloats(), 7 * 16);
    provider.enqueueAudio(std::span(audio).last(1), std::nullopt, true);
    const auto mel = provider.melQueue();
    EXPECT_EQ(mel.unreadFloats(), (7 + 100) * 16);
    EXPECT_EQ(provider.readyChunks(), 1);

    // The same frames by hand: pre-padded mel over the left context and the chunk, base-10 logs,
    // then the running mean that includes each frame.
    AudioMelSpectrogram reference(16000, 16, 512, 160, 400, 0.0f, 1, 1e-10f,
                                  AudioMelSpectrogram::LogFloorMode::clamped, true);
    std::vector<float> padded(256, 0.0f);
    padded.insert(padded.end(), audio.begin(), audio.end());
    auto expected = reference.computeFlatTransposed(padded, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                    std::nullopt);
    ASSERT_EQ(expected.melLength, 100);
    std::vector<float> mean(16, 0.0f);
    for (int frame = 0; frame < 100; ++frame)
        for (int band = 0; band < 16; ++band) {
            float &value = expected.mel[static_cast<std::size_t>(frame * 16 + band)];
            value *= 0.43429446f;
            mean[static_cast<std::size_t>(band)] +=
                (value - mean[static_cast<std::size_t>(band)]) / static_cast<float>(frame + 1);
            value -= mean[static_cast<std::size_t>(band)];
        }
    EXPECT_EQ(std::vector<float>(mel.buffer.begin() + mel.head + 7 * 16, mel.buffer.end()), expected.mel);
    EXPECT_EQ(provider.cmnMean(), mean);
}

TEST(LSEENDFeatureProviderTest, SilenceNormalisesToZeros) {
    LSEENDFeatureProvider provider(lseendProviderMetadata());
    provider.enqueueAudio(std::vector<float>(3 * 16000 + 96, 0.0f), std::nullopt, true);
    const auto mel = provider.melQueue();
    ASSERT_EQ(mel.unreadFloats(), (7 + 300) * 16);
    for (std::size_t i = 0; i < mel.buffer.size(); ++i)
        ASSERT_EQ(mel.buffer[i], 0.0f) << i;
    EXPECT_NEAR(provider.cmnMean()[0], -10.0f, 1e-5f);
}

TEST(LSEENDFeatureProviderTest, EmptyAudioWithARateAddsNothingAndNeverResamples) {
    LSEENDFeatureProvider provider(lseendProviderMetadata());
    const auto before = provider.audioQueue();
    // Rate 0 cannot be resampled from: it is never tried for an empty array.
    EXPECT_NO_THROW(provider.enqueueAudio(std::vector<float>{}, 0.0, true));
    EXPECT_NO_THROW(provider.enqueueAudio(std::vector<float>{}, 44100.0, false));
    EXPECT_EQ(provider.audioQueue(), before);
    // A refused rate leaves the queue as it was.
    EXPECT_ANY_THROW(provider.enqueueAudio(std::vector<float>(100, 0.1f), -5.0, true));
    EXPECT_EQ(provider.audioQueue(), before);
    // Other rates are converted to the model's; the resampler's tail comes with the end of the stream.
    provider.enqueueAudio(std::vector<float>(32000, 0.1f), 32000.0, false);
    provider.finishSourceStream();
    EXPECT_NEAR(static_cast<double>(provider.audioQueue().unreadFloats()), 256.0 + 16000.0, 2.0);
}

TEST(LSEENDFeatureProviderTest, DrainLeavesWholeChunksPlusContext) {
    for (const std::size_t samples :
         {std::size_t{0}, std::size_t{1}, std::size_t{15999}, std::size_t{16096}, std::size_t{40000}}) {
        LSEENDFeatureProvider provider(lseendProviderMetadata());
        provider.enqueueAudio(std::vector<float>(samples, 0.05f), std::nullopt, false);
        provider.drainRightContextWithSilence(false);
        const auto queue = provider.audioQueue();
        const auto unread = queue.unreadFloats();
        EXPECT_GE(unread, static_cast<std::int64_t>(256 + samples) + provider.flushSampleCount()) << samples;
        EXPECT_EQ((unread - queue.contextFloats) % queue.chunkFloats, 0) << samples;
        EXPECT_LT(unread - queue.contextFloats -
                      (static_cast<std::int64_t>(256 + samples) + provider.flushSampleCount()),
                  queue.chunkFloats)
            << samples;
        // With flush the audio becomes mel frames at once.
        provider.drainRightContextWithSilence(true);
        EXPECT_EQ(provider.audioQueue().readyChunks(), 0) << samples;
        EXPECT_GE(provider.readyChunks(), 1) << samples;
    }
}

TEST(LSEENDFeatureProviderTest, WarmupIsConvDelayForTheFirstChunkOfEachStream) {
    LSEENDFeatureProvider provider(lseendProviderMetadata());
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
    provider.enqueueAudio(lseendProviderNoise(16096 + 16000 + 3 * 160, 3), std::nullopt, true);
    const auto first = provider.emitNextChunk();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->warmupFrames(), 2);
    EXPECT_EQ(first->decoderMask()->toFloatVector(), (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    const auto second = provider.emitNextChunk();
    ASSERT_EQ(second, first); // the same input object every time
    EXPECT_EQ(second->warmupFrames(), 0);
    EXPECT_EQ(second->decoderMask()->toFloatVector(), std::vector<float>(10, 1.0f));
    EXPECT_EQ(provider.emitNextChunk(), nullptr);

    provider.reset();
    EXPECT_EQ(provider.audioQueue().buffer.size(), 256u);
    EXPECT_EQ(provider.cmnMean(), std::vector<float>(16, 0.0f));
    provider.enqueueAudio(lseendProviderNoise(16096, 4), std::nullopt, false);
    const auto again = provider.emitNextChunk();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->warmupFrames(), 2);
}

TEST(LSEENDFeatureProviderTest, SnapshotAndRollbackWithAndWithoutTheState) {
    LSEENDFeatureProvider provider(lseendProviderMetadata());
    provider.enqueueAudio(lseendProviderNoise(20000, 5), std::nullopt, true);
    ASSERT_NE(provider.emitNextChunk(), nullptr);
    const auto input = provider.input();
    input->state().encRetScale->setValue(0, 1.0);
    const auto snapshot = provider.takeSnapshot();
    const auto melAt = provider.melQueue();
    const auto audioAt = provider.audioQueue();
    const auto meanAt = provider.cmnMean();
    EXPECT_NE(snapshot.state.encRetScale.get(), input->state().encRetScale.get());
    EXPECT_EQ(snapshot.state.encRetScale->value(0), 1.0);

    const auto advance = [&] {
        provider.enqueueAudio(lseendProviderNoise(33000, 6), std::nullopt, true);
        ASSERT_NE(provider.emitNextChunk(), nullptr);
        input->state().encRetScale->setValue(0, 5.0);
        ASSERT_NE(provider.cmnMean(), meanAt);
    };

    advance();
    provider.rollback(snapshot, true);
    EXPECT_EQ(provider.melQueue(), melAt);
    EXPECT_EQ(provider.audioQueue(), audioAt);
    EXPECT_EQ(provider.cmnMean(), meanAt);
    EXPECT_EQ(input->state().encRetScale->value(0), 5.0); // the state reached stays

    advance();
    provider.rollback(snapshot, false);
    EXPECT_EQ(provider.melQueue(), melAt);
    EXPECT_EQ(input->state().encRetScale->value(0), 1.0);
    // The model's outputs land in the input's own new arrays, never in the snapshot's: what the next
    // chunks write leaves the snapshot as it was, so it can be restored again.
    EXPECT_NE(input->state().encRetScale.get(), snapshot.state.encRetScale.get());
    EXPECT_EQ(input->predictionOptions().outputBackings.at("enc_scale_new").get(),
              input->state().encRetScale.get());
    EXPECT_EQ(input->predictionOptions().outputBackings.at("dec_kv_new").get(),
              input->state().decRetKv.get());
    input->state().encRetScale->setValue(0, 7.0);
    EXPECT_EQ(snapshot.state.encRetScale->value(0), 1.0);
    provider.rollback(snapshot, false);
    EXPECT_EQ(input->state().encRetScale->value(0), 1.0);
    // The next chunk follows on from the snapshot: no warm-up, the mask already advanced.
    provider.enqueueAudio(lseendProviderNoise(16000, 8), std::nullopt, true);
    const auto next = provider.emitNextChunk();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->warmupFrames(), 0);

    // A provider made from the snapshot starts where it was taken.
    LSEENDFeatureProvider restored(lseendProviderMetadata(), snapshot);
    EXPECT_EQ(restored.melQueue(), melAt);
    EXPECT_EQ(restored.cmnMean(), meanAt);
    EXPECT_EQ(restored.input()->state().encRetScale->value(0), 1.0);
    restored.input()->state().encRetScale->setValue(0, 9.0);
    EXPECT_EQ(snapshot.state.encRetScale->value(0), 1.0);
    EXPECT_EQ(input->state().encRetScale->value(0), 1.0);
}

TEST(LSEENDFeatureProviderTest, FileAudioIsConvertedAndTurnedIntoFeatures) {
    test_support::TempFolder folder("lseend-provider-file");
    const auto path = folder.path() / "tone.wav";
    testsupport::writeBytes(path, testsupport::wavBytes16({lseendProviderNoise(16000, 9)}, 8000));
    LSEENDFeatureProvider provider(lseendProviderMetadata());
    const auto added = provider.enqueueAudioFile(path);
    EXPECT_NEAR(static_cast<double>(added), 32000.0, 2.0);
    EXPECT_EQ(provider.readyChunks(), 1);
    EXPECT_ANY_THROW(provider.enqueueAudioFile(folder.path() / "missing.wav"));
}

} // namespace
