#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/VAD/FsmnVadModels.h"
#include "DuzezorEduzu/VAD/FsmnVadSegment.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu {

// The FSMN voice activity detector: scores long 16 kHz audio frame by frame (10 ms frames) in
// overlapping windows and turns the per-frame silence probabilities into speech segments.
// Operations run one at a time; nothing is kept between calls.
class FsmnVadManager {
public:
    // Samples per scored window (30.52 s): its frames never exceed the largest bucket.
    static constexpr int64_t windowSamples = 488320;
    static constexpr int64_t samplesPerFrame = 160;
    static constexpr int64_t featuresPerFrame = 400;
    // Frame counts the scorer accepts; a window's features are padded with zeros to the first that fits.
    static constexpr int64_t frameBuckets[] = {512, 1024, 2048, 3072};

    explicit FsmnVadManager(FsmnVadModels models);
    virtual ~FsmnVadManager() = default;
    FsmnVadManager(const FsmnVadManager &) = delete;
    FsmnVadManager &operator=(const FsmnVadManager &) = delete;

    // Downloads the models when missing and opens them.
    static std::unique_ptr<FsmnVadManager> load(DownloadProgressHandler progressHandler,
                                                const ModelHub::CallOptions &options);

    // Any audio file the converter reads, converted to 16 kHz mono first; its errors pass through.
    virtual std::vector<FsmnVadSegment> detect(const std::filesystem::path &audioURL);
    virtual std::vector<FsmnVadSegment> detect(std::span<const float> audio);

    // One silence probability per 10 ms frame of the audio, window by window; each later window starts
    // two frames before the end of what is scored, and those two frames are not taken twice. Audio with a
    // NaN or infinite sample fails with ASRError.processingFailed before any model runs; so does a
    // preprocessor whose frame count is not one per 10 ms of its window (within a few frames).
    std::vector<float> silenceProbabilities(std::span<const float> audio);

    // Speech segments from per-frame silence probabilities (a frame at most 0.2 is speech): a segment
    // opens when 15 of the last 20 frames are speech, reaching 35 frames back, ends 70 frames before
    // the 80th silent verdict in a row, and is cut after 60 s.
    static std::vector<FsmnVadSegment> decide(const std::vector<float> &silence);

private:
    // Model inputs reused from window to window of one call (full windows share their shapes).
    struct WindowInputs {
        std::shared_ptr<platform::coreml::MLMultiArray> waveform;
        std::map<int64_t, std::shared_ptr<platform::coreml::MLMultiArray>> feats; // by bucket
    };

    // Silence probabilities of one window's frames.
    std::vector<float> chunkSilence(std::span<const float> samples, WindowInputs &inputs);

    // The models, or VadError.notInitialized (as the Silero detector answers) for a manager made around
    // a pair missing one: every model call goes through here.
    const FsmnVadModels &loaded() const;

    std::mutex operationLock_;
    const FsmnVadModels models_;
};

} // namespace DuzezorEduzu
