#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ChunkWindow.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"

namespace DuzezorEduzu {

// Walks a log-mel sequence computed in one piece, window by window. Unlike the streaming front end it
// does not wait for the right context: near the end a window takes whatever context exists.
class Nemotron3FeatureLoader {
public:
    Nemotron3FeatureLoader(const Nemotron3Config &config, std::vector<float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);

    std::optional<Nemotron3ChunkWindow> next();

    std::int64_t startFeat() const { return startFeat_; }

private:
    std::int64_t lcMel_, rcMel_, coreMel_, melFeatures_, capacityMel_;
    std::vector<float> featSeq_;
    std::int64_t featLength_, featSeqLength_;
    std::int64_t startFeat_ = 0;
};

} // namespace DuzezorEduzu
