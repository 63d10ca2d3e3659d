// The transcript's joins as rows of the word-conservation table: the pieces' texts joined into one
// transcript (the file, live and meeting paths), and one piece's words placed in time from its token
// timings or, without them, by their lengths. Outside the seam a join means to mend, every word comes out
// once, in order, separated as it was; every placed word has a time, never before the word before it.

#include "HarkenerCore/HarkenerEngine.h"
#include "HarkenerCore/PieceTimeline.h"
#include "HarkenerCore/TextJoin.h"
#include "tests/support/WordConservation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace HarkenerCore {
namespace {

namespace conservation = testsupport::conservation;

// The input's words cut into pieces of one to five words.
std::vector<std::vector<std::size_t>> piecesOf(const conservation::Input &input, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<std::size_t>> pieces;
    for (std::size_t next = 0; next < input.words.size();) {
        std::vector<std::size_t> piece;
        for (int n = std::uniform_int_distribution<int>(1, 5)(rng); n > 0 && next < input.words.size(); --n)
            piece.push_back(next++);
        pieces.push_back(piece);
    }
    return pieces;
}

conservation::Outcome joinStep(const conservation::Input &input, std::uint32_t seed) {
    std::vector<std::string> texts;
    conservation::Outcome outcome;
    for (const auto &piece : piecesOf(input, seed)) {
        std::string text;
        for (const std::size_t i : piece)
            text += (text.empty() ? "" : input.separators[i - 1]) + input.words[i];
        texts.push_back(text);
        // The seam's mend: a full stop before a lower-case continuation goes.
        const std::string &last = input.words[piece.back()];
        if (last.ends_with(".") && !last.ends_with("..."))
            outcome.changed.insert(piece.back());
    }
    outcome.text = TextJoin::join(texts);
    return outcome;
}

// The placed words joined by spaces, or what went wrong with their times.
conservation::Outcome placedWords(const TimedPiece &piece) {
    std::string text;
    double before = -1;
    for (std::size_t i = 0; i < piece.words.size(); ++i) {
        const TimedWord &word = piece.words[i];
        if (!std::isfinite(word.start) || !(word.end >= word.start) || word.start < before ||
            word.start < piece.start || word.end > piece.end)
            return {"times of word " + std::to_string(i) + " out of order or out of the piece", {}};
        before = word.start;
        text += (text.empty() ? "" : " ") + word.word;
    }
    return {text, {}};
}

// Each word as one to three sub-word tokens, the first with the word marker, at rising times; the
// piece is cut from a shortened signal so the times cross a shortened pause.
conservation::Outcome tokenTimedStep(const conservation::Input &input, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string marker = "\xE2\x96\x81";
    std::vector<DuzezorEduzu::TokenTiming> tokens;
    double at = 0.0;
    for (const std::string &word : input.words) {
        const auto parts = std::min<std::size_t>(word.size(), std::uniform_int_distribution<std::size_t>(1, 3)(rng));
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t from = word.size() * p / parts, to = word.size() * (p + 1) / parts;
            const double length = 0.04 * std::uniform_int_distribution<int>(1, 6)(rng);
            tokens.push_back({(p == 0 ? marker : "") + word.substr(from, to - from), 1, at, at + length, 0.9f});
            at += length + 0.04 * std::uniform_int_distribution<int>(0, 10)(rng);
        }
    }
    const auto samples = static_cast<int64_t>(std::ceil(at * 16000)) + 16000;
    const PieceTimeline timeline = PieceTimeline::shortened({{0, samples / 3}, {samples / 2, samples}}, 16000, 0.2);
    return placedWords(HarkenerEngine::timedPiece(input.text(), tokens, {0, timeline.count}, timeline));
}

conservation::Outcome lengthTimedStep(const conservation::Input &input, std::uint32_t seed) {
    const auto samples = static_cast<int64_t>(1000 + seed * 37);
    return placedWords(
        HarkenerEngine::timedPiece(input.text(), {}, {0, samples}, PieceTimeline::identity(samples)));
}

TEST(WordConservationJoinTest, JoinsAndPlacedWordsKeepEveryWord) {
    conservation::Pieces words;
    words.specials = {",", ".", "?", "!", ";", ":", "...", "'", "\xC3\xA8"};
    words.maxWords = 40;
    conservation::runTable({
        {"pieces joined into the transcript", words, joinStep},
        {"words placed by their token times", words, tokenTimedStep},
        {"words placed by their lengths", words, lengthTimedStep},
    });
}

} // namespace
} // namespace HarkenerCore
