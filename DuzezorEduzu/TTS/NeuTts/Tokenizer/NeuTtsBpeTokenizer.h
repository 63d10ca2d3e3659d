#pragma once
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "DuzezorEduzu/TTS/Shared/ByteLevelPairMerge.h"
#include "platform/text/UnicodeText.h"

#include <unicode/regex.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// The NeuTTS-2E text tokenizer: byte-level BPE of the GPT-2 kind read from "tokenizer.json". Never
// changed after construction, so several requests may encode at once.
class NeuTtsBpeTokenizer {
public:
    using TokenizerError = NeuTtsTokenizerError;

    // Used when the file names no "Split" pre-tokenizer.
    static constexpr std::u16string_view defaultSplitPattern =
        u"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
        u"\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

    // Read and JSON errors pass through; structure errors are TokenizerError::malformedTokenizerJson;
    // a split pattern that does not compile throws std::invalid_argument with ICU's reason.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path &tokenizerJsonURL);

    // Added tokens are not recognised in the text; symbols the vocabulary lacks are dropped. A piece of
    // text that sends the split pattern into runaway backtracking throws std::length_error, naming where,
    // rather than running for hours; a text of any length whose pieces match in bounded steps encodes.
    std::vector<int64_t> encode(std::string_view text) const;

    // Engine steps (about ten thousand backtracking moves each) one match of the split pattern may take.
    static constexpr int32_t splitStepLimit = 100;

    const std::unordered_map<std::string, int64_t> &vocab() const { return vocab_; }
    const std::unordered_map<std::string, int64_t> &addedTokens() const { return addedTokens_; }
    const std::unordered_map<std::string, int64_t> &mergeRank() const { return mergeRank_; }
    const std::array<std::string, 256> &byteChars() const { return byteChars_; }
    // One past the largest id of the vocabulary and the added tokens (0 when both are empty): the
    // least number of logits a model over this tokenizer must give.
    int64_t idCount() const { return idCount_; }

private:
    std::unordered_map<std::string, int64_t> vocab_;
    std::unordered_map<std::string, int64_t> addedTokens_;
    std::unordered_map<std::string, int64_t> mergeRank_;
    // The pattern comes from the file, so matching it is bounded (splitStepLimit).
    std::shared_ptr<const icu::RegexPattern> splitPattern_;
    std::array<std::string, 256> byteChars_;
    int64_t idCount_ = 0;
    ByteLevelPairMerge merge_; // over vocab_ and mergeRank_
};

} // namespace DuzezorEduzu
