#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// A token id from a tokenizer file: a JSON whole number that fits 64 bits.
std::optional<int64_t> tokenIdOf(const nlohmann::ordered_json &value);

// Throws ChatterboxError::malformedAsset for the first vocabulary id (in file order), then the first
// added-token id (in sorted order), outside 0 ..< rows, and for an id that names two different pieces
// (one embedding row read for both: text would encode to the wrong token). An added token may repeat
// its vocabulary entry. Messages start with `prefix`.
void requireUsableTokenIds(const std::vector<std::pair<std::string, int64_t>> &vocab,
                           const ChatterboxAddedTokens &addedTokens, int64_t rows, std::string_view prefix);

} // namespace DuzezorEduzu
