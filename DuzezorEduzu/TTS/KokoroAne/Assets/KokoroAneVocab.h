#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// The Kokoro phoneme vocabulary ("vocab.json"): one user-perceived character to one token id.
// Keys are kept in NFC, so canonically equivalent spellings are one key.
class KokoroAneVocab {
public:
    using Map = std::unordered_map<std::string, int32_t>;

    explicit KokoroAneVocab(Map map);

    // Fails with KokoroAneError::vocabMissing or vocabParseFailed; read errors
    // (std::filesystem::filesystem_error) and JSON syntax errors (nlohmann::json::parse_error)
    // pass through. Members whose name is not one character, or whose value is not a whole number
    // in the signed 32-bit range, are skipped.
    static KokoroAneVocab load(const std::filesystem::path &location);

    // Id 0, the ids of the string's scalars looked up one scalar at a time (unknown ones
    // skipped), id 0. More than 510 scalars, known or not, fail with phonemeSequenceTooLong.
    std::vector<int32_t> encode(std::string_view phonemes) const;

    // Unicode scalars in the string: the utterance length the style row is chosen by.
    static std::size_t phonemeLength(std::string_view text);

    const Map &map() const { return map_; }

private:
    Map map_;
};

} // namespace DuzezorEduzu
