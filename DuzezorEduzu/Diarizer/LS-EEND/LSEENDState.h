#pragma once
#include <memory>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "platform/coreml/MLMultiArray.h"

namespace DuzezorEduzu {

// The LS-EEND model's recurrent state between chunks: six aligned 32-bit float arrays. Copying the
// record shares the arrays; copy() makes new ones.
struct LSEENDState {
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    Array encRetKv;     // [encNLayers, 1, nHeads, headDim, headDim]
    Array encRetScale;  // [encNLayers, 1]
    Array encConvCache; // [encNLayers, 1, convKernelSize, nUnits]
    Array cnnWindow;    // [1, nUnits, 2 * convDelay]
    Array decRetKv;     // [decNLayers, maxNspks, nHeads, headDim, headDim]
    Array decRetScale;  // [decNLayers, 1]

    // Zeroed arrays of the metadata's shapes; allocation errors propagate.
    explicit LSEENDState(const LSEENDMetadata &metadata);
    LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                Array decRetScale);

    // Writes 0 into every element of the six arrays.
    void reset();
    // New arrays of the same shapes holding the same values; nothing is kept when an allocation fails.
    LSEENDState copy() const;
    // Copies every array into the matching one of `target`, whose shapes must match.
    void copy(LSEENDState &target) const;
};

} // namespace DuzezorEduzu
