#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

// The Inflect model's symbol table: 178 scalars, each numbered by its position (pad, punctuation,
// Latin letters, IPA). Id 0 is also the blank set between symbols.
namespace DuzezorEduzu::InflectSymbols {

const std::vector<char32_t> &symbols();

// The id of each scalar of the text that the table knows, in order; other scalars are skipped. The
// apostrophe stands twice in the table and takes its later id.
std::vector<int32_t> sequence(std::string_view text);

// 0, id1, 0, id2, ..., idN, 0; [0] for no ids.
std::vector<int32_t> intersperse(const std::vector<int32_t> &ids);

} // namespace DuzezorEduzu::InflectSymbols
