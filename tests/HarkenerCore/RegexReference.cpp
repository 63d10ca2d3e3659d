#include "RegexReference.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <map>
#include <memory>
#include <utility>

namespace regexreference {

std::string icuReplaceAll(const std::string &text, const std::u16string &pattern,
                          const icu::UnicodeString &replacement, bool caseInsensitive) {
    // Compiling a case-insensitive \p{L} is slow: keep every reference pattern.
    static std::map<std::pair<std::u16string, bool>, std::unique_ptr<icu::RegexPattern>> compiled;
    UErrorCode status = U_ZERO_ERROR;
    auto &p = compiled[{pattern, caseInsensitive}];
    if (!p) {
        UParseError pe;
        p.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern.c_str()),
                                           caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, pe, status));
    }
    EXPECT_TRUE(U_SUCCESS(status) && p) << "pattern";
    if (!p)
        return text;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, status));
    icu::UnicodeString out = m->replaceAll(replacement, status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::string spokenPunctuation(std::string text) {
    const std::pair<const char16_t *, const char16_t *> rows[] = {
        {u"punto e a capo", u".\n"},   {u"a capo", u"\n"},
        {u"nuovo paragrafo", u"\n\n"}, {u"punto e virgola", u"; "},
        {u"due punti", u": "},         {u"punto interrogativo", u"? "},
        {u"punto esclamativo", u"! "}, {u"apri parentesi", u" ("},
        {u"chiudi parentesi", u") "},  {u"apri virgolette", u" «"},
        {u"chiudi virgolette", u"» "}, {u"virgola", u", "},
        {u"punto fermo", u". "},
    };
    for (const auto &[phrase, replacement] : rows)
        text = icuReplaceAll(
            text, std::u16string(u"[,.;:]?\\s*(?<![\\p{L}])") + phrase + u"(?![\\p{L}])\\s*[,.;:]?",
            replacement, true);
    return text;
}

} // namespace regexreference
