#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SpeakerCacheScoring.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// Configuration of the Nemotron-3 diarizer. Chunk, context, FIFO and cache lengths count encoder
// frames (subsamplingFactor mel frames of 10 ms each); an output frame is one of upsampleFactor
// prediction frames per encoder frame. The speaker-cache scoring is the Sortformer family's.
struct Nemotron3Config : SpeakerCacheScoring {
    std::int64_t numSpeakers = 8;
    std::int64_t preEncoderDims = 512;
    std::int64_t subsamplingFactor = 8;
    std::int64_t melFeatures = 128;
    std::int64_t sampleRate = 16000;
    std::int64_t upsampleFactor = 8;
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    std::int64_t spkcacheUpdatePeriod = 0;
    std::int64_t spkcacheSilFramesPerSpk = 1;
    std::int64_t maxIndex = 99999;
    bool debugMode = false;
    std::string modelFileName;
    bool splitGraph = false;

    Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                    std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                    std::string modelFileName, bool splitGraph);

    // Encoder frames of one chunk window.
    std::int64_t chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    std::int64_t chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor; }
    // The sequence the model attends over: cache, FIFO and one window.
    std::int64_t packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
    // The model's folder inside the hub repository.
    std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    static constexpr float outputFrameSeconds = 0.01f;
    double chunkSeconds() const { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }
    double latencySeconds() const {
        return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
    }

    static const Nemotron3Config &offline();
    static const Nemotron3Config &low();
    static const Nemotron3Config &veryLow();
    static const Nemotron3Config &deruvLow();
    static const Nemotron3Config &fast();
    static const Nemotron3Config &efficient();
    static const Nemotron3Config &fast24();
    static const Nemotron3Config &fast32();
    static const Nemotron3Config &fast128();

    // Case-sensitive lookup: the preset names, the split-graph names, and either with "-int8"
    // appended for the int8 build of the same model.
    static std::optional<Nemotron3Config> preset(std::string_view named);
};

} // namespace DuzezorEduzu
