#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoPreTokenizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.h"
#include "DuzezorEduzu/TTS/Shared/ByteLevelPairMerge.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The Chatterbox Nano text tokenizer: byte-level BPE of the GPT-2 kind over "vocab.json",
// "merges.txt" and "added_tokens.json". Shared by reference, never changed after construction, so
// several tasks may encode at once.
class ChatterboxNanoTokenizer {
public:
    // Failures: ChatterboxError::malformedAsset; read and JSON parse errors pass through.
    ChatterboxNanoTokenizer(const std::filesystem::path &vocabURL, const std::filesystem::path &mergesURL,
                            const std::filesystem::path &addedTokensURL);

    // Each file on its own, as the constructor reads it (a fetched copy is checked with these): a token
    // file ("vocab.json", "added_tokens.json") in file order, and the merge ranks of "merges.txt".
    static std::vector<std::pair<std::string, int64_t>> readTokenFile(const std::filesystem::path &url);
    static std::unordered_map<std::string, int64_t> readMerges(const std::filesystem::path &url);

    std::vector<int64_t> encode(std::string_view text) const;
    // Every id must index a row of the text embedding table.
    void validate(int64_t embeddingRows) const;
    static std::string puncNorm(std::string_view text);

    const std::unordered_map<std::string, int64_t> &vocab() const { return vocab_; }
    const std::vector<ChatterboxAddedTokens::Token> &addedTokens() const { return addedTokens_.tokens(); }
    const std::unordered_map<std::string, int64_t> &mergeRank() const { return mergeRank_; }

private:
    using Segment = ChatterboxAddedTokens::Segment;

    std::vector<Segment> splitAddedTokens(std::string_view text) const;

    std::unordered_map<std::string, int64_t> vocab_;
    std::vector<std::pair<std::string, int64_t>> vocabInFileOrder_;
    ChatterboxAddedTokens addedTokens_;
    std::unordered_map<std::string, int64_t> mergeRank_;
    ByteLevelPairMerge merge_; // over vocab_ and mergeRank_
    ChatterboxNanoPreTokenizer preTokenizer_;
};

} // namespace DuzezorEduzu
