#include "tests/support/SentencePieceModelWriter.h"

#include <bit>

namespace test_support {

void appendProtoVarint(std::vector<uint8_t> &out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

void appendProtoBytes(std::vector<uint8_t> &out, uint32_t field, const std::vector<uint8_t> &bytes) {
    appendProtoVarint(out, (uint64_t{field} << 3) | 2);
    appendProtoVarint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendProtoFloat(std::vector<uint8_t> &out, uint32_t field, float value) {
    appendProtoVarint(out, (uint64_t{field} << 3) | 5);
    const auto bits = std::bit_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

std::vector<uint8_t> sentencePieceModelBytes(const std::vector<SentencePieceModelPiece> &pieces) {
    std::vector<uint8_t> model;
    for (const auto &piece : pieces) {
        std::vector<uint8_t> message;
        appendProtoBytes(message, 1, std::vector<uint8_t>(piece.text.begin(), piece.text.end()));
        appendProtoFloat(message, 2, piece.score);
        appendProtoBytes(model, 1, message);
    }
    return model;
}

std::vector<uint8_t> sentencePieceCharacterModelBytes() {
    std::vector<SentencePieceModelPiece> pieces{{"\u2581", -1.0f}};
    for (char c = 0x21; c < 0x7F; ++c)
        pieces.push_back({std::string(1, c), -1.0f});
    return sentencePieceModelBytes(pieces);
}

} // namespace test_support
