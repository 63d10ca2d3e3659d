#include "DuzezorEduzu/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"

#include "platform/text/UnicodeText.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace DuzezorEduzu::SentencePieceProto {

namespace {
const char *parseErrorName(ParseError::Case errorCase) {
    switch (errorCase) {
    case ParseError::Case::invalidData:
        return "invalidData";
    case ParseError::Case::unexpectedEnd:
        return "unexpectedEnd";
    case ParseError::Case::invalidUtf8:
        return "invalidUtf8";
    }
    return "";
}

// Offset just past a length-delimited field's bytes, refusing lengths that leave the message.
std::size_t protoLengthEnd(std::span<const uint8_t> data, std::size_t &offset, std::size_t end) {
    const uint64_t length = readVarint(data, offset, end);
    if (length >= (uint64_t{1} << 63) || length > end - offset)
        throw ParseError(ParseError::Case::unexpectedEnd);
    return offset + static_cast<std::size_t>(length);
}

void protoSkipField(std::span<const uint8_t> data, std::size_t &offset, std::size_t end, uint64_t wireType) {
    auto skipFixed = [&](std::size_t count) {
        if (count > end - offset)
            throw ParseError(ParseError::Case::unexpectedEnd);
        offset += count;
    };
    switch (wireType) {
    case 0:
        readVarint(data, offset, end);
        return;
    case 1:
        skipFixed(8);
        return;
    case 2:
        offset = protoLengthEnd(data, offset, end);
        return;
    case 5:
        skipFixed(4);
        return;
    default:
        throw ParseError(ParseError::Case::invalidData);
    }
}

Piece parsePiece(std::span<const uint8_t> data, std::size_t offset, std::size_t end) {
    Piece piece;
    while (offset < end) {
        const uint64_t tag = readVarint(data, offset, end);
        const uint64_t field = tag >> 3;
        const uint64_t wireType = tag & 7;
        if (field == 1 && wireType == 2) {
            const std::size_t textEnd = protoLengthEnd(data, offset, end);
            std::string_view text(reinterpret_cast<const char *>(data.data()) + offset, textEnd - offset);
            if (!platform::text::UnicodeText::isValidUtf8(text))
                throw ParseError(ParseError::Case::invalidUtf8);
            piece.piece.assign(text);
            offset = textEnd;
        } else if (field == 2 && wireType == 5) {
            if (end - offset < 4)
                throw ParseError(ParseError::Case::unexpectedEnd);
            uint32_t bits = 0;
            for (int i = 3; i >= 0; --i)
                bits = (bits << 8) | data[offset + i];
            piece.score = std::bit_cast<float>(bits);
            // A NaN or infinite score never compares above the lattice's -infinity start, so the
            // positions after it could not be reached and their text would come out as id 0.
            if (!std::isfinite(piece.score))
                throw ParseError(ParseError::Case::invalidData);
            offset += 4;
        } else {
            protoSkipField(data, offset, end, wireType);
        }
    }
    return piece;
}
} // namespace

ParseError::ParseError(Case errorCase)
    : std::runtime_error(parseErrorName(errorCase)), errorCase_(errorCase) {}

uint64_t readVarint(std::span<const uint8_t> data, std::size_t &offset, std::size_t end) {
    uint64_t value = 0;
    for (int k = 0; k < 10; ++k) {
        if (offset >= end)
            throw ParseError(ParseError::Case::unexpectedEnd);
        const uint8_t byte = data[offset++];
        if (k == 9) {
            if (byte & 0x80)
                throw ParseError(ParseError::Case::invalidData);
            return value | (static_cast<uint64_t>(byte & 1) << 63);
        }
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * k);
        if (!(byte & 0x80))
            return value;
    }
    return value;
}

std::vector<Piece> parse(std::span<const uint8_t> data) {
    std::vector<Piece> pieces;
    std::size_t offset = 0;
    const std::size_t end = data.size();
    while (offset < end) {
        const uint64_t tag = readVarint(data, offset, end);
        const uint64_t field = tag >> 3;
        const uint64_t wireType = tag & 7;
        if (field == 1 && wireType == 2) {
            const std::size_t pieceEnd = protoLengthEnd(data, offset, end);
            pieces.push_back(parsePiece(data, offset, pieceEnd));
            offset = pieceEnd;
        } else {
            protoSkipField(data, offset, end, wireType);
        }
    }
    return pieces;
}

} // namespace DuzezorEduzu::SentencePieceProto
