#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace DuzezorEduzu {

namespace {

// The text of consecutive characters; they lie side by side in one buffer (see segmentWith).
std::string_view mandarinSpanText(std::span<const std::string_view> characters) {
    if (characters.empty())
        return {};
    const char *begin = characters.front().data();
    const char *end = characters.back().data() + characters.back().size();
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// The scalar of a character that is one inert scalar (so its NFC form is itself), else nothing.
std::optional<char32_t> mandarinInertScalar(std::string_view character) {
    if (character.empty())
        return std::nullopt;
    std::size_t offset = 0;
    const char32_t scalar = UnicodeUtf8::nextScalar(character, offset);
    if (offset != character.size() || !UnicodeUtf8::isInertScalar(scalar))
        return std::nullopt;
    return scalar;
}

// Whether the characters (two or more) may be a phrase; only a sure "no" skips the lookup.
bool mandarinMayBePhrase(const MandarinPinyinDict &dict, std::span<const std::string_view> characters) {
    const std::optional<char32_t> first = mandarinInertScalar(characters[0]);
    const std::optional<char32_t> second = mandarinInertScalar(characters[1]);
    return !first || !second || dict.mayHavePhrase(*first, *second, characters.size());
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
    return segmentWith(chars, *lexiconSnapshot());
}

MandarinG2P::SegmentResult MandarinG2P::segmentWith(std::span<const std::string_view> chars,
                                                    const MandarinCustomLexicon &lexicon) const {
    // The characters copied side by side, so any stretch of them is one view.
    std::string joined;
    for (std::string_view character : chars)
        joined += character;
    std::vector<std::string_view> characters;
    characters.reserve(chars.size());
    std::size_t offset = 0;
    for (std::string_view character : chars) {
        characters.emplace_back(joined.data() + offset, character.size());
        offset += character.size();
    }

    SegmentResult result;
    result.segments.reserve(characters.size());
    std::string literalBuffer;
    std::size_t runStart = 0, runLength = 0;
    const auto flushLiteral = [&] {
        if (!literalBuffer.empty())
            result.segments.push_back(Segment::literal(std::move(literalBuffer)));
        literalBuffer.clear();
    };
    const auto flushRun = [&] {
        if (runLength == 0)
            return;
        flushLiteral();
        flushHanziRun(std::span(characters).subspan(runStart, runLength), runStart, result);
        runLength = 0;
    };

    const std::size_t n = characters.size();
    const std::size_t window = std::max<std::size_t>(dict_.maxPhraseCharCount(), 2);
    const CanonicalStringSet &allowedPunctuation = MandarinBopomofoMap::allowedPunctuation();
    std::size_t i = 0;
    while (i < n) {
        const std::string_view c = characters[i];
        const bool isPunctuation = allowedPunctuation.contains(c);
        if (isPunctuation || UnicodeUtf8::firstScalar(c) <= 0x7F) {
            flushRun();
            if (isPunctuation) {
                flushLiteral();
                result.segments.push_back(Segment::punctuation(std::string(c)));
            } else {
                literalBuffer += c;
            }
            ++i;
            continue;
        }
        if (std::optional<MandarinCustomLexicon::Match> match = lexicon.longestMatch(characters, i)) {
            flushRun();
            flushLiteral();
            emitLexiconHit(match->tokens, result.segments);
            i += std::max<std::size_t>(match->length, 1);
            continue;
        }
        bool phraseFound = false;
        if (n - i >= 2) {
            for (std::size_t w = std::min(n - i, window); w >= 2 && !phraseFound; --w) {
                const std::span<const std::string_view> candidate = std::span(characters).subspan(i, w);
                if (!mandarinMayBePhrase(dict_, candidate))
                    continue;
                const std::string_view candidateText = mandarinSpanText(candidate);
                if (const std::vector<std::string> *readings = dict_.findPhrase(candidateText)) {
                    flushRun();
                    flushLiteral();
                    result.segments.push_back(Segment::pinyin(*readings, std::string(candidateText)));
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
    return result;
}

void MandarinG2P::flushHanziRun(std::span<const std::string_view> run, std::size_t runStart,
                                SegmentResult &result) const {
    std::vector<std::size_t> wordLengths;
    if (jiebaHmm_)
        wordLengths = jiebaHmm_->wordLengths(run);
    else
        wordLengths.assign(run.size(), 1);
    std::size_t offset = 0;
    for (const std::size_t length : wordLengths) {
        const std::span<const std::string_view> word = run.subspan(offset, length);
        const std::string_view wordText = mandarinSpanText(word);
        const std::vector<std::string> *phrase =
            length >= 2 && mandarinMayBePhrase(dict_, word) ? dict_.findPhrase(wordText) : nullptr;
        if (phrase) {
            result.segments.push_back(Segment::pinyin(*phrase, std::string(wordText)));
        } else {
            for (std::size_t j = 0; j < length; ++j) {
                const auto found =
                    dict_.singles().find(static_cast<uint32_t>(UnicodeUtf8::firstScalar(word[j])));
                if (found == dict_.singles().end() || found->second.empty()) {
                    result.segments.push_back(Segment::literal(std::string(word[j])));
                    continue;
                }
                if (found->second.size() >= 2)
                    result.polyphoneTargets.push_back({result.segments.size(), runStart + offset + j});
                result.segments.push_back(Segment::pinyin({found->second.front()}, std::string(word[j])));
            }
        }
        offset += length;
    }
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
