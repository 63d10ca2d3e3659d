#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A "tokenizer.json" of the HuggingFace BPE layout written from a few lines of test code.
struct BpeTokenizerTables {
    std::vector<std::pair<std::string, int>> vocab;
    std::vector<std::string> merges; // "left right"
    std::vector<std::pair<std::string, int>> addedTokens;
};
// The small example tokenizer: "▁" 1, "h" 2, "i" 3, "▁h" 4, "▁hi" 5, "<unk>" 0; merges "▁ h", "▁h i".
BpeTokenizerTables exampleBpeTokenizer();
// The example plus the letters a-z (ids 6 to 31), enough to encode any lower-case English term.
BpeTokenizerTables letterBpeTokenizer();
void writeBpeTokenizerJson(const std::filesystem::path &folder, const BpeTokenizerTables &tables);

// A generated CTC keyword model folder: "MelSpectrogram.mlmodelc" and "AudioEncoder.mlmodelc" with the
// keyword model's feature names, "vocab.json" (the pieces of letterBpeTokenizer by id) and "tokenizer.json".
// The mel model maps "audio" [1, 240000] and "audio_length" to "melspectrogram_features" [1, 80, 1501]
// and "mel_length"; the encoder maps those and "input_1" to "ctc_head_raw_output" [1, 188, vocabularySize+1].
struct CtcModelFolderParts {
    bool melSpectrogram = true;
    bool audioEncoder = true;
    bool vocabulary = true;
    bool tokenizer = true;
};
std::filesystem::path writeCtcModelFolder(const std::filesystem::path &folder,
                                          CtcModelFolderParts parts = {});
// The vocabulary the folder's "vocab.json" holds.
std::map<int, std::string> ctcFixtureVocabulary();

// CTC models for the log-probability inference, with 188 frames per 15 s window (1276 samples each).
// The mel model averages the samples of each frame (x); the encoder's scores per frame are x, 0, the mel
// length it was given / 1000, then zeros up to `classes`. So a log-probability row tells, through the
// differences row[0] - row[1] and row[2] - row[1], which samples a frame saw and which mel length.
struct CtcInferenceModelOptions {
    int audioRank = 2;      // "audio" [1, 240000] or [240000]
    bool audioHalf = false; // "audio" declared as 16-bit floats
    // beyondInt32 and notANumber: a 32-bit float "mel_length" of 3e7 x "audio_length", and of NaN.
    enum class MelLength {
        audioLength,
        zero,
        absent,
        beyondInt32,
        notANumber
    } melLength = MelLength::audioLength;
    bool fourDimensionalFeatures = false; // [1, 1, 188, 1] instead of [1, 1, 188]
    int outputRank = 3;                   // 3: [1, T, V]; 4: [1, V, 1, T]; 2: [T, V]
    std::string outputName = "ctc_head_raw_output";
    int classes = 3;
};
inline constexpr int ctcInferenceFrames = 188;
inline constexpr int ctcInferenceSamplesPerFrame = 1276;
// Writes folder/"MelSpectrogram.mlmodelc" and folder/"AudioEncoder.mlmodelc".
void writeCtcInferenceModels(const std::filesystem::path &folder,
                             const CtcInferenceModelOptions &options = {});

// CTC models that read token ids from the audio itself: the mel model averages the second half of each 80 ms
// block of samples (1280) into one frame value v, and the encoder scores class c as -8 (c - v)^2, so a block
// whose samples all hold v is heard as token v, also by a window that starts half a block into the audio. 187 frames per 15 s window; the classes are letterBpeTokenizer's ids
// and the blank (ctcTokenAudioBlank).
inline constexpr int ctcTokenAudioBlockSamples = 1280;
inline constexpr int ctcTokenAudioBlank = 30;
void writeCtcTokenAudioModels(const std::filesystem::path &folder);
// A complete CTC model folder with those models, "vocab.json" and "tokenizer.json".
std::filesystem::path writeCtcTokenAudioModelFolder(const std::filesystem::path &folder);
// `seconds` of audio heard as blanks.
std::vector<float> ctcTokenAudioSilence(double seconds);
// Writes `tokens` (blanks included) one 80 ms block each, from the block holding `startSeconds` on; the
// audio grows when needed.
void writeCtcTokenAudio(std::vector<float> &audio, double startSeconds, const std::vector<int> &tokens);

// The hub repository of the small CTC variant and its files, for LocalHub: the same folder published
// under root/"VoxtaneInference/parakeet-ctc-110m-coreml".
inline constexpr const char *ctcFixtureHubRepo = "VoxtaneInference/parakeet-ctc-110m-coreml";
void publishCtcModelFolder(const std::filesystem::path &hubRoot, CtcModelFolderParts parts = {});

} // namespace test_support
