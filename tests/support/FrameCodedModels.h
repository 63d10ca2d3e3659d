#pragma once
// Small Paraformer and SenseVoice model sets with the real file names, feature names and shapes, whose
// text is known from the audio. The preprocessors cut the waveform into frames of 560 samples and pass
// the samples on as feature values (the manager's x32768 is undone), so a test writes feature frames
// straight into the audio. Paraformer: the encoder passes the first 512 channels on, the alphas model
// reads channel 0, and the decoder maps integrated channel c to the id chosen for it. SenseVoice: the
// encoder maps channel c of a frame to the chosen id and puts four query positions first.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport::framecoded {

inline constexpr int kFeatureWidth = 560;
inline constexpr int kEncoderWidth = 512;
inline constexpr int kTokenSlots = 128;

// The samples whose features are these frames (each frame up to 560 values, zeros after).
std::vector<float> audioFromFrames(const std::vector<std::vector<float>> &frames);

struct PreprocessorOptions {
    std::string name{};              // "ParaformerPreprocessor" or "SenseVoicePreprocessor"
    std::string output = "features"; // another name leaves "features" missing
    int width = kFeatureWidth;       // values per frame
    int hop = 0;                     // > width: frames this many samples apart, the rest dropped
    bool halfOutput = false;
};
std::filesystem::path writePreprocessor(const std::filesystem::path &folder,
                                        const PreprocessorOptions &options);

struct ParaformerEncoderOptions {
    std::string name = "ParaformerEncoder";
    std::string output = "enc_out";
    int width = kEncoderWidth;                                  // channels passed on
    std::vector<int64_t> buckets = {128, 256, 512, 1024, 1800}; // accepted input lengths
    bool halfOutput = false;
    bool dense = false; // a full 560 x 512 product instead of a slice (real work for benchmarks)
};
std::filesystem::path writeParaformerEncoder(const std::filesystem::path &folder,
                                             const ParaformerEncoderOptions &options);

struct ParaformerAlphasOptions {
    std::string output = "alphas";
    int frameLimit = 0; // > 0: only this many weights
    bool halfOutput = false;
};
std::filesystem::path writeParaformerAlphas(const std::filesystem::path &folder,
                                            const ParaformerAlphasOptions &options);

struct ParaformerDecoderOptions {
    std::string name = "ParaformerDecoder";
    std::string output = "logits";
    int vocabularySize = 8;
    std::map<int, int> channelToId{}; // integrated channel -> id scoring 1 for it
    int rowLimit = 0;                 // > 0: only this many rows
    bool halfOutput = false;
    bool reportFrames = false; // every row's best id is "elen" instead
};
std::filesystem::path writeParaformerDecoder(const std::filesystem::path &folder,
                                             const ParaformerDecoderOptions &options);

struct SenseVoiceEncoderOptions {
    std::string name = "SenseVoiceSmall";
    std::string output = "ctc_logits";
    int vocabularySize = 16;
    std::map<int, int> channelToId{};
    std::vector<int> queryIds = {0, 0, 0, 0}; // best id of each of the four query positions
    bool halfOutput = false;
    bool reportQueries = false; // query positions 0 and 1 score best at "language" + 100 and "textnorm" + 100
    bool flatOutput = false;    // rank 2 instead of 3
};
std::filesystem::path writeSenseVoiceEncoder(const std::filesystem::path &folder,
                                             const SenseVoiceEncoderOptions &options);

void writeVocabulary(const std::filesystem::path &folder, const std::vector<std::string> &tokens);

} // namespace testsupport::framecoded
