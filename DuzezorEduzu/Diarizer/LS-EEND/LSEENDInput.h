#pragma once
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDState.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLPredictionOptions.h"

namespace DuzezorEduzu {

// The LS-EEND model's input: one mel chunk, the decoder mask and the recurrent state. Its prediction
// options point every output into a kept array, so a prediction overwrites the state in place (the
// runtime computes everything before it writes, so an input may also be the output's backing) and
// writes the probabilities into one reused array. Not locked: its owner keeps it from being filled
// while a prediction reads it.
class LSEENDInput final : public platform::coreml::MLFeatureProvider {
public:
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    // A fresh zero state when none is given; allocation errors propagate.
    explicit LSEENDInput(const LSEENDMetadata &metadata, std::optional<LSEENDState> state = std::nullopt);

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string &name) const override;

    const LSEENDState &state() const { return state_; }
    // Installs other state arrays and points the outputs at them.
    void setState(LSEENDState state);
    const Array &melFeatures() const { return melFeatures_; }
    const Array &decoderMask() const { return decoderMask_; }
    const Array &outputProbs() const { return outputProbs_; }
    // Another array for the probabilities, of shape [1, chunkSize, maxSpeakers] and any strides.
    void setOutputProbs(Array outputProbs);
    const platform::coreml::MLPredictionOptions &predictionOptions() const { return predictionOptions_; }
    int warmupFrames() const { return warmupFrames_; }
    void setWarmupFrames(int frames) { warmupFrames_ = frames; }

    // Copies the mask, then the mel values, each after checking its count (the mask has been copied
    // when the mel count is refused). No warm-up count means the number of zeros in the mask.
    // Throws LSEENDError::invalidInputSize.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<int> warmupFrames = std::nullopt);
    void resetState() { state_.reset(); }

private:
    void refreshOutputBackings();

    LSEENDState state_;
    Array melFeatures_;
    Array decoderMask_;
    Array outputProbs_;
    platform::coreml::MLPredictionOptions predictionOptions_;
    int warmupFrames_ = 0;
};

} // namespace DuzezorEduzu
