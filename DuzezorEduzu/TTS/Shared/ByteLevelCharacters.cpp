#include "DuzezorEduzu/TTS/Shared/ByteLevelCharacters.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

namespace DuzezorEduzu::ByteLevelCharacters {

const std::array<std::string, 256> &bytesToUnicode() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> characters;
        // Printable Latin-1 bytes stand for themselves; the other 68 take U+0100 onwards in byte order.
        char32_t next = 0x100;
        for (int b = 0; b < 256; ++b) {
            const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
            UnicodeUtf8::appendScalar(characters[static_cast<std::size_t>(b)],
                                      printable ? static_cast<char32_t>(b) : next++);
        }
        return characters;
    }();
    return table;
}

std::vector<std::string> mapBytes(std::string_view text) {
    const auto &table = bytesToUnicode();
    std::vector<std::string> symbols;
    symbols.reserve(text.size());
    for (const char byte : text)
        symbols.push_back(table[static_cast<unsigned char>(byte)]);
    return symbols;
}

} // namespace DuzezorEduzu::ByteLevelCharacters
