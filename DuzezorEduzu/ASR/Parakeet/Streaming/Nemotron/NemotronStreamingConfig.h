#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace DuzezorEduzu {

// The geometry of one English Nemotron model folder. The built-in values are the 2240 ms geometry; a
// metadata.json without a key gives the 1120 ms value instead.
struct NemotronStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 224;
    std::int64_t chunkMs = 2240;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 233;
    std::int64_t vocabSize = 1024;
    std::int64_t blankIdx = 1024;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 70, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};

    // Reads a metadata.json. Read and JSON errors pass through unchanged; a top level that is not an
    // object is ASRError::processingFailed("Invalid metadata.json format"). A member that is not an
    // exact integer (an array of them for the shapes) takes its fallback. Nothing is validated here.
    static NemotronStreamingConfig fromFile(const std::filesystem::path &url);

    // chunkMelFrames x 160, wrapping like any 64-bit product; users check the sizes first.
    std::int64_t chunkSamples() const;

    // Throws ASRError::processingFailed naming the first value a recogniser cannot work with: a
    // negative size, no mel bins or chunk frames, fewer total frames than carried ones, a chunk longer
    // than the rest of the encoder's window, chunks of more samples than 32 bits count, a blank id or
    // mel_length outside 32 bits, or arrays whose element count overflows.
    void checkUsable() const;
    // The sizes buffers and chunks are made by; refers to this configuration.
    nemotron_metadata::Geometry geometry() const;

    bool operator==(const NemotronStreamingConfig &) const = default;
};

} // namespace DuzezorEduzu
