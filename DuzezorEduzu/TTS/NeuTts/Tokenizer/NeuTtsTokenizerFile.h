#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace DuzezorEduzu {

// What the NeuTTS tokenizer takes from a "tokenizer.json" text, read in one pass without building the
// document: a speech vocabulary holds tens of thousands of entries, and the document of them cost more
// than everything else a load does. A member given twice counts as the last one given, as it does in a
// document.
struct NeuTtsTokenizerFile {
    bool rootIsObject = false;
    bool hasVocab = false;  // "model" is an object holding a "vocab" object
    bool hasMerges = false; // "model" is an object holding a "merges" array
    // Whole-number ids only; a token of any other value is left out.
    std::unordered_map<std::string, int64_t> vocab;
    // "a b" (or ["a", "b"]) to its position among the merges; an element of neither form keeps its
    // position and gives no merge.
    std::unordered_map<std::string, int64_t> mergeRank;
    // From "added_tokens" when every element is an object: the string "content" to the whole-number "id".
    std::unordered_map<std::string, int64_t> addedTokens;
    // The "Regex" of the "Split" pre-tokenizer, or of the first member of its sequence that has one.
    std::optional<std::string> splitPattern;

    // JSON syntax errors throw nlohmann::json::parse_error, as parsing the document would.
    static NeuTtsTokenizerFile read(std::string_view text);
};

} // namespace DuzezorEduzu
