#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// The g2pW model's character-level tokenizer over a BERT vocabulary: one character is one token,
// looked up by its exact text. Immutable.
struct MandarinBertTokenizer {
    class LoadError : public std::runtime_error {
    public:
        enum class Case { missingSpecialToken };

        static LoadError missingSpecialToken(std::string token);

        Case errorCase() const noexcept { return Case::missingSpecialToken; }
        const std::string &token() const noexcept { return token_; }

    private:
        explicit LoadError(std::string token);
        std::string token_;
    };

    struct Encoded {
        std::vector<int32_t> inputIds;                 // exactly the requested length
        std::vector<int32_t> attentionMask;            // 1 for a real token, 0 for padding
        std::vector<int32_t> tokenTypeIds;             // all 0
        std::vector<std::size_t> tokenPositionForChar; // per kept character, its index in inputIds

        bool operator==(const Encoded &) const = default;
    };

    static constexpr std::size_t defaultMaxLength = 512;

    std::unordered_map<std::string, int32_t> vocab;
    int32_t clsId = 0;
    int32_t sepId = 0;
    int32_t padId = 0;
    int32_t unkId = 0;

    // Throws LoadError for the first of "[CLS]", "[SEP]", "[PAD]", "[UNK]" that is missing.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, int32_t> vocabulary);

    // One token per line, its id the line number; a token on several lines takes the last.
    static std::unordered_map<std::string, int32_t> parseVocabulary(std::string_view text);
    // Unreadable or non-UTF-8 files fail with std::filesystem::filesystem_error.
    static MandarinBertTokenizer load(const std::filesystem::path &vocabURL);

    // [CLS], the first maxLength - 2 characters, [SEP], then padding to maxLength (at least 2).
    Encoded encode(std::span<const std::string_view> chars, std::size_t maxLength) const;
};

} // namespace DuzezorEduzu
