#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Protocol-buffer bytes of a SentencePiece model holding only pieces (text and score), for tokenizer
// tests and benchmarks.
struct SentencePieceModelPiece {
    std::string text;
    float score = 0.0f;
};

void appendProtoVarint(std::vector<uint8_t> &out, uint64_t value);
void appendProtoBytes(std::vector<uint8_t> &out, uint32_t field, const std::vector<uint8_t> &bytes);
void appendProtoFloat(std::vector<uint8_t> &out, uint32_t field, float value);
std::vector<uint8_t> sentencePieceModelBytes(const std::vector<SentencePieceModelPiece> &pieces);

// A model whose segmentation is predictable: "▁" and every printable ASCII character as pieces of equal
// score, so any ASCII text of n characters and s spaces encodes to n + 1 ids.
std::vector<uint8_t> sentencePieceCharacterModelBytes();

} // namespace test_support
