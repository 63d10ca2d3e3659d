#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The geometry, vocabulary and language prompts of one multilingual Nemotron model folder.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    std::int64_t preEncodeCache = 9;
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    // Reads a metadata.json. Read and JSON errors pass through unchanged; a top level that is not an
    // object is ASRError::processingFailed. Members that are missing or not exact integers (arrays or
    // objects of them) take their fallbacks; the chunk length, total frames and blank id fall back to
    // values derived from what was already read. Nothing is range-checked here.
    static NemotronMultilingualStreamingConfig fromFile(const std::filesystem::path &url);

    // ASRError::processingFailed naming the first member a stream cannot run on: a chunk, mel bin count or
    // size of 0 or less, a cache larger than the frames it sits in, a chunk longer than the rest of the
    // encoder's window, a value the models take as 32 bits.
    void checkUsable() const;
    // The sizes buffers and chunks are made by; refers to this configuration.
    nemotron_metadata::Geometry geometry() const;

    // chunkMelFrames x 160, whatever sampleRate says.
    std::int64_t chunkSamples() const;

    // The exact code, then "_" as "-", then language-REGION casing, then the bare language, then the
    // default.
    std::int64_t promptId(const std::optional<std::string> &language) const;

    bool operator==(const NemotronMultilingualStreamingConfig &) const = default;
};

} // namespace DuzezorEduzu
