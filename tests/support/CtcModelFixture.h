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

// The hub repository of the small CTC variant and its files, for LocalHub: the same folder published
// under root/"VoxtaneInference/parakeet-ctc-110m-coreml".
inline constexpr const char *ctcFixtureHubRepo = "VoxtaneInference/parakeet-ctc-110m-coreml";
void publishCtcModelFolder(const std::filesystem::path &hubRoot, CtcModelFolderParts parts = {});

} // namespace test_support
