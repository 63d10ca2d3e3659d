#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace DuzezorEduzu {

// Greedy RNN-transducer decoding with the unified prediction network and single-step joint decision.
// Keeps the network's state and the last token between calls so windows decode as one stream.
// Not thread-safe: one manager owns it and calls it under its operation lock.
class UnifiedRnntDecoder {
public:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    struct Emission {
        std::int64_t token = 0;
        // Frame within the array plus the global offset.
        std::int64_t frame = 0;
        float prob = 0.0f;

        bool operator==(const Emission &) const = default;
    };

    UnifiedRnntDecoder(ModelPtr decoderModel, ModelPtr jointDecisionModel, UnifiedConfig config);

    // Zero state, last token blank.
    void reset();

    // Decodes frames [frameBegin, frameEnd) of an "encoder" output [1, D, T]. Throws
    // ASRError::processingFailed for an array below rank 3, a D other than the joint decision declares
    // for "encoder_step", a range outside it, and for model outputs missing or of another shape than
    // their next use takes (naming them); model errors pass through. On any error the state is as before
    // the call.
    std::vector<Emission> decode(const platform::coreml::MLMultiArray &encoded, std::int64_t frameBegin,
                                 std::int64_t frameEnd, std::int64_t globalFrameOffset);

    const UnifiedConfig &config() const { return config_; }
    std::int32_t lastToken() const { return lastToken_; }
    const ArrayPtr &hState() const { return hState_; }
    const ArrayPtr &cState() const { return cState_; }

private:
    struct Step {
        ArrayPtr out;
        ArrayPtr h;
        ArrayPtr c;
    };

    ArrayPtr zeroState() const;
    Step runDecoder(std::int32_t token, const ArrayPtr &h, const ArrayPtr &c) const;

    ModelPtr decoderModel_;
    ModelPtr jointDecisionModel_;
    UnifiedConfig config_;
    // What the joint decision declares for "encoder_step" (-1: nothing) and "decoder_step".
    std::int64_t encoderWidth_ = -1;
    std::optional<std::vector<std::int64_t>> decoderStepShape_;
    // The state before lastToken_ was consumed.
    ArrayPtr hState_;
    ArrayPtr cState_;
    std::int32_t lastToken_ = 0;
};

} // namespace DuzezorEduzu
