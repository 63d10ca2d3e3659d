#include "platform/text/UnicodeText.h"

#include "platform/text/CharacterBreaks.h"

#include <cstring>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace platform::text::UnicodeText {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    const int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // ASCII eight bytes at a time: most text is mostly ASCII.
        while (length - i >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= length)
            break;
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

icu::UnicodeString lowercased(const icu::UnicodeString &text) {
    icu::UnicodeString copy(text);
    copy.toLower(icu::Locale::getRoot());
    return copy;
}

icu::UnicodeString uppercased(const icu::UnicodeString &text) {
    icu::UnicodeString copy(text);
    copy.toUpper(icu::Locale::getRoot());
    return copy;
}

namespace {

// Case mapping of ASCII and Latin-1 text without ICU: there every letter maps to one letter of the same
// UTF-8 length. Gives false for anything else (and for the three Latin-1 letters whose upper case lies
// outside: U+00B5, U+00DF, U+00FF), which then goes through ICU.
bool latin1CaseMapped(std::string_view text, bool upper, std::string &out) {
    out.assign(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto byte = static_cast<unsigned char>(out[i]);
        if (byte < 0x80) {
            if (upper && byte >= 'a' && byte <= 'z')
                out[i] = static_cast<char>(byte - 'a' + 'A');
            else if (!upper && byte >= 'A' && byte <= 'Z')
                out[i] = static_cast<char>(byte - 'A' + 'a');
            continue;
        }
        if ((byte != 0xC2 && byte != 0xC3) || i + 1 >= out.size())
            return false;
        const auto next = static_cast<unsigned char>(out[i + 1]);
        if (next < 0x80 || next > 0xBF)
            return false;
        const char32_t c = ((byte & 0x1Fu) << 6) | (next & 0x3Fu);
        if (upper && (c == 0xB5 || c == 0xDF || c == 0xFF))
            return false;
        if (upper && c >= 0xE0 && c != 0xF7)
            out[i + 1] = static_cast<char>(next - 0x20);
        else if (!upper && c >= 0xC0 && c <= 0xDE && c != 0xD7)
            out[i + 1] = static_cast<char>(next + 0x20);
        ++i;
    }
    return true;
}

} // namespace

std::string lowercased(std::string_view text) {
    std::string out;
    if (latin1CaseMapped(text, false, out))
        return out;
    return toUtf8(lowercased(fromUtf8(text)));
}

std::string uppercased(std::string_view text) {
    std::string out;
    if (latin1CaseMapped(text, true, out))
        return out;
    return toUtf8(uppercased(fromUtf8(text)));
}

icu::UnicodeString caseFolded(const icu::UnicodeString &text) {
    icu::UnicodeString copy(text);
    copy.foldCase();
    return copy;
}

namespace {} // namespace

