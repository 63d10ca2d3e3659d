#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.h"
#include "platform/text/UnicodeText.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// The multilingual Chatterbox text tokenizer: grapheme-level BPE over Unicode scalars, read from a
// tokenizer JSON file. Shared by reference and never changed after construction.
class ChatterboxTokenizer {
public:
    // Failures: ChatterboxError::malformedAsset; read and JSON parse errors pass through.
    explicit ChatterboxTokenizer(const std::filesystem::path &tokenizerJsonURL);

    // Every id must index a row of the text embedding table.
    void validate(int64_t embeddingRows) const;
    std::vector<int64_t> encode(std::string_view text, std::string_view languageId) const;
    static std::string puncNorm(std::string_view text);

    const std::unordered_map<std::string, int64_t> &vocab() const { return vocab_; }
    const std::vector<ChatterboxAddedTokens::Token> &addedTokens() const { return addedTokens_.tokens(); }
    const std::unordered_map<std::string, int64_t> &mergeRank() const { return mergeRank_; }
    int64_t unkId() const { return unkId_; }

private:
    using Segment = ChatterboxAddedTokens::Segment;
    // The working text in parts: the language tag, each space marker, and the user's text between them.
    using Part = std::string;
    static constexpr std::string_view spaceMarker = "[SPACE]";

    static std::vector<Part> markedParts(std::string_view normalized, std::string_view languageId);
    std::vector<Segment> splitAddedTokens(const std::vector<Part> &parts) const;
    std::vector<std::string> preTokenize(std::string_view text) const;
    std::vector<int64_t> bpe(std::string_view piece) const;

    std::unordered_map<std::string, int64_t> vocab_;
    std::vector<std::pair<std::string, int64_t>> vocabInFileOrder_;
    ChatterboxAddedTokens addedTokens_;
    std::unordered_map<std::string, int64_t> mergeRank_;
    int64_t unkId_ = 1;
    platform::text::UnicodeText::Regex splitRegex_;
};

} // namespace DuzezorEduzu
