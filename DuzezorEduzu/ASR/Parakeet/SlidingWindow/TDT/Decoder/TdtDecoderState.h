#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <optional>

namespace DuzezorEduzu {

/// Recurrent state of the TDT decoder, carried from one decoder call to the next (also across chunks).
/// Copying the value shares the arrays; `from` makes an independent copy.
struct TdtDecoderState {
    /// [layers, 1, 640] Float32.
    std::shared_ptr<platform::coreml::MLMultiArray> hiddenState;
    /// [layers, 1, 640] Float32.
    std::shared_ptr<platform::coreml::MLMultiArray> cellState;
    /// The last token emitted and fed to the prediction network.
    std::optional<int> lastToken;
    /// Cached "decoder" output for `lastToken`; null means: run the prediction network first.
    std::shared_ptr<platform::coreml::MLMultiArray> predictorOutput;
    /// Frames the previous call ran past the end of its chunk (may be negative).
    std::optional<int> timeJump;

    /// Zeroed aligned arrays for `decoderLayers` layers; the allocation error propagates. A layer count below
    /// 1, or one whose arrays pass 2^28 values, is refused naming decoderLayers.
    explicit TdtDecoderState(int decoderLayers);

    /// Like the constructor, for callers that want one error type: a failed allocation is reported as
    /// ASRError.processingFailed "Failed to allocate decoder state: ..." (never ends the process).
    static TdtDecoderState make(int decoderLayers);

    /// An independent copy: new arrays with the same contents, same `lastToken` and `timeJump`, no
    /// `predictorOutput` (the first step after a copy runs the prediction network again).
    static TdtDecoderState from(const TdtDecoderState &other);

    /// Adopts the provider's "h_out" and "c_out" arrays; a missing one leaves its field unchanged. One
    /// shorter than the state it replaces, or holding NaN or an infinity, is ASRError::processingFailed
    /// naming it, and neither is adopted.
    void update(const platform::coreml::MLFeatureProvider &from);

private:
    TdtDecoderState() = default;
};

} // namespace DuzezorEduzu
