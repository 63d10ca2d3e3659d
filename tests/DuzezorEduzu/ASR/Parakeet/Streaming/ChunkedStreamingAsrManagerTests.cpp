#include "DuzezorEduzu/ASR/Parakeet/Streaming/ChunkedStreamingAsrManager.h"

#include "StreamingModelKit.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using DuzezorEduzu::ChunkedStreamingAsrManager;

// Keeps the samples each chunk consumed, in order.
class ChunkRecorder : public ChunkedStreamingAsrManager {
public:
    static constexpr std::size_t chunkLength = 1280;

    ChunkRecorder() : ChunkedStreamingAsrManager(std::nullopt) {}

    std::string displayName() const override { return "recorder"; }
    std::string finish() override {
        std::lock_guard operation(operationMutex_);
        decodeToEnd(markModelSet(), chunkLength, chunkLength, std::bind_front(&ChunkRecorder::record, this));
        return "";
    }

    std::vector<float> takeDecoded() {
        std::lock_guard lock(stateMutex_);
        return std::exchange(decoded_, {});
    }

private:
    void loadModelsFrom(const std::filesystem::path &) override {}
    void loadModelsFromHub(const std::optional<std::filesystem::path> &,
                           DuzezorEduzu::DownloadProgressHandler, const DuzezorEduzu::ModelHub::CallOptions &,
                           HubLoad &) override {}
    void resetStream() override {}
    void releaseModels() override {}
    void runChunkLoop() override {
        decodeWholeChunks(markModelSet(), chunkLength, chunkLength,
                          std::bind_front(&ChunkRecorder::record, this));
    }
    void record(const std::vector<float> &chunk, std::size_t consumed) {
        std::lock_guard lock(stateMutex_);
        decoded_.insert(decoded_.end(), chunk.begin(),
                        chunk.begin() + static_cast<std::ptrdiff_t>(std::min(consumed, chunk.size())));
        dropConsumedLocked(consumed);
    }

    std::vector<float> decoded_;
};

TEST(ChunkedStreamingAsrManagerTest, StereoBuffersOfTwentyMillisecondsGiveTheWholeStreamsConversion) {
    const auto samples = streamingkit::toneSamples({{0, 50}, {60, 700}, {90, 333}, {0, 20}}, 44100.0);
    const DuzezorEduzu::AudioConverter converter;
    const std::vector<float> whole =
        converter.resampleBuffer(streamingkit::stereo44kBuffers(samples, samples.size())[0]);
    const auto buffers = streamingkit::stereo44kBuffers(samples, 882);

    ChunkRecorder recorder;
    // A second stream after finish starts its own resampler and matches again.
    for (int stream = 0; stream < 2; ++stream) {
        for (const auto &buffer : buffers)
            recorder.process(buffer);
        recorder.finish();
        // The last chunk, padded with zeros, consumed only the samples it held.
        const std::vector<float> decoded = recorder.takeDecoded();
        EXPECT_EQ(decoded, whole) << "stream " << stream;
    }
}

} // namespace
