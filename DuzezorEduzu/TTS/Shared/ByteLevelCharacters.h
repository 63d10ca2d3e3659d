#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

// The published GPT-2 byte-to-character table of byte-level BPE tokenizers: every byte gets a printable
// one-character stand-in, so a vocabulary can spell any byte sequence as text.
namespace DuzezorEduzu::ByteLevelCharacters {

// Entry b is the UTF-8 text of the character that stands for byte b.
const std::array<std::string, 256> &bytesToUnicode();

// One stand-in per UTF-8 byte of the text, in order.
std::vector<std::string> mapBytes(std::string_view text);

} // namespace DuzezorEduzu::ByteLevelCharacters
