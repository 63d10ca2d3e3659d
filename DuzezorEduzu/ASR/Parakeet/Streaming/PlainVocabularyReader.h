#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The usual vocabulary file read in one pass: a JSON object whose members all have string values and
// whose decimal-id names each denote a different id. Names that are not ids are skipped, as the general
// reader skips them. Nothing for any other text, well-formed or not: the general reader then settles
// it, so its results and its errors stay the only ones.
std::optional<std::map<std::int64_t, std::string>> readPlainVocabulary(std::string_view text);

} // namespace DuzezorEduzu
