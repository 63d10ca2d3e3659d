#pragma once
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

namespace DuzezorEduzu {

// Cuts the log-mel features of one whole 16 kHz recording into model inputs: each window holds a
// chunk's core mel frames with up to one left context before them and a full right context after.
// The last stretch that lacks a full right context is never returned.
class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures; // frame-major, melFeatures values per frame
        int chunkLength = 0;
        int leftOffset = 0;
        int rightOffset = 0;
    };

    SortformerFeatureLoader(const SortformerConfig &config, std::span<const float> audio);

    int numChunks() const { return numChunks_; }
    std::optional<Chunk> next();

private:
    int numChunks_ = 0;
    int lc_;
    int rc_;
    int chunkLen_;
    int melFeatures_;
    std::vector<float> featSeq_;
    int featLength_ = 0;
    int featSeqLength_ = 0;
    int startFeat_ = 0;
    int endFeat_ = 0;
};

} // namespace DuzezorEduzu
