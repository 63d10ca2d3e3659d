#include "harkener-speech/PieceJson.h"

#include "harkener-speech/Rounding.h"

namespace harkener {

using nlohmann::json;

namespace {

constexpr double pieceJsonSampleRate = 16000;

json pieceWordJson(const HarkenerCore::TimedWord &word, double offset) {
    return {{"w", word.word},
            {"start", roundToMilliseconds(word.start + offset)},
            {"end", roundToMilliseconds(word.end + offset)}};
}

} // namespace

json timedPieceJson(const HarkenerCore::TimedPiece &piece) {
    json words = json::array();
    for (const auto &word : piece.words)
        words.push_back(pieceWordJson(word, 0));
    return {{"start", roundToMilliseconds(piece.start)},
            {"end", roundToMilliseconds(piece.end)},
            {"raw", piece.text},
            {"tokenTimed", piece.tokenTimed},
            {"words", std::move(words)}};
}

json livePieceJson(const LivePiece &piece) {
    const double offset = static_cast<double>(piece.start) / pieceJsonSampleRate;
    json words = json::array();
    for (const auto &timed : piece.result.pieces)
        for (const auto &word : timed.words)
            words.push_back(pieceWordJson(word, offset));
    return {
        {"start", roundToMilliseconds(offset)},
        {"end", roundToMilliseconds(static_cast<double>(piece.start + piece.count) / pieceJsonSampleRate)},
        {"raw", piece.result.transcript.text},
        {"words", std::move(words)}};
}

} // namespace harkener