// Below U+0300 and without a CR LF pair, every code unit is a character of its own.
bool oneUnitPerCharacter(const icu::UnicodeString &text) {
    const char16_t *p = text.getBuffer();
    int32_t n = text.length();
    for (int32_t i = 0; i < n; ++i) {
        if (p[i] >= 0x300)
            return false;
        if (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n')
            return false;
    }
    return true;
}

namespace {

icu::UnicodeString normalizedWith(const icu::Normalizer2 *(*instance)(UErrorCode &),
                                  const icu::UnicodeString &text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = instance(status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString out = normalizer->normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

} // namespace

icu::UnicodeString canonicalComposed(const icu::UnicodeString &text) {
    return normalizedWith(&icu::Normalizer2::getNFCInstance, text);
}

icu::UnicodeString compatibilityDecomposed(const icu::UnicodeString &text) {
    return normalizedWith(&icu::Normalizer2::getNFKDInstance, text);
}

icu::UnicodeString compatibilityComposed(const icu::UnicodeString &text) {
    return normalizedWith(&icu::Normalizer2::getNFKCInstance, text);
}

icu::UnicodeString canonicalDecomposed(const icu::UnicodeString &text) {
    return normalizedWith(&icu::Normalizer2::getNFDInstance, text);
}

icu::UnicodeString diacriticFolded(const icu::UnicodeString &text) {
    const icu::UnicodeString decomposed = canonicalDecomposed(text);
    icu::UnicodeString folded;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            folded.append(c);
    }
    return folded;
}

std::vector<int32_t> characterBoundaries(const icu::UnicodeString &text) {
    std::vector<int32_t> out;
    if (oneUnitPerCharacter(text)) {
        out.reserve(static_cast<std::size_t>(text.length()) + 1);
        for (int32_t i = 0; i <= text.length(); ++i)
            out.push_back(i);
        return out;
    }
    icu::BreakIterator *it = characterBreaks();
    if (!it) { // no break data: fall back to code points
        for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
            out.push_back(i);
        out.push_back(text.length());
        return out;
    }
    it->setText(text);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
        out.push_back(b);
    if (out.empty())
        out.push_back(0);
    return out;
}

std::size_t characterCount(const icu::UnicodeString &text) {
    if (oneUnitPerCharacter(text))
        return static_cast<std::size_t>(text.length());
    return characterBoundaries(text).size() - 1;
}

std::size_t characterCount(std::string_view utf8) {
    bool ascii = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            ascii = false;
            break;
        }
    if (ascii)
        return utf8.size();
    return characterCount(fromUtf8(utf8));
}

std::vector<std::string> characters(std::string_view utf8) {
    icu::UnicodeString text = fromUtf8(utf8);
    std::vector<int32_t> b = characterBoundaries(text);
    std::vector<std::string> out;
    out.reserve(b.size());
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        out.push_back(toUtf8(icu::UnicodeString(text, b[i], b[i + 1] - b[i])));
    return out;
}

bool isLetterOrNumberSlow(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isLetterSlow(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

bool isWhiteSpaceSlow(UChar32 c) {
    return u_isUWhiteSpace(c);
}

bool isBlank(UChar32 c) {
    return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

namespace {

// The text without the code points `trims` accepts at either end.
template <typename Trims> icu::UnicodeString trimmedBy(const icu::UnicodeString &text, Trims &&trims) {
    int32_t start = 0, end = text.length();
    while (start < end && trims(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = text.moveIndex32(end, -1);
        if (!trims(text.char32At(prev)))
            break;
        end = prev;
    }
    return icu::UnicodeString(text, start, end - start);
}

} // namespace

std::string trimmedBlanks(std::string_view text) {
    return toUtf8(trimmedBy(fromUtf8(text), isBlank));
}

icu::UnicodeString trimmedWhiteSpace(const icu::UnicodeString &text) {
    return trimmedBy(text, [](UChar32 c) { return isWhiteSpace(c); });
}

std::string trimmedWhiteSpace(std::string_view text) {
    return toUtf8(trimmedWhiteSpace(fromUtf8(text)));
}

icu::UnicodeString escapedPattern(const icu::UnicodeString &text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t c = text[i];
        // Every ASCII mark gets a backslash: a backslash before a non-letter is always literal in ICU.
        bool mark = c < 0x80 && !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
                                  (c >= u'A' && c <= u'Z') || c == u' ' || c < 0x20);
        if (mark)
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

icu::UnicodeString escapedTemplate(const icu::UnicodeString &text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t c = text[i];
        if (c == u'$' || c == u'\\')
            out.append(u'\\');
        out.append(c);
    }
    return out;
}

Regex::Regex(const icu::UnicodeString &pattern, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        pattern, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_SUCCESS(status) && compiled)
        pattern_ = std::move(compiled);
}

namespace {

// A matcher whose backtracking stack grows with the text: under ICU's default limit a long run (of
// blanks, say) ends the search with U_REGEX_STACK_OVERFLOW and the rest of the text goes unmatched.
std::unique_ptr<icu::RegexMatcher> unboundedMatcher(const icu::RegexPattern &pattern,
                                                    const icu::UnicodeString &text, UErrorCode &status) {
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
    if (U_SUCCESS(status))
        m->setStackLimit(0, status);
    return m;
}

} // namespace

int32_t Regex::replaceAll(icu::UnicodeString &text, const icu::UnicodeString &replacementTemplate) const {
    if (!pattern_)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m = unboundedMatcher(*pattern_, text, status);
    if (U_FAILURE(status))
        return 0;
    icu::UnicodeString out;
    int32_t count = 0;
    while (m->find(status) && U_SUCCESS(status)) {
        m->appendReplacement(out, replacementTemplate, status);
        if (U_FAILURE(status))
            return 0;
        ++count;
    }
    if (count == 0 || U_FAILURE(status))
        return 0;
    m->appendTail(out);
    text = std::move(out);
    return count;
}

int32_t Regex::countMatches(const icu::UnicodeString &text) const {
    return static_cast<int32_t>(matches(text).size());
}

std::vector<std::pair<int32_t, int32_t>> Regex::matches(const icu::UnicodeString &text) const {
    std::vector<std::pair<int32_t, int32_t>> out;
    if (!pattern_)
        return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m = unboundedMatcher(*pattern_, text, status);
    if (U_FAILURE(status))
        return out;
    while (m->find(status) && U_SUCCESS(status)) {
        int32_t s = m->start(status), e = m->end(status);
        if (U_FAILURE(status))
            break;
        out.emplace_back(s, e);
    }
    return out;
}

Regex::Anchored::Anchored(const Regex &regex, const icu::UnicodeString &text) : length_(text.length()) {
    if (!regex.pattern_)
        return;
    UErrorCode status = U_ZERO_ERROR;
    matcher_.reset(regex.pattern_->matcher(text, status));
    if (U_FAILURE(status)) {
        matcher_.reset();
        return;
    }
    matcher_->useTransparentBounds(true);
    matcher_->useAnchoringBounds(false);
}

Regex::Anchored::~Anchored() = default;

std::optional<int32_t> Regex::Anchored::matchAt(int32_t start) {
    if (!matcher_ || start < 0 || start > length_)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    matcher_->region(start, length_, status);
    if (U_FAILURE(status))
        return std::nullopt;
    if (!matcher_->lookingAt(status) || U_FAILURE(status))
        return std::nullopt;
    int32_t end = matcher_->end(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return end;
}

Regex::Stretches::Stretches(const Regex &regex, const icu::UnicodeString &text) {
    if (!regex.pattern_)
        return;
    UErrorCode status = U_ZERO_ERROR;
    matcher_ = unboundedMatcher(*regex.pattern_, text, status);
    if (U_FAILURE(status))
        matcher_.reset();
}

Regex::Stretches::~Stretches() = default;

void Regex::Stretches::appendMatches(int32_t start, int32_t limit,
                                     std::vector<std::pair<int32_t, int32_t>> &out) {
    if (!matcher_ || start >= limit)
        return;
    UErrorCode status = U_ZERO_ERROR;
    // A region's bounds are opaque by default: nothing past them is seen.
    matcher_->region(start, limit, status);
    while (U_SUCCESS(status) && matcher_->find(status) && U_SUCCESS(status)) {
        const int32_t s = matcher_->start(status), e = matcher_->end(status);
        if (U_FAILURE(status))
            break;
        out.emplace_back(s, e);
    }
}

namespace {

bool foldHoldsAscii(UChar32 c) {
    icu::UnicodeString folded(c);
    folded.foldCase();
    for (int32_t i = 0; i < folded.length(); ++i)
        if (folded[i] < 0x80)
            return true;
    return false;
}

// For every BMP code unit: whether its case folding holds ASCII. Computed once.
const std::vector<bool> &bmpFoldsIntoAscii() {
    static const std::vector<bool> table = [] {
        std::vector<bool> out(0x10000, false);
        for (UChar32 c = 0x80; c < 0x10000; ++c)
            if (!U16_IS_SURROGATE(c))
                out[static_cast<std::size_t>(c)] = foldHoldsAscii(c);
        return out;
    }();
    return table;
}

bool isBoundaryBlocker(UChar32 c) {
    return isLetterOrNumber(c) || c == 0x0345;
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

} // namespace

bool foldsIntoAscii(const icu::UnicodeString &text) {
    const char16_t *p = text.getBuffer();
    const int32_t n = text.length();
    const std::vector<bool> *table = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        char16_t u = p[i];
        if (u < 0x80)
            continue;
        if (U16_IS_LEAD(u) && i + 1 < n && U16_IS_TRAIL(p[i + 1])) {
            if (foldHoldsAscii(U16_GET_SUPPLEMENTARY(u, p[i + 1])))
                return true;
            ++i;
            continue;
        }
        if (!table)
            table = &bmpFoldsIntoAscii();
        if ((*table)[u])
            return true;
    }
    return false;
}

WholeWordLiteral::WholeWordLiteral(const icu::UnicodeString &literal) {
    if (literal.isEmpty())
        return;
    for (int32_t i = 0; i < literal.length(); ++i) {
        if (literal[i] >= 0x80)
            return;
        lower_.push_back(asciiLower(literal[i]));
    }
    usable_ = true;
}

bool WholeWordLiteral::matchesAt(const char16_t *p, int32_t n, int32_t i) const {
    const int32_t m = static_cast<int32_t>(lower_.size());
    if (!usable_ || i < 0 || i + m > n)
        return false;
    for (int32_t k = 0; k < m; ++k)
        if (asciiLower(p[i + k]) != lower_[static_cast<std::size_t>(k)])
            return false;
    if (i > 0) {
        int32_t before = i;
        UChar32 c;
        U16_PREV(p, 0, before, c);
        if (isBoundaryBlocker(c))
            return false;
    }
    if (i + m < n) {
        int32_t after = i + m;
        UChar32 c;
        U16_NEXT(p, after, n, c);
        if (isBoundaryBlocker(c))
            return false;
    }
    return true;
}

std::vector<std::pair<int32_t, int32_t>> WholeWordLiteral::findAll(const icu::UnicodeString &text) const {
    std::vector<std::pair<int32_t, int32_t>> out;
    if (!usable_)
        return out;
    const char16_t *p = text.getBuffer();
    const int32_t n = text.length();
    const int32_t m = static_cast<int32_t>(lower_.size());
    const char16_t first = lower_[0];
    const char16_t firstUpper =
        first >= u'a' && first <= u'z' ? static_cast<char16_t>(first - u'a' + u'A') : first;
    for (int32_t i = 0; i + m <= n; ++i) {
        if (p[i] != first && p[i] != firstUpper)
            continue;
        if (!matchesAt(p, n, i))
            continue;
        out.emplace_back(i, i + m);
        i += m - 1;
    }
    return out;
}

int32_t WholeWordLiteral::replaceAll(icu::UnicodeString &text, const icu::UnicodeString &replacement) const {
    auto found = findAll(text);
    if (found.empty())
        return 0;
    text = replaced(text, found, replacement);
    return static_cast<int32_t>(found.size());
}

icu::UnicodeString replaced(const icu::UnicodeString &text,
                            const std::vector<std::pair<int32_t, int32_t>> &ranges,
                            const icu::UnicodeString &replacement) {
    icu::UnicodeString out;
    int32_t copied = 0;
    for (const auto &[start, end] : ranges) {
        out.append(text, copied, start - copied);
        out.append(replacement);
        copied = end;
    }
    out.append(text, copied, text.length() - copied);
    return out;
}

bool isRegexSpace(UChar32 c) {
    return isWhiteSpace(c);
}

} // namespace platform::text::UnicodeText
