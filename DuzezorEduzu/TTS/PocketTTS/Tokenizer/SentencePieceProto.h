#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu::SentencePieceProto {

// One vocabulary entry; its id is its position in the file.
struct Piece {
    std::string piece;
    float score = 0.0f;
};

// Why a model file could not be read. Carries no text of its own beyond the case name.
class ParseError : public std::runtime_error {
public:
    enum class Case { invalidData, unexpectedEnd, invalidUtf8 };
    explicit ParseError(Case errorCase);
    Case errorCase() const noexcept { return errorCase_; }

private:
    Case errorCase_;
};

// Reads the pieces (text and score only) of a serialised SentencePiece model.
std::vector<Piece> parse(std::span<const uint8_t> data);

// One varint from data[offset..end); advances offset.
uint64_t readVarint(std::span<const uint8_t> data, std::size_t &offset, std::size_t end);

} // namespace DuzezorEduzu::SentencePieceProto
