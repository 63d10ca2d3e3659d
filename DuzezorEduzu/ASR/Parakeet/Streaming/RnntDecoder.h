#pragma once
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The tokens of one chunk: never blank, never the end-of-utterance token.
struct DecodeResult {
    std::vector<int> tokenIds;
    std::vector<int> tokenFrames; // encoder frame within the chunk at which each token was emitted
    bool eouDetected = false;     // decoding stopped on the end-of-utterance token

    friend bool operator==(const DecodeResult &, const DecodeResult &) = default;
};

// Greedy RNN-Transducer decoding with an end-of-utterance token, for one audio stream. The LSTM state
// and the last token carry over between chunks. Not thread-safe: one owner, one call at a time.
class RnntDecoder final {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;

    static constexpr int blankId = 1026;
    static constexpr int eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr int hiddenSize = 640;
    static constexpr int layers = 1;

    // What carries over between chunks. Arrays are replaced by each emission, never written in place,
    // so keeping an old State is free.
    struct State {
        ArrayPtr hState;
        ArrayPtr cState;
        int lastToken = blankId;
    };

    // A null fusedModel selects the two-model path.
    RnntDecoder(ModelPtr decoderModel, ModelPtr jointModel, ModelPtr fusedModel = nullptr);

    // Zero LSTM state and the blank as last token.
    void resetState();

    // Decodes frames skipFrames ..< min(T, validOutLen) of a [1, D, T] encoder output, reading it
    // through its strides. Throws RnntDecoderError or the runtime's prediction error; a failed call
    // leaves the state as it was before the call. An end-of-utterance token leaves the state untouched.
    DecodeResult decodeWithEOU(const platform::coreml::MLMultiArray &encoderOutput, int timeOffset,
                               int skipFrames, std::optional<int> validOutLen);

    const State &state() const { return state_; }
    void restoreState(State state) { state_ = std::move(state); }
    const ArrayPtr &hState() const { return state_.hState; }
    const ArrayPtr &cState() const { return state_.cState; }
    int lastToken() const { return state_.lastToken; }
    bool hasFusedModel() const { return fusedModel_ != nullptr; }
    // The encoder frame width D the joint (or fused) network declares for "encoder_step", or -1 when it
    // declares none.
    std::int64_t encoderWidth() const { return encoderWidth_; }

private:
    struct StepResult {
        int token = blankId;
        ArrayPtr hOut;
        ArrayPtr cOut;
    };

    static ArrayPtr makeZeroState(int layerCount, int hidden);
    static ArrayPtr extractEncoderStep(const platform::coreml::MLMultiArray &encoderOutput,
                                       std::int64_t timeIndex, std::int64_t hiddenDim);
    void prepareDecoderInput(std::map<std::string, platform::coreml::MLFeatureValue> &inputs) const;
    static ArrayPtr sliceDecoderStep(const ArrayPtr &decoderOutput);
    // "decoder", of the shape the joint network takes when it declares one.
    ArrayPtr decoderOutput(const platform::coreml::MLFeatureProvider &prediction) const;
    StepResult runReferenceStep(const ArrayPtr &encoderStep) const;
    StepResult runFusedStep(const platform::coreml::MLModel &fused, const ArrayPtr &encoderStep) const;

    ModelPtr decoderModel_;
    ModelPtr jointModel_;
    ModelPtr fusedModel_;
    std::int64_t encoderWidth_ = -1;
    std::optional<std::vector<std::int64_t>> decoderStepShape_;
    State state_;
};

} // namespace DuzezorEduzu
