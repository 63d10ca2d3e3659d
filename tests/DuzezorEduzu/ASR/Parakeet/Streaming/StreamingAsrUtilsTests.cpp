#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"

#include "StreamingModelKit.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace {

using DuzezorEduzu::StreamingAsrUtils;

TEST(StreamingAsrUtilsTest, ProcessRemainingAudioPadsTheTailToOneChunkAndEmptiesTheBuffer) {
    std::vector<float> buffer;
    int calls = 0;
    EXPECT_FALSE(
        StreamingAsrUtils::processRemainingAudio(buffer, 17920, [&](std::vector<float>) { ++calls; }));
    EXPECT_EQ(calls, 0);

    buffer.assign(100, 0.5f);
    std::vector<float> received;
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(
        buffer, 17920, [&](std::vector<float> chunk) { received = std::move(chunk); }));
    ASSERT_EQ(received.size(), 17920u);
    EXPECT_EQ(std::count(received.begin(), received.begin() + 100, 0.5f), 100);
    EXPECT_EQ(std::count(received.begin() + 100, received.end(), 0.0f), 17820);
    EXPECT_TRUE(buffer.empty());

    buffer.assign(30, 1.0f); // longer than a chunk: only the first chunk is handed over
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(
        buffer, 20, [&](std::vector<float> chunk) { received = std::move(chunk); }));
    EXPECT_EQ(received.size(), 20u);
    EXPECT_TRUE(buffer.empty());
}

TEST(StreamingAsrUtilsTest, AFailingHandlerLeavesThePaddedBuffer) {
    std::vector<float> buffer(10, 1.0f);
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(
                     buffer, 16, [](std::vector<float>) { throw std::runtime_error("model failed"); }),
                 std::runtime_error);
    ASSERT_EQ(buffer.size(), 16u);
    EXPECT_EQ(buffer[9], 1.0f);
    EXPECT_EQ(buffer[10], 0.0f);
}

// A chunk length below one sample used to hand the handler an empty chunk, report success and empty the
// buffer: the tail of the stream was lost without a word.
TEST(StreamingAsrUtilsTest, AChunkLengthBelowOneSampleIsRefusedAndTheTailKept) {
    for (const int chunkSamples : {0, -5, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(chunkSamples);
        std::vector<float> buffer(100, 0.5f);
        int calls = 0;
        try {
            StreamingAsrUtils::processRemainingAudio(buffer, chunkSamples,
                                                     [&](std::vector<float>) { ++calls; });
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find("chunkSamples is " + std::to_string(chunkSamples)),
                      std::string::npos)
                << error.what();
        }
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(buffer, std::vector<float>(100, 0.5f));
    }
}

TEST(StreamingAsrUtilsTest, ResetSharedStateEmptiesBothListsAndTheCounter) {
    std::vector<float> audio(5, 1.0f);
    std::vector<int> ids{1, 2, 3};
    int chunks = 7;
    StreamingAsrUtils::resetSharedState(audio, ids, chunks);
    EXPECT_TRUE(audio.empty());
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(chunks, 0);
}

TEST(StreamingAsrUtilsTest, AppendAudioConvertsAnyFormatToSixteenKilohertzMono) {
    const DuzezorEduzu::AudioConverter converter;
    std::vector<float> audio{9.0f};
    StreamingAsrUtils::appendAudio(streamingkit::mono16kBuffer({0.25f, -0.5f}), converter, audio);
    EXPECT_EQ(audio, (std::vector<float>{9.0f, 0.25f, -0.5f}));

    const auto stereo =
        streamingkit::stereo44kBuffers(streamingkit::toneSamples({{60, 100}}, 44100.0), 44100);
    StreamingAsrUtils::appendAudio(stereo[0], converter, audio);
    EXPECT_NEAR(static_cast<double>(audio.size()), 3.0 + 1600.0, 2.0);
}

} // namespace
