#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The geometry of one LS-EEND model, read from the JSON description the model carries.
struct LSEENDMetadata {
    // How the JSON keys are written: as the field names, or in snake case ("chunk_size").
    enum class KeyDecoding { useDefaultKeys, convertFromSnakeCase };

    int chunkSize = 0;
    float frameDurationSeconds = 0.0f;
    int maxSpeakers = 0;
    int sampleRate = 0;
    int maxNspks = 0;
    int hopLength = 0;
    int winLength = 0;
    int nMels = 0;
    int contextSize = 0;
    int subsampling = 0;
    int convDelay = 0;
    int nUnits = 0;
    int nHeads = 0;
    int encNLayers = 0;
    int decNLayers = 0;
    int convKernelSize = 0;

    // Mel frames in one model input.
    int melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
    // The smallest power of two that is at least winLength.
    int nFFT() const;
    int headDim() const { return nUnits / nHeads; }
    // The shape of every array the model is fed, by input name (the features, the state, the mask).
    std::vector<std::pair<std::string, std::vector<int64_t>>> inputShapes() const;

    // Every one of the sixteen keys is required. Throws LSEENDError::initializationFailed naming a
    // missing or mistyped key, or a value the front end and the state shapes cannot work with.
    static LSEENDMetadata decode(std::string_view jsonText, KeyDecoding keyDecoding);
    // A JSON object with the field names as keys.
    std::string encode() const;

    // Throws LSEENDError::initializationFailed naming the first field out of range, or the first
    // product of sizes too large for the arrays made from them.
    void validate() const;
    // This record, once validate() passed: every type that sizes, divides or steps by these values
    // takes them through here, so a record made by hand is checked as a decoded one is.
    const LSEENDMetadata &validated() const {
        validate();
        return *this;
    }

    // "chunk_size" -> "chunkSize"; a key without underscores passes unchanged, leading and trailing
    // underscores stay.
    static std::string convertFromSnakeCase(std::string_view key);

    bool operator==(const LSEENDMetadata &) const = default;
};

} // namespace DuzezorEduzu
