#pragma once
// A Canary model set with the real file names, feature names and shapes whose text is known from the
// audio. The preprocessor lays the window's samples out as mel values (processed[0, m, f] = sample
// f * 128 + m) and reports "audio_length" as "processed_length"; the encoder passes the first 128 channels
// and 188 frames on, widened to 1024 channels, and reports "features_length" as "encoder_length". The
// decoder is a lookup by token: at every position it writes, in channel 0,
//   successor[id] + codeGate[id] * code + frameGate[id] * valid encoder frames
// (code = sample 131 of the window, read through "encoder_embeddings"), or the end token 3 where
// "decoder_mask" is 0. The projection scores id c as -(c - hidden[0])^2, so the next token is the
// number written in channel 0.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport::canary {

inline constexpr int kWindowSamples = 240000;
inline constexpr int kCodeSample = 131; // the sample of a window that the decoder reads as its code
inline constexpr int kVocabulary = 16384;

struct PreprocessorOptions {
    std::string name = "Preprocessor";
    std::string processed = "processed";
    std::string processedLength = "processed_length";
};
std::filesystem::path writePreprocessor(const std::filesystem::path &folder,
                                        const PreprocessorOptions &options = {});

struct EncoderOptions {
    std::string name = "EncoderInt4";
    std::string output = "encoder";
    bool encoderLength = true;
    int channels = 1024;
    int frames = 188;
    bool flat = false; // rank 2: [1, channels * frames]
};
std::filesystem::path writeEncoder(const std::filesystem::path &folder, const EncoderOptions &options = {});

struct DecoderOptions {
    std::string name = "DecoderInt4";
    std::string output = "decoder";
    int sequence = 128;   // declared length of "input_ids"
    int positions = 0;    // > 0: only this many positions in the output
    int width = 1024;     // channels of the output
    bool halfOutput = false;
    std::map<int, int> successors{};   // every other id is followed by the end token 3
    std::map<int, float> codeGate{};   // weight of the window's code
    std::map<int, float> frameGate{};  // weight of the valid encoder frames
    std::map<int, float> exactSuccessors{}; // successors that need not be whole, over `successors`
};
std::filesystem::path writeDecoder(const std::filesystem::path &folder, const DecoderOptions &options);

struct ProjectionOptions {
    std::string name = "Projection";
    std::string output = "logits";
    std::string dtype = "fp32"; // "fp16", "fp32" or "int32"
    int vocabulary = kVocabulary;
};
std::filesystem::path writeProjection(const std::filesystem::path &folder, const ProjectionOptions &options = {});

// "vocab.json": id k reads "▁w<k>" for k below `count`, plus the given pieces.
void writeVocabulary(const std::filesystem::path &folder, int count = 256,
                     const std::map<int, std::string> &extra = {});

// The four models under the names of a precision ("Encoder"/"Decoder" + "" | "Int4" | "Int8") and the
// vocabulary; the decoder emits the window's code, then its successors.
struct SetOptions {
    std::string suffix = "Int4";
    DecoderOptions decoder{};
    EncoderOptions encoder{};
    ProjectionOptions projection{};
    PreprocessorOptions preprocessor{};
};
void writeSet(const std::filesystem::path &folder, SetOptions options = {});

// The decoder rule that emits a window's code first.
DecoderOptions codeFirst(std::map<int, int> successors, int sequence = 128);

// Silent samples with each code written at sample (window start + kCodeSample).
std::vector<float> audioWithCodes(std::size_t samples, const std::map<std::size_t, int> &codeAtWindowStart);

} // namespace testsupport::canary

namespace testsupport::canary {

// A decoder that says a given token sequence in each window: window k's code is its first token, and each
// token is followed by the next of its window, the last by the end token. A token that two windows follow
// differently (the last of one window, read again in the next one's overlap) is told apart by the window's
// code. Ids must lie in 14...kVocabulary and may be followed differently in at most two windows; each
// window's first token must differ. Keep the ids small (below a thousand): the rule is computed in 32-bit
// floats.
DecoderOptions scriptedWindows(const std::vector<std::vector<int>> &windows, int sequence = 128);

} // namespace testsupport::canary
