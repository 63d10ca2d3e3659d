#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

// Small text helpers over ICU shared by the clean-up, the correction store and the term dictionary.
// Text is UTF-8 outside; ICU works in UTF-16, so offsets here are UTF-16 code units.
// Invalid UTF-8 becomes U+FFFD on the way in.
namespace HarkenerCore::UnicodeText {

icu::UnicodeString fromUtf8(std::string_view text);
std::string toUtf8(const icu::UnicodeString& text);

// Full Unicode case mapping, not tied to a locale.
icu::UnicodeString lowercased(const icu::UnicodeString& text);
icu::UnicodeString uppercased(const icu::UnicodeString& text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Full case folding, the form case-insensitive matching compares.
icu::UnicodeString caseFolded(const icu::UnicodeString& text);

// User-perceived characters: boundaries (offsets including 0 and the length) and count.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString& text);
std::size_t characterCount(const icu::UnicodeString& text);
std::size_t characterCount(std::string_view utf8);
// The user-perceived characters of a UTF-8 text, each as UTF-8.
std::vector<std::string> characters(std::string_view utf8);

bool isLetterOrNumber(UChar32 c); // \p{L} or \p{N}
bool isWhiteSpace(UChar32 c);     // Unicode White_Space, line breaks included
bool isBlank(UChar32 c);          // the tab and the space separators (Zs), no line breaks

// Removes blanks (tab and Zs) from both ends.
std::string trimmedBlanks(std::string_view text);

// A pattern that matches the text literally / a replacement template that inserts it literally.
icu::UnicodeString escapedPattern(const icu::UnicodeString& text);
icu::UnicodeString escapedTemplate(const icu::UnicodeString& text);

// A compiled ICU regular expression. A pattern that does not compile gives an invalid Regex whose
// operations leave the text alone.
class Regex {
public:
    Regex() = default;
    explicit Regex(const icu::UnicodeString& pattern, bool caseInsensitive = false);
    bool valid() const { return pattern_ != nullptr; }
    // Replaces every match; the template may use $1. Returns the number of matches.
    int32_t replaceAll(icu::UnicodeString& text, const icu::UnicodeString& replacementTemplate) const;
    int32_t countMatches(const icu::UnicodeString& text) const;
    // Start and end offsets of every match, in order.
    std::vector<std::pair<int32_t, int32_t>> matches(const icu::UnicodeString& text) const;

private:
    std::shared_ptr<const icu::RegexPattern> pattern_;
};

} // namespace HarkenerCore::UnicodeText
