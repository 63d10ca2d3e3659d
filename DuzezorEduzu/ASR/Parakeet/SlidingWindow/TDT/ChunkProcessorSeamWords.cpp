#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkPieceText.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

namespace {

// One word of a merged list: its token range, its text without surrounding punctuation, its start
// frame, and whether its text ends a sentence.
struct SeamWord {
    std::size_t firstToken = 0;
    std::size_t endToken = 0;
    std::string core;
    std::int64_t startTimestamp = 0;
    bool endsSentence = false;
};

// The vocabulary piece of an id; empty for an id the vocabulary lacks.
std::string_view seamPieceOf(const Vocabulary &vocabulary, std::int64_t id) {
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max())
        return {};
    const auto found = vocabulary.find(static_cast<int>(id));
    return found != vocabulary.end() ? std::string_view(found->second) : std::string_view();
}

std::vector<SeamWord> seamWordsOf(const std::vector<ChunkToken> &tokens, const Vocabulary &vocabulary) {
    std::vector<SeamWord> words;
    std::string text;
    auto finish = [&](std::size_t end) {
        SeamWord &word = words.back();
        word.endToken = end;
        word.core = std::string(ChunkPieceText::trimmingPunctuationAndWhitespace(text));
        word.endsSentence =
            !text.empty() && std::string_view(".?!:").find(text.back()) != std::string_view::npos;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view piece = seamPieceOf(vocabulary, tokens[i].token);
        if (i == 0 || ChunkPieceText::startsWord(piece)) {
            if (i > 0)
                finish(i);
            words.push_back({i, i, {}, tokens[i].timestamp, false});
            text.clear();
        }
        text += ChunkPieceText::withoutWordStart(piece);
    }
    if (!words.empty())
        finish(tokens.size());
    return words;
}

// Two cores that differ only in letter case; canonically equivalent cores count as identical.
bool differOnlyInCase(const std::string &earlier, const std::string &later) {
    if (earlier == later)
        return false;
    const std::string earlierComposed = ChunkPieceText::composed(earlier);
    const std::string laterComposed = ChunkPieceText::composed(later);
    return earlierComposed != laterComposed &&
           ChunkPieceText::lowercased(earlierComposed) == ChunkPieceText::lowercased(laterComposed);
}

} // namespace

std::vector<ChunkToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<ChunkToken> &tokens,
                                                                   const Vocabulary &vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2)
        return tokens;
    const std::vector<SeamWord> words = seamWordsOf(tokens, vocabulary);
    const auto maxGapFrames = std::llround(overlapSeconds / 0.08);

    std::vector<bool> kept(words.size(), true);
    std::size_t previous = 0;
    for (std::size_t w = 1; w < words.size(); ++w) {
        const SeamWord &p = words[previous];
        const SeamWord &word = words[w];
        // The case comparison goes last: it is the only test that may need ICU.
        const bool seamDuplicate =
            !p.core.empty() && ChunkPieceText::startsWithLetter(word.core) && !p.endsSentence &&
            word.startTimestamp - p.startTimestamp <= maxGapFrames && differOnlyInCase(p.core, word.core);
        if (!seamDuplicate) {
            previous = w;
        } else if (ChunkPieceText::lowercased(word.core) != word.core) {
            kept[w] = false; // the later word has capitals
        } else {
            kept[previous] = false;
            previous = w;
        }
    }

    std::vector<ChunkToken> result;
    result.reserve(tokens.size());
    for (std::size_t w = 0; w < words.size(); ++w)
        if (kept[w])
            result.insert(result.end(), tokens.begin() + static_cast<std::ptrdiff_t>(words[w].firstToken),
                          tokens.begin() + static_cast<std::ptrdiff_t>(words[w].endToken));
    return result;
}

} // namespace DuzezorEduzu
