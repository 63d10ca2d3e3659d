#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateModels.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
class MLState;
} // namespace platform::coreml

namespace DuzezorEduzu {

// Owns the model state of the stateful flow LM: every layer's key and value cache lives in one MLState
// shared by the "prefill" and "generate" functions. One mutex serialises all use of that state.
class PocketTtsStateEngine {
public:
    // Elements of one "k_cache<i>" / "v_cache<i>" buffer: 512 positions of 1024 half-precision values.
    static constexpr int64_t bufferElements = 524288;
    static constexpr int64_t prefillWindow = 256;

    // The raw half-precision words of every cache buffer, in position-major order, and the position.
    struct Fp16Snapshot {
        std::vector<std::vector<uint16_t>> kBuffers;
        std::vector<std::vector<uint16_t>> vBuffers;
        float position = 0;
    };

    class StateError : public std::runtime_error {
    public:
        enum class Case { stateBufferMismatch, unsupportedStateLayout, missingOutput };

        static StateError stateBufferMismatch(std::string name, int64_t expected, int64_t actual);
        static StateError unsupportedStateLayout(std::string name);
        static StateError missingOutput(std::string feature);

        Case errorCase() const noexcept { return errorCase_; }
        // The buffer name, or the missing feature's name.
        const std::string &name() const noexcept { return name_; }
        int64_t expected() const noexcept { return expected_; }
        int64_t actual() const noexcept { return actual_; }

    private:
        StateError(Case errorCase, std::string name, int64_t expected, int64_t actual,
                   const std::string &what);
        Case errorCase_;
        std::string name_;
        int64_t expected_;
        int64_t actual_;
    };

    struct Frame {
        std::vector<float> latent; // 32 values
        float eosLogit = 0;
    };

    // Makes the state from the "generate" function; position 0. `layers` runs from 1 to the layers the
    // state holds (processingFailed otherwise).
    PocketTtsStateEngine(PocketTtsStateModels models, int layers);
    PocketTtsStateEngine(const PocketTtsStateEngine &) = delete;
    PocketTtsStateEngine &operator=(const PocketTtsStateEngine &) = delete;

    // Writes every buffer of the snapshot, then takes its position; a failed write keeps the position.
    void reset(const Fp16Snapshot &snapshot);
    void resetToZero();
    // The same as reset(fp16Snapshot(voice, layers())), written straight from the voice's floats: no
    // half-precision copy of every buffer is made first. The voice is checked whole before any write.
    void resetToVoice(const PocketTtsVoiceCacheSnapshot &voice);
    Fp16Snapshot captureSnapshot();
    // `tokenCount` rows of 1024 values, in windows of 256. Refuses a vector shorter than the rows
    // before the state or any model is touched.
    void prefill(const std::vector<float> &flatConditioning, int tokenCount);
    // One step of the transformer and the flow decoder; `sequence` and `noise` need 32 values each.
    Frame generateFrame(const std::vector<float> &sequence, const std::vector<float> &noise);

    float position() const;
    int layers() const { return layers_; }

    // A position as the integer that capacity checks, budgets and log lines use; a value that is not a
    // finite int (a broken "new_position") is processingFailed rather than undefined.
    static int positionIndex(float position);

    // A voice file's caches as half-precision buffers; processingFailed when it does not fit the model.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot &from, int layers);

    // Buffer access on any half-precision array, contiguous or with padded strides (then 4-D).
    static void validateBuffer(const platform::coreml::MLMultiArray &array, const std::string &name,
                               int64_t expectedCount);
    static bool isContiguous(const std::vector<int64_t> &shape, const std::vector<int64_t> &strides);
    // Every logical index in row-major order with its storage offset.
    static void stridedVisit(const std::vector<int64_t> &shape, const std::vector<int64_t> &strides,
                             const std::function<void(int64_t logical, int64_t offset)> &visitor);
    static void writeWords(platform::coreml::MLMultiArray &array, std::span<const uint16_t> words,
                           const std::string &name);
    static std::vector<uint16_t> readWords(const platform::coreml::MLMultiArray &array,
                                           const std::string &name);
    // Half-precision arrays element by element; anything else as `count` floats from the start.
    static std::vector<float> readFloats(const platform::coreml::MLMultiArray &array, int64_t count);

private:
    // The rows a voice file's caches fill; processingFailed when they do not fit `layers`.
    static int64_t voiceRows(const PocketTtsVoiceCacheSnapshot &voice, int layers);
    static float voicePosition(const PocketTtsVoiceCacheSnapshot &voice);
    // `values` as halves at the start of the buffer, zeros after them.
    void writeStateHalves(std::span<const float> values, const std::string &name);
    void writeStateBuffer(std::span<const uint16_t> words, const std::string &name);
    std::vector<uint16_t> readStateBuffer(const std::string &name);

    mutable std::mutex mutex_;
    PocketTtsStateModels models_;
    std::shared_ptr<platform::coreml::MLState> mlState_;
    int layers_;
    float position_ = 0;
};

} // namespace DuzezorEduzu
