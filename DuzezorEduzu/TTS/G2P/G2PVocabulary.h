#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace DuzezorEduzu {

// The contents of "g2p_vocab.json": the input characters, the output symbols and the special ids the
// file names. Ids are written to the models as 32-bit integers, so entries whose id does not fit are
// left out and a special id that does not fit counts as not named.
struct G2PVocabulary {
    std::unordered_map<std::string, int32_t> graphemeToId; // keys: exactly one user-perceived character
    std::unordered_map<int32_t, std::string> idToPhoneme;
    std::optional<int32_t> bosTokenId;
    std::optional<int32_t> eosTokenId;
    std::optional<int32_t> unkTokenId;

    // Parses the file's text; nlohmann's parse error passes through. Absent when the structure is
    // wrong: no top-level object, or "grapheme_to_id" / "id_to_phoneme" missing or not an object of
    // integers / of strings.
    static std::optional<G2PVocabulary> parse(std::string_view json);

    // A decimal id key: an optional "+" or "-", then ASCII digits and nothing else; absent otherwise
    // and when the value does not fit 32 bits.
    static std::optional<int32_t> parseIdKey(std::string_view key);
};

} // namespace DuzezorEduzu
