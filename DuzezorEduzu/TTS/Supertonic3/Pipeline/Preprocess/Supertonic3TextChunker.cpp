#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "platform/text/UnicodeText.h"

#include <array>
#include <utility>

namespace DuzezorEduzu {

namespace {

constexpr std::array<std::string_view, 21> supertonic3Abbreviations{
    "Dr.",   "Mr.",  "Mrs.", "Ms.", "Prof.", "Sr.",  "Jr.", "St.",  "Ave.", "Rd.",  "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

// The regular-expression class \s at a byte offset; `next` moves past the scalar.
bool supertonic3RegexSpaceAt(std::string_view text, std::size_t offset, std::size_t &next) {
    next = offset;
    const char32_t c = UnicodeUtf8::nextScalar(text, next);
    return platform::text::UnicodeText::isRegexSpace(static_cast<UChar32>(c));
}

// The end of the run of \s starting at `offset`, and the end of the last line feed inside it.
std::pair<std::size_t, std::size_t> supertonic3SpaceRun(std::string_view text, std::size_t offset) {
    std::size_t lastLineFeedEnd = std::string_view::npos;
    std::size_t next = offset;
    while (offset < text.size() && supertonic3RegexSpaceAt(text, offset, next)) {
        if (text[offset] == '\n')
            lastLineFeedEnd = next;
        offset = next;
    }
    return {offset, lastLineFeedEnd};
}

std::string_view supertonic3Trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        std::size_t next = begin;
        if (!UnicodeUtf8::isWhiteSpace(UnicodeUtf8::nextScalar(text, next)))
            break;
        begin = next;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t next = start;
        if (!UnicodeUtf8::isWhiteSpace(UnicodeUtf8::nextScalar(text, next)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view supertonic3TrimmedBlanks(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos)
        return {};
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

int supertonic3Length(std::string_view text) {
    return static_cast<int>(UnicodeUtf8::characterCount(text));
}

// Appends pieces to a running chunk joined by `separator`, emitting the chunk when its length, the
// separator's and the next piece's together pass the limit.
class Supertonic3Packer {
public:
    Supertonic3Packer(int maxLen, std::string_view separator, std::vector<std::string> &into)
        : maxLen_(maxLen), separator_(separator), separatorLength_(supertonic3Length(separator)),
          into_(into) {}

    void add(std::string_view piece, int pieceLength) {
        if (!running_.empty() && runningLength_ + separatorLength_ + pieceLength > maxLen_)
            emit();
        if (!running_.empty()) {
            running_ += separator_;
            runningLength_ += separatorLength_;
        }
        running_ += piece;
        runningLength_ += pieceLength;
    }

    void emit() {
        const std::string_view trimmed = supertonic3Trimmed(running_);
        if (!trimmed.empty())
            into_.emplace_back(trimmed);
        running_.clear();
        runningLength_ = 0;
    }

private:
    int maxLen_;
    std::string_view separator_;
    int separatorLength_;
    std::vector<std::string> &into_;
    std::string running_;
    int runningLength_ = 0;
};

// Whether the text up to a sentence mark, blanks trimmed, and the mark end with an abbreviation.
bool supertonic3EndsWithAbbreviation(std::string_view beforeMark, char mark) {
    const std::string_view body = supertonic3TrimmedBlanks(beforeMark);
    for (const auto abbreviation : supertonic3Abbreviations)
        if (abbreviation.back() == mark && body.ends_with(abbreviation.substr(0, abbreviation.size() - 1)))
            return true;
    return false;
}

} // namespace

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, int maxLen) {
    std::vector<std::string> chunks;
    const std::string_view trimmed = supertonic3Trimmed(text);
    if (trimmed.empty())
        return chunks;
    for (const std::string_view paragraph : splitParagraphs(trimmed)) {
        const std::string_view body = supertonic3Trimmed(paragraph);
        if (body.empty())
            continue;
        if (supertonic3Length(body) > maxLen)
            packSentences(body, maxLen, chunks);
        else
            chunks.emplace_back(body);
    }
    return chunks;
}

// Breaks are "\n\s*\n": from a line feed through the last line feed of the white-space run after it.
std::vector<std::string_view> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
    std::vector<std::string_view> paragraphs;
    std::size_t start = 0;
    std::size_t at = 0;
    while ((at = text.find('\n', at)) != std::string_view::npos) {
        const auto [runEnd, lastLineFeedEnd] = supertonic3SpaceRun(text, at + 1);
        if (lastLineFeedEnd == std::string_view::npos) {
            at = runEnd;
            continue;
        }
        paragraphs.push_back(text.substr(start, at - start));
        start = at = lastLineFeedEnd;
    }
    if (start < text.size())
        paragraphs.push_back(text.substr(start));
    return paragraphs;
}

// Ends are "([.!?])\s+", unless the text up to the mark ends with an abbreviation.
std::vector<std::string_view> Supertonic3TextChunker::splitSentences(std::string_view text) {
    std::vector<std::string_view> sentences;
    std::size_t splitPoint = 0;
    std::size_t at = 0;
    while ((at = text.find_first_of(".!?", at)) != std::string_view::npos) {
        const std::size_t runEnd = supertonic3SpaceRun(text, at + 1).first;
        if (runEnd == at + 1) {
            ++at;
            continue;
        }
        if (!supertonic3EndsWithAbbreviation(text.substr(splitPoint, at - splitPoint), text[at])) {
            sentences.push_back(text.substr(splitPoint, runEnd - splitPoint));
            splitPoint = runEnd;
        }
        at = runEnd;
    }
    if (splitPoint < text.size())
        sentences.push_back(text.substr(splitPoint));
    if (sentences.empty())
        sentences.push_back(text);
    return sentences;
}

void Supertonic3TextChunker::packSentences(std::string_view text, int maxLen,
                                           std::vector<std::string> &into) {
    Supertonic3Packer packer(maxLen, " ", into);
    for (const std::string_view sentence : splitSentences(text)) {
        const std::string_view trimmed = supertonic3Trimmed(sentence);
        if (trimmed.empty())
            continue;
        const int length = supertonic3Length(trimmed);
        if (length > maxLen) {
            packer.emit();
            packCommas(trimmed, maxLen, into);
        } else {
            packer.add(trimmed, length);
        }
    }
    packer.emit();
}

void Supertonic3TextChunker::packCommas(std::string_view text, int maxLen, std::vector<std::string> &into) {
    Supertonic3Packer packer(maxLen, ", ", into);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        const std::string_view piece = supertonic3Trimmed(text.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty())
            continue;
        const int length = supertonic3Length(piece);
        if (length > maxLen) {
            packer.emit();
            packWords(piece, maxLen, into);
        } else {
            packer.add(piece, length);
        }
    }
    packer.emit();
}

void Supertonic3TextChunker::packWords(std::string_view text, int maxLen, std::vector<std::string> &into) {
    Supertonic3Packer packer(maxLen, " ", into);
    std::size_t offset = 0;
    std::size_t wordStart = std::string_view::npos;
    while (offset < text.size()) {
        std::size_t next = offset;
        const bool space = UnicodeUtf8::isWhiteSpace(UnicodeUtf8::nextScalar(text, next));
        if (space && wordStart != std::string_view::npos) {
            const std::string_view word = text.substr(wordStart, offset - wordStart);
            packer.add(word, supertonic3Length(word));
            wordStart = std::string_view::npos;
        } else if (!space && wordStart == std::string_view::npos) {
            wordStart = offset;
        }
        offset = next;
    }
    if (wordStart != std::string_view::npos)
        packer.add(text.substr(wordStart), supertonic3Length(text.substr(wordStart)));
    packer.emit();
}

} // namespace DuzezorEduzu
