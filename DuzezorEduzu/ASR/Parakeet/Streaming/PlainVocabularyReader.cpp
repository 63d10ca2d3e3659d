#include "DuzezorEduzu/ASR/Parakeet/Streaming/PlainVocabularyReader.h"

#include "DuzezorEduzu/Shared/Text/StringUtils.h"

namespace DuzezorEduzu {

namespace {

// Accepts exactly what a strict JSON parser accepts inside the shapes it knows, and gives up on
// anything else instead of reporting it.
class PlainVocabularyScanner {
public:
    explicit PlainVocabularyScanner(std::string_view text) : text_(text) {}

    std::optional<std::map<std::int64_t, std::string>> read() {
        std::map<std::int64_t, std::string> pieces;
        skipSpace();
        if (!take('{'))
            return std::nullopt;
        skipSpace();
        if (!take('}')) {
            std::string name, piece;
            do {
                skipSpace();
                if (!readString(name))
                    return std::nullopt;
                skipSpace();
                if (!take(':'))
                    return std::nullopt;
                skipSpace();
                if (!readString(piece))
                    return std::nullopt;
                if (const auto id = StringUtils::parseSignedDecimal(name)) {
                    // An id named twice ("7" again, or "07") is for the general reader to settle.
                    const std::size_t before = pieces.size();
                    pieces.emplace_hint(pieces.end(), *id, std::move(piece));
                    if (pieces.size() == before)
                        return std::nullopt;
                }
                skipSpace();
            } while (take(','));
            if (!take('}'))
                return std::nullopt;
        }
        skipSpace();
        if (at_ != text_.size())
            return std::nullopt;
        return pieces;
    }

private:
    bool take(char c) {
        if (at_ == text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }

    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    bool readString(std::string &out) {
        out.clear();
        if (!take('"'))
            return false;
        while (at_ < text_.size()) {
            // Plain ASCII goes over in runs.
            const std::size_t start = at_;
            while (at_ < text_.size()) {
                const auto c = static_cast<unsigned char>(text_[at_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++at_;
            }
            out.append(text_.substr(start, at_ - start));
            if (at_ == text_.size())
                return false;
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (!(c == '\\' ? readEscape(out) : readUtf8Sequence(out)))
                return false;
        }
        return false;
    }

    // One well-formed UTF-8 sequence (no overlong forms, no surrogates, nothing past U+10FFFF).
    bool readUtf8Sequence(std::string &out) {
        const auto lead = static_cast<unsigned char>(text_[at_]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // bounds of the byte after the lead
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            high = 0x8F;
        } else {
            return false;
        }
        if (text_.size() - at_ < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text_[at_ + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
                return false;
        }
        out.append(text_.substr(at_, length));
        at_ += length;
        return true;
    }

    bool readEscape(std::string &out) {
        ++at_; // the backslash
        if (at_ == text_.size())
            return false;
        switch (text_[at_++]) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return readUnicodeEscape(out);
        default:
            return false;
        }
    }

    // After "\u": a code unit, or a high surrogate with its low one in a second escape.
    bool readUnicodeEscape(std::string &out) {
        auto code = readHex4();
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF))
            return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!take('\\') || !take('u'))
                return false;
            const auto low = readHex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return false;
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        appendUtf8(*code, out);
        return true;
    }

    std::optional<char32_t> readHex4() {
        if (text_.size() - at_ < 4)
            return std::nullopt;
        char32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<char32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<char32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    static void appendUtf8(char32_t code, std::string &out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::map<std::int64_t, std::string>> readPlainVocabulary(std::string_view text) {
    return PlainVocabularyScanner(text).read();
}

} // namespace DuzezorEduzu
