#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinReadingIndex.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace DuzezorEduzu {

namespace {

// The text of consecutive characters; they lie side by side in one buffer (see segment).
std::string_view mandarinSpanText(std::span<const std::string_view> characters) {
    if (characters.empty())
        return {};
    const char *begin = characters.front().data();
    const char *end = characters.back().data() + characters.back().size();
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// What segmentation asks of every character, worked out once per text.
struct MandarinCharInfo {
    char32_t first = 0;  // the first scalar, 0 for an empty character
    bool single = false; // exactly one scalar
    bool inert = false;  // exactly one inert scalar, so the character is its own NFC form
};

// The members of the punctuation set that are one scalar each, sorted.
const std::vector<char32_t> &mandarinPunctuationScalars() {
    static const std::vector<char32_t> scalars = [] {
        std::vector<char32_t> out;
        for (const std::string &member : MandarinBopomofoMap::allowedPunctuation()) {
            const std::u32string memberScalars = UnicodeUtf8::scalars(member);
            if (memberScalars.size() == 1)
                out.push_back(memberScalars[0]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return scalars;
}

bool mandarinIsPunctuation(std::string_view character, const MandarinCharInfo &info) {
    // A lone inert scalar is its own NFC form, so it is a member exactly when its scalar is one.
    if (info.inert)
        return std::binary_search(mandarinPunctuationScalars().begin(), mandarinPunctuationScalars().end(),
                                  info.first);
    return MandarinBopomofoMap::allowedPunctuation().contains(character);
}

// The segments that carry text to copy.
MandarinG2P::Segment mandarinTextSegment(MandarinG2P::Segment::Case segmentCase, std::string text) {
    MandarinG2P::Segment segment;
    segment.segmentCase = segmentCase;
    segment.text = std::move(text);
    return segment;
}

} // namespace

MandarinG2P::Segment MandarinG2P::Segment::pinyin(std::vector<std::string> readings, std::string word) {
    Segment segment;
    segment.segmentCase = Case::pinyin;
    segment.readings = std::move(readings);
    segment.word = std::move(word);
    return segment;
}

MandarinG2P::Segment
MandarinG2P::Segment::syllables(std::vector<MandarinPinyinNormalizer::Syllable> syllables) {
    Segment segment;
    segment.segmentCase = Case::syllables;
    segment.syllableList = std::move(syllables);
    return segment;
}

MandarinG2P::Segment MandarinG2P::Segment::punctuation(std::string character) {
    return mandarinTextSegment(Case::punctuation, std::move(character));
}

MandarinG2P::Segment MandarinG2P::Segment::literal(std::string text) {
    return mandarinTextSegment(Case::literal, std::move(text));
}

MandarinG2P::Segment MandarinG2P::Segment::bopomofoOverride(std::string text) {
    return mandarinTextSegment(Case::bopomofoOverride, std::move(text));
}

MandarinG2P::SegmentResult MandarinG2P::segment(std::span<const std::string_view> chars) const {
    // Pieces need the characters side by side; a caller's list may point anywhere.
    std::string joined;
    std::vector<std::string_view> adjacent;
    bool sideBySide = true;
    for (std::size_t i = 1; i < chars.size() && sideBySide; ++i)
        sideBySide = chars[i].data() == chars[i - 1].data() + chars[i - 1].size();
    if (!sideBySide) {
        for (std::string_view character : chars)
            joined += character;
        adjacent.reserve(chars.size());
        std::size_t offset = 0;
        for (std::string_view character : chars) {
            adjacent.emplace_back(joined.data() + offset, character.size());
            offset += character.size();
        }
        chars = adjacent;
    }
    const Pieces pieces = piecesOf(chars, {}, *lexiconSnapshot());
    SegmentResult result;
    result.segments.reserve(pieces.pieces.size());
    for (const Piece &piece : pieces.pieces)
        result.segments.push_back(segmentOf(piece, pieces, chars));
    result.polyphoneTargets = pieces.polyphoneTargets;
    return result;
}

MandarinG2P::Segment MandarinG2P::segmentOf(const Piece &piece, const Pieces &pieces,
                                            std::span<const std::string_view> chars) const {
    const std::string_view text = mandarinSpanText(chars.subspan(piece.begin, piece.end - piece.begin));
    switch (piece.kind) {
    case Piece::Kind::pinyin: {
        std::vector<std::string> readings;
        readings.reserve(piece.count);
        for (std::size_t k = piece.value; k < piece.value + piece.count; ++k)
            readings.push_back(index_->reading(pieces.readingIds[k]));
        return Segment::pinyin(std::move(readings), std::string(text));
    }
    case Piece::Kind::punctuation:
        return Segment::punctuation(std::string(text));
    case Piece::Kind::literal:
        return Segment::literal(std::string(text));
    case Piece::Kind::syllables:
        return Segment::syllables(pieces.syllableRuns[piece.value]);
    case Piece::Kind::lexiconLiteral:
        return Segment::literal(pieces.texts[piece.value]);
    case Piece::Kind::bopomofoOverride:
        return Segment::bopomofoOverride(pieces.texts[piece.value]);
    }
    return Segment::literal(std::string(text));
}

MandarinG2P::Pieces MandarinG2P::piecesOf(std::span<const std::string_view> chars,
                                          std::span<const char32_t> inertScalars,
                                          const MandarinCustomLexicon &lexicon) const {
    const std::size_t n = chars.size();
    const MandarinReadingIndex &index = *index_;
    std::vector<MandarinCharInfo> info(n);
    std::vector<uint32_t> notInertBefore(n + 1, 0); // characters before i that are not inert
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view c = chars[i];
        if (!inertScalars.empty()) {
            info[i] = {inertScalars[i], true, true};
        } else if (!c.empty()) {
            std::size_t offset = 0;
            info[i].first = UnicodeUtf8::nextScalar(c, offset);
            info[i].single = offset == c.size();
            info[i].inert = info[i].single && UnicodeUtf8::isInertScalar(info[i].first);
        }
        notInertBefore[i + 1] = notInertBefore[i] + (info[i].inert ? 0 : 1);
    }
    Pieces out;
    out.pieces.reserve(n);
    out.readingIds.reserve(n);
    // A pinyin piece over characters [i, i + w), w >= 2, when they are a phrase. The bit filter
    // answers only for keys that begin with two inert characters, whose first scalars are those of
    // their NFC form.
    const auto phraseAt = [&](std::size_t i, std::size_t w) -> std::optional<Piece> {
        if (info[i].inert && info[i + 1].inert && !index.mayHavePhrase(info[i].first, info[i + 1].first, w))
            return std::nullopt;
        const std::string_view text = mandarinSpanText(chars.subspan(i, w));
        const std::size_t firstReading = out.readingIds.size();
        const bool found = notInertBefore[i + w] == notInertBefore[i]
                               ? index.appendPhrase(text, out.readingIds)
                               : CanonicalKeys::withCanonicalKey(text, [&](std::string_view key) {
                                     return index.appendPhrase(key, out.readingIds);
                                 });
        if (!found)
            return std::nullopt;
        return Piece{Piece::Kind::pinyin, static_cast<uint32_t>(i), static_cast<uint32_t>(i + w),
                     static_cast<uint32_t>(firstReading), static_cast<uint32_t>(out.readingIds.size() - firstReading)};
    };

    std::size_t literalBegin = 0, literalEnd = 0; // the literal buffer: always characters side by side
    std::size_t runStart = 0, runLength = 0;
    std::vector<char32_t> runScalars;
    std::vector<std::size_t> wordLengths;
    const auto push = [&out](Piece::Kind kind, std::size_t begin, std::size_t end, uint32_t value = 0) {
        out.pieces.push_back({kind, static_cast<uint32_t>(begin), static_cast<uint32_t>(end), value, 0});
    };
    const auto flushLiteral = [&] {
        if (literalEnd > literalBegin)
            push(Piece::Kind::literal, literalBegin, literalEnd);
        literalBegin = literalEnd = 0;
    };
    const auto flushRun = [&] {
        if (runLength == 0)
            return;
        flushLiteral();
        if (jiebaHmm_) {
            runScalars.clear();
            for (std::size_t k = runStart; k < runStart + runLength; ++k)
                runScalars.push_back(info[k].single ? info[k].first : MandarinJiebaHmm::notOneScalar);
            jiebaHmm_->wordLengths(runScalars, wordLengths);
        } else {
            wordLengths.assign(runLength, 1);
        }
        std::size_t wordBegin = runStart;
        for (const std::size_t length : wordLengths) {
            const std::optional<Piece> phrase = length >= 2 ? phraseAt(wordBegin, length) : std::nullopt;
            if (phrase) {
                out.pieces.push_back(*phrase);
            } else {
                for (std::size_t k = wordBegin; k < wordBegin + length; ++k) {
                    const MandarinReadingIndex::Single *single = index.findSingle(info[k].first);
                    if (!single || single->readingCount == 0) {
                        push(Piece::Kind::literal, k, k + 1);
                        continue;
                    }
                    if (single->readingCount >= 2)
                        out.polyphoneTargets.push_back({out.pieces.size(), k});
                    out.pieces.push_back({Piece::Kind::pinyin, static_cast<uint32_t>(k), static_cast<uint32_t>(k + 1),
                                          static_cast<uint32_t>(out.readingIds.size()), 1});
                    out.readingIds.push_back(single->firstReading);
                }
            }
            wordBegin += length;
        }
        runLength = 0;
    };

    const std::size_t window = std::max<std::size_t>(dict_.maxPhraseCharCount(), 2);
    // The phrase table lies mostly outside the caches, and the positions ahead are known: asking for
    // their slots some characters early lets those loads overlap instead of waiting one by one.
    // The filter words are asked for further ahead still, since the slots' prefetch reads them.
    constexpr std::size_t prefetchDistance = 16, filterPrefetchDistance = 64;
    std::size_t prefetched = 0;
    const auto prefetchUpTo = [&](std::size_t limit) {
        for (; prefetched < limit; ++prefetched) {
            if (const std::size_t q = prefetched + filterPrefetchDistance - prefetchDistance;
                q + 1 < n && info[q].inert && info[q + 1].inert)
                index.prefetchFilter(info[q].first, info[q + 1].first);
            // A character no phrase takes is looked up in the singles, and cut by the jieba HMM.
            index.prefetchSingle(info[prefetched].first);
            if (jiebaHmm_ && info[prefetched].single)
                jiebaHmm_->prefetchEmission(info[prefetched].first);
            const std::size_t p = prefetched;
            if (p + 1 >= n || !info[p].inert || !info[p + 1].inert)
                continue;
            for (std::size_t w = 2; w <= std::min(n - p, window); ++w)
                if (notInertBefore[p + w] == notInertBefore[p] &&
                    index.mayHavePhrase(info[p].first, info[p + 1].first, w))
                    index.prefetchPhrase(mandarinSpanText(chars.subspan(p, w)));
        }
    };
    std::size_t i = 0;
    while (i < n) {
        prefetchUpTo(std::min(n, i + prefetchDistance));
        const bool isPunctuation = mandarinIsPunctuation(chars[i], info[i]);
        if (isPunctuation || info[i].first <= 0x7F) {
            flushRun();
            if (isPunctuation) {
                flushLiteral();
                push(Piece::Kind::punctuation, i, i + 1);
            } else {
                if (literalEnd == literalBegin)
                    literalBegin = i;
                literalEnd = i + 1;
            }
            ++i;
            continue;
        }
        if (!lexicon.isEmpty()) {
            if (std::optional<MandarinCustomLexicon::Match> match = lexicon.longestMatch(chars, i)) {
                flushRun();
                flushLiteral();
                std::vector<Segment> hit;
                emitLexiconHit(match->tokens, hit);
                for (Segment &segment : hit) {
                    if (segment.segmentCase == Segment::Case::syllables) {
                        push(Piece::Kind::syllables, i, i, static_cast<uint32_t>(out.syllableRuns.size()));
                        out.syllableRuns.push_back(std::move(segment.syllableList));
                    } else {
                        push(Piece::Kind::lexiconLiteral, i, i, static_cast<uint32_t>(out.texts.size()));
                        out.texts.push_back(std::move(segment.text));
                    }
                }
                i += std::max<std::size_t>(match->length, 1);
                continue;
            }
        }
        bool phraseFound = false;
        if (n - i >= 2) {
            for (std::size_t w = std::min(n - i, window); w >= 2 && !phraseFound; --w) {
                if (const std::optional<Piece> phrase = phraseAt(i, w)) {
                    flushRun();
                    flushLiteral();
                    out.pieces.push_back(*phrase);
                    i += w;
                    phraseFound = true;
                }
            }
        }
        if (phraseFound)
            continue;
        if (runLength == 0)
            runStart = i;
        ++runLength;
        ++i;
    }
    flushRun();
    flushLiteral();
    return out;
}

void MandarinG2P::emitLexiconHit(const std::vector<MandarinCustomLexicon::Token> &tokens,
                                 std::vector<Segment> &segments) {
    std::vector<MandarinPinyinNormalizer::Syllable> pendingSyllables;
    std::string pendingBopomofo;
    for (const MandarinCustomLexicon::Token &token : tokens) {
        if (token.tokenCase == MandarinCustomLexicon::Token::Case::bopomofo) {
            if (!pendingSyllables.empty())
                segments.push_back(Segment::syllables(std::move(pendingSyllables)));
            pendingSyllables.clear();
            pendingBopomofo += token.bopomofoText;
        } else {
            if (!pendingBopomofo.empty())
                segments.push_back(Segment::literal(std::move(pendingBopomofo)));
            pendingBopomofo.clear();
            pendingSyllables.push_back(token.syllableValue);
        }
    }
    if (!pendingSyllables.empty())
        segments.push_back(Segment::syllables(std::move(pendingSyllables)));
    if (!pendingBopomofo.empty())
        segments.push_back(Segment::literal(std::move(pendingBopomofo)));
}

} // namespace DuzezorEduzu
