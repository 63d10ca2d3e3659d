#pragma once
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// Encodes text into the ids of a BPE sentence-piece vocabulary read from a "tokenizer.json":
// lower-casing, NFKC, spaces as "▁", one symbol per grapheme, then greedy merges by rank.
class BpeTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        Error(Kind kind, std::string payload);
        Kind kind() const { return kind_; }
        const std::string &payload() const { return payload_; }

    private:
        Kind kind_;
        std::string payload_;
    };

    // Reads folder/"tokenizer.json"; throws Error, or the reader's error for unreadable files and bad JSON.
    static std::shared_ptr<BpeTokenizer> load(const std::filesystem::path &from);

    // addSpecialTokens is accepted for callers' sake and changes nothing.
    std::vector<int> encode(std::string_view text, bool addSpecialTokens, bool prependWordBoundary) const;

    // The symbols before any merge: lower-cased, NFKC, spaces as "▁", optional leading "▁", graphemes.
    static std::vector<std::string> initialSymbols(std::string_view text, bool prependWordBoundary);
    // The id of one symbol: added tokens, then the vocabulary, then "<unk>" in both, then 0.
    int idFor(const std::string &symbol) const;

    const std::unordered_map<std::string, int> &vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>> &merges() const { return merges_; }
    const std::unordered_map<std::string, int> &addedTokens() const { return addedTokens_; }

private:
    struct PairHash {
        std::size_t operator()(const std::pair<std::string, std::string> &pair) const;
    };

    std::unordered_map<std::string, int> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, int> addedTokens_;
    // The rank of each pair: its first position in merges_.
    std::unordered_map<std::pair<std::string, std::string>, std::size_t, PairHash> ranks_;
};

} // namespace DuzezorEduzu
