#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "platform/text/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace DuzezorEduzu::PocketTtsSynthesizer {

namespace {
namespace UT = platform::text::UnicodeText;

UChar32 chunkFirstScalar(std::string_view text) {
    if (text.empty())
        return -1;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    return c;
}

bool chunkIsNumber(std::string_view character) {
    const UChar32 c = chunkFirstScalar(character);
    if (c < 0)
        return false;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool chunkIsUppercase(std::string_view character) {
    const UChar32 c = chunkFirstScalar(character);
    return c >= 0 && u_isUUppercase(c);
}

// Trims scalars that `strip` accepts from both ends.
template <typename Strip> std::string_view chunkTrim(std::string_view text, Strip strip) {
    auto scalarBefore = [&](std::size_t end, std::size_t &start) {
        int32_t i = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV(text.data(), 0, i, c);
        start = static_cast<std::size_t>(i);
        return c;
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        int32_t i = static_cast<int32_t>(begin);
        UChar32 c;
        U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
        if (c < 0 || !strip(c))
            break;
        begin = static_cast<std::size_t>(i);
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = 0;
        const UChar32 c = scalarBefore(end, start);
        if (c < 0 || !strip(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view chunkTrimSpaces(std::string_view text) {
    return chunkTrim(text, [](UChar32 c) { return UT::isBlank(c); });
}

std::vector<std::string_view> chunkWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos)
            space = text.size();
        if (space > start)
            words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

template <typename Words> std::string chunkJoin(const Words &words) {
    std::string joined;
    for (const auto &word : words) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return joined;
}

std::string cleanChunkText(std::string_view input, PocketTtsLanguage language) {
    const std::string_view trimmed = chunkTrim(input, [](UChar32 c) { return UT::isWhiteSpace(c); });
    const bool french = language == PocketTtsLanguage::french24L;
    std::string cleaned;
    cleaned.reserve(trimmed.size());
    bool inSpace = false;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(trimmed.size());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(trimmed.data(), i, n, c);
        if (c == 0x2018 || c == 0x2019)
            c = '\'';
        else if (c == 0x201C || c == 0x201D || (french && (c == 0xAB || c == 0xBB)))
            c = '"';
        else if (french && (c == 0xA0 || c == 0x202F))
            c = ' ';
        if (c >= 0 && UT::isWhiteSpace(c)) {
            if (!inSpace)
                cleaned += ' ';
            inSpace = true;
            continue;
        }
        inSpace = false;
        if (c >= 0 && c < 0x80)
            cleaned += static_cast<char>(c);
        else
            cleaned.append(
                trimmed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return cleaned;
}

// Offset (from `base`) of the first scalar of `character` that is not blank; npos when all are blank.
std::size_t chunkFirstNonBlank(std::string_view character, std::size_t base) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(character.size());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(character.data(), i, n, c);
        if (c < 0 || !UT::isBlank(c))
            return base + static_cast<std::size_t>(start);
    }
    return std::string::npos;
}

// The last space-separated word of a sentence that ends in ".", the period left out and the sentence's
// leading blanks trimmed, found from the end: the text before the word is never read.
std::string_view chunkLastWordBeforePeriod(std::string_view sentence, std::size_t firstNonBlank) {
    std::size_t end = sentence.size() - 1;
    while (end > 0 && sentence[end - 1] == ' ')
        --end;
    std::size_t start = end;
    while (start > 0 && sentence[start - 1] != ' ')
        --start;
    if (firstNonBlank == std::string::npos || end <= firstNonBlank)
        return {};
    start = std::max(start, firstNonBlank);
    return sentence.substr(start, end - start);
}

bool chunkIsClauseSeparator(char c) {
    return c == ',' || c == ';' || c == ':';
}

// The token and cache tests every splitter shares.
struct ChunkLimits {
    const SentencePieceTokenizer &tokenizer;
    int maxTokens;
    std::optional<int> voiceCachePosition;
    PocketTtsLanguage language;

    std::size_t raw(std::string_view text) const { return text.empty() ? 0 : tokenizer.encode(text).size(); }

    bool fits(std::string_view text, bool isMidSentence) const {
        const auto normalized = normalizeText(text, isMidSentence, language).text;
        const auto tokens = static_cast<int64_t>(raw(normalized));
        if (tokens > maxTokens)
            return false;
        if (!voiceCachePosition)
            return true;
        return *voiceCachePosition + tokens + estimateRequiredCacheFrames(normalized) <=
               PocketTtsConstants::kvCacheMaxLen;
    }
};

std::vector<std::string> wordPieces(std::string_view text, const ChunkLimits &limits) {
    const auto words = chunkWords(text);
    if (words.size() < 2)
        return {std::string(text)};
    std::vector<std::vector<std::string_view>> pieces;
    std::vector<std::string_view> current;
    for (auto word : words) {
        current.push_back(word);
        if (current.size() == 1 || limits.fits(chunkJoin(current), false))
            continue;
        current.pop_back();
        pieces.push_back(current);
        current = {word};
    }
    if (!current.empty())
        pieces.push_back(current);
    // A lone last word is pulled together with the previous piece's last word when both still fit.
    if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() >= 2) {
        auto previous = pieces[pieces.size() - 2];
        std::vector<std::string_view> last{previous.back(), pieces.back().front()};
        previous.pop_back();
        if (limits.fits(chunkJoin(previous), false) && limits.fits(chunkJoin(last), false)) {
            pieces[pieces.size() - 2] = previous;
            pieces.back() = last;
        }
    }
    std::vector<std::string> result;
    for (const auto &piece : pieces)
        result.push_back(chunkJoin(piece));
    return result;
}

std::vector<std::string> oversizedPieces(std::string_view sentence, const ChunkLimits &limits) {
    std::vector<std::string> result;
    std::string current;
    for (const auto &clause : splitAtClauseBoundaries(sentence)) {
        std::string candidate = current.empty() ? clause : current + " " + clause;
        if (limits.fits(candidate, false)) {
            current = std::move(candidate);
            continue;
        }
        if (!current.empty())
            result.push_back(current);
        current.clear();
        if (limits.fits(clause, false)) {
            current = clause;
        } else {
            for (auto &piece : wordPieces(clause, limits))
                result.push_back(std::move(piece));
        }
    }
    if (!current.empty())
        result.push_back(current);
    if (result.empty())
        result.emplace_back(sentence);
    return result;
}
} // namespace

const std::set<std::string, std::less<>> &abbreviations() {
    static const std::set<std::string, std::less<>> words{
        "dr",  "mr",   "mrs",  "ms",   "prof", "sr",     "jr",   "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg",  "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt",  "capt", "lt",   "col",  "maj",    "cmdr", "adm", "rev", "sen", "rep"};
    return words;
}

const std::set<std::string, std::less<>> &frenchAbbreviations() {
    static const std::set<std::string, std::less<>> words{
        "m",   "mm",  "mme",  "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
        "mes", "st",  "ste",  "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
        "pp",  "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return words;
}

NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language) {
    std::string result = cleanChunkText(text, language);
    if (!isMidSentence) {
        while (!result.empty() && chunkIsClauseSeparator(result.back()))
            result.pop_back();
        result = std::string(chunkTrimSpaces(result));
        if (!result.empty()) {
            const auto characters = UT::characters(result);
            const UChar32 first = chunkFirstScalar(characters.front());
            if (first >= 0 && UT::isLetter(first))
                result = UT::uppercased(characters.front()) + result.substr(characters.front().size());
        }
        if (!result.empty() && result.back() != '.' && result.back() != '!' && result.back() != '?')
            result += '.';
    }
    if (isMidSentence || chunkWords(result).size() >= PocketTtsConstants::shortTextWordThreshold)
        return {result, PocketTtsConstants::longTextExtraFrames};
    return {"        " + result, PocketTtsConstants::shortTextPadFrames};
}

int estimateRequiredCacheFrames(std::string_view text) {
    std::size_t words = 0;
    bool inWord = false;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        const bool space = c >= 0 && UT::isWhiteSpace(c);
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    const double frames = std::ceil((static_cast<double>(words) * 0.5 + 2.0) * 12.5);
    return std::max(1, static_cast<int>(frames));
}

int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition) {
    if (requested < 1)
        throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    if (voiceCachePosition > PocketTtsConstants::kvCacheMaxLen - 2)
        throw PocketTTSError::processingFailed(
            "PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) +
            " of 512 cache positions, leaving too little room for generation");
    return std::min(requested, PocketTtsConstants::kvCacheMaxLen - 1 - voiceCachePosition);
}

void requireRoomForSpeech(int voiceCachePosition) {
    // The smallest chunk is one word and the mark the normaliser closes it with, plus one frame: a voice
    // that leaves less can never produce a frame, so it is refused before anything runs.
    constexpr int smallestChunkPositions = 3;
    if (voiceCachePosition < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    if (voiceCachePosition > PocketTtsConstants::kvCacheMaxLen - smallestChunkPositions)
        throw PocketTTSError::processingFailed(
            "PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) +
            " of 512 cache positions, leaving too little room for generation");
}

int voiceCachePosition(const PocketTtsVoiceData &voice) {
    // The voice file's 64-bit offsets are clamped, not cut to their low bits: 2^32 + 5 must stay too
    // large for the cache instead of passing as 5.
    const auto clamped = [](int64_t position) {
        return static_cast<int>(
            std::clamp<int64_t>(position, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    if (voice.cacheSnapshot) {
        if (voice.cacheSnapshot->layers.empty())
            return clamped(voice.cacheSnapshot->cacheSeqLen);
        int64_t largest = voice.cacheSnapshot->layers.front().offset;
        for (const auto &layer : voice.cacheSnapshot->layers)
            largest = std::max(largest, layer.offset);
        return clamped(largest);
    }
    // Counted in 64 bits: the prompt's frames plus the begin-of-sequence row must not wrap to a
    // negative position for the largest promptLength.
    return voice.promptLength > 0 ? clamped(int64_t{voice.promptLength} + 1) : 0;
}

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto &known = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
    const auto characters = UT::characters(text);
    std::vector<std::string> sentences;
    std::string current;
    auto finish = [&] {
        const auto trimmed = chunkTrimSpaces(current);
        if (!trimmed.empty())
            sentences.emplace_back(trimmed);
        current.clear();
    };
    // Where the sentence's left-trimmed text begins: found once per sentence, so a run of periods that
    // do not end it (abbreviations, initials, decimals) costs no rescan of everything before them.
    std::size_t firstNonBlank = std::string::npos;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto &character = characters[i];
        const std::size_t appendedAt = current.size();
        current += character;
        if (firstNonBlank == std::string::npos)
            firstNonBlank = chunkFirstNonBlank(character, appendedAt);
        if (character == "!" || character == "?") {
            finish();
            firstNonBlank = std::string::npos;
            continue;
        }
        if (character != ".")
            continue;
        if (i + 1 < characters.size() && chunkIsNumber(characters[i + 1]))
            continue;
        const std::string_view last = chunkLastWordBeforePeriod(current, firstNonBlank);
        if (known.count(UT::lowercased(last)))
            continue;
        if (UT::characterCount(last) == 1 && chunkIsUppercase(last))
            continue;
        finish();
        firstNonBlank = std::string::npos;
    }
    finish();
    return sentences;
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view text) {
    const auto characters = UT::characters(text);
    std::vector<std::string> clauses;
    std::string current;
    auto finish = [&] {
        const auto trimmed = chunkTrimSpaces(current);
        if (!trimmed.empty())
            clauses.emplace_back(trimmed);
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto &character = characters[i];
        current += character;
        if (character == ";" || character == ":") {
            finish();
        } else if (character == ",") {
            const bool digitGroup = i > 0 && i + 1 < characters.size() && chunkIsNumber(characters[i - 1]) &&
                                    chunkIsNumber(characters[i + 1]);
            if (!digitGroup)
                finish();
        }
    }
    finish();
    return clauses;
}

std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer &tokenizer,
                                               int maxTokens, std::optional<int> voiceCachePosition,
                                               PocketTtsLanguage language) {
    return wordPieces(text, ChunkLimits{tokenizer, maxTokens, voiceCachePosition, language});
}

std::vector<std::string> splitOversizedSentence(std::string_view sentence,
                                                const SentencePieceTokenizer &tokenizer, int maxTokens,
                                                std::optional<int> voiceCachePosition,
                                                PocketTtsLanguage language) {
    return oversizedPieces(sentence, ChunkLimits{tokenizer, maxTokens, voiceCachePosition, language});
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer &tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> voiceCachePosition,
                                             PocketTtsLanguage language) {
    const ChunkLimits limits{tokenizer, maxTokens, voiceCachePosition, language};
    const std::size_t budget = static_cast<std::size_t>(
        std::max(0, preferredMaxTokens && *preferredMaxTokens < maxTokens ? *preferredMaxTokens : maxTokens));
    const std::string cleaned = cleanChunkText(text, language);
    if (limits.raw(cleaned) <= budget && limits.fits(cleaned, false))
        return {{cleaned, false}};

    std::vector<TextChunk> pieces;
    for (const auto &sentence : splitSentences(cleaned, language)) {
        if (limits.fits(sentence, false)) {
            pieces.push_back({sentence, false});
            continue;
        }
        bool first = true;
        for (auto &piece : oversizedPieces(sentence, limits)) {
            pieces.push_back({std::move(piece), !first});
            first = false;
        }
    }
    if (pieces.empty())
        return {{cleaned, false}};

    std::vector<TextChunk> chunks;
    TextChunk current = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto &next = pieces[i];
        if (next.isMidSentence == current.isMidSentence) {
            std::string merged = current.text + " " + next.text;
            if (limits.raw(merged) <= budget && limits.fits(merged, current.isMidSentence)) {
                current.text = std::move(merged);
                continue;
            }
        }
        chunks.push_back(std::move(current));
        current = next;
    }
    chunks.push_back(std::move(current));
    return chunks;
}

} // namespace DuzezorEduzu::PocketTtsSynthesizer
