#include "RegexReference.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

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

std::string correctionPass(const std::string &text, const std::string &wrong, const std::string &right,
                           int *count) {
    if (count)
        *count = 0;
    const icu::UnicodeString uw = icu::UnicodeString::fromUTF8(wrong), ur = icu::UnicodeString::fromUTF8(right);
    static std::map<std::string, std::unique_ptr<icu::RegexPattern>> compiled;
    UErrorCode status = U_ZERO_ERROR;
    auto &p = compiled[wrong];
    if (!p) {
        UParseError pe;
        p.reset(icu::RegexPattern::compile(icu::UnicodeString(u"(?<![\\p{L}\\p{N}])\\Q") + uw +
                                               u"\\E(?![\\p{L}\\p{N}])",
                                           UREGEX_CASE_INSENSITIVE, pe, status));
    }
    EXPECT_TRUE(U_SUCCESS(status) && p) << "pattern";
    if (!p)
        return text;
    const UChar32 first = ur.isEmpty() ? 0 : ur.char32At(0);
    const bool capitalise = first && u_islower(first) && u_totitle(first) != first &&
                            U16_LENGTH(u_totitle(first)) == U16_LENGTH(first);
    icu::UnicodeString capitalised = ur;
    if (capitalise)
        capitalised.replace(0, U16_LENGTH(first), icu::UnicodeString(u_totitle(first)));
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, status));
    icu::UnicodeString out;
    int32_t copied = 0;
    while (m->find(status)) {
        if (count)
            ++*count;
        const int32_t start = m->start(status);
        out.append(u, copied, start - copied);
        const UChar32 c = u.char32At(start);
        bool opens = false;
        if (capitalise && (u_isupper(c) || u_istitle(c))) {
            // The white space before the match, then what stands before it.
            int32_t k = start;
            while (k > 0 && u_isUWhiteSpace(u.char32At(u.moveIndex32(k, -1))))
                k = u.moveIndex32(k, -1);
            const icu::UnicodeString spaces(u, k, start - k);
            bool lineBreak = false;
            for (const char16_t b : {u'\n', u'\r', char16_t(0x85), char16_t(0x2028), char16_t(0x2029)})
                lineBreak = lineBreak || spaces.indexOf(b) >= 0;
            const UChar32 mark = k > 0 ? u.char32At(u.moveIndex32(k, -1)) : 0;
            opens = k == 0 || lineBreak ||
                    (!spaces.isEmpty() && (mark == u'.' || mark == u'!' || mark == u'?' || mark == 0x2026));
        }
        out.append(opens ? capitalised : ur);
        copied = m->end(status);
    }
    out.append(u, copied, u.length() - copied);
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
