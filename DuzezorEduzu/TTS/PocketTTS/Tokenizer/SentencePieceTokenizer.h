#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// A SentencePiece unigram model: Viterbi segmentation over Unicode scalars with byte fallback.
// Immutable once built; copies share the tables, and encode may run on many threads at once.
class SentencePieceTokenizer {
public:
    struct PieceHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using PieceMap = std::unordered_map<std::string, int, PieceHash, std::equal_to<>>;

    SentencePieceTokenizer();
    // Throws SentencePieceProto::ParseError unchanged; no bytes at all give a tokenizer without pieces.
    explicit SentencePieceTokenizer(std::span<const uint8_t> modelData);

    const std::vector<SentencePieceProto::Piece> &pieces() const { return tables_->pieces; }
    // Keyed by the piece text in Normalization Form C, so canonically equivalent texts meet.
    const PieceMap &pieceToId() const { return tables_->pieceToId; }
    int maxPieceLength() const { return tables_->maxPieceLength; }
    std::optional<int> byteToId(uint8_t byte) const;
    float unknownScore() const { return tables_->unknownScore; }

    std::vector<int> encode(std::string_view text) const;

private:
    struct Tables {
        std::vector<SentencePieceProto::Piece> pieces;
        PieceMap pieceToId;
        int maxPieceLength = 0;
        std::array<int, 256> byteToId{};
        float unknownScore = -10.0f;
        // Every scalar-boundary prefix of a piece text (NFC) -> the piece's id, or -1 for a mere
        // prefix: extending a candidate that is no prefix can never find a piece.
        PieceMap prefixes;
    };
    std::optional<int> lookup(std::string_view candidate, bool plain) const;

    std::shared_ptr<const Tables> tables_;
};

} // namespace DuzezorEduzu
