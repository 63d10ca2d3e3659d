#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"

#include "platform/text/UnicodeText.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>

namespace DuzezorEduzu {

namespace {

TtsPatternMatch ttsMatchOf(const icu::RegexMatcher &matcher) {
    UErrorCode status = U_ZERO_ERROR;
    TtsPatternMatch match;
    const int32_t groups = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g)
        match.groups.emplace_back(matcher.start(g, status), matcher.end(g, status));
    return match;
}

} // namespace

icu::UnicodeString TtsPatternMatch::group(const icu::UnicodeString &text, std::size_t index) const {
    if (index >= groups.size() || groups[index].first < 0)
        return {};
    return icu::UnicodeString(text, groups[index].first, groups[index].second - groups[index].first);
}

std::string TtsPatternMatch::groupUtf8(const icu::UnicodeString &text, std::size_t index) const {
    return platform::text::UnicodeText::toUtf8(group(text, index));
}

const icu::RegexPattern &TtsPattern::compiled() const {
    std::call_once(once_, [this] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        compiled_.reset(icu::RegexPattern::compile(icu::UnicodeString(source_), flags_, parseError, status));
        if (U_FAILURE(status) || !compiled_) {
            std::fprintf(stderr, "built-in text pattern does not compile: %s\n", u_errorName(status));
            std::abort();
        }
    });
    return *compiled_;
}

std::vector<TtsPatternMatch> TtsPattern::matches(const icu::UnicodeString &text) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled().matcher(text, status));
    std::vector<TtsPatternMatch> out;
    if (U_FAILURE(status) || !matcher)
        return out;
    while (matcher->find(status) && U_SUCCESS(status))
        out.push_back(ttsMatchOf(*matcher));
    return out;
}

std::vector<int32_t> TtsPattern::digitRunStarts(const icu::UnicodeString &text) {
    std::vector<int32_t> starts;
    bool previousIsDigit = false;
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        const bool isDigit = u_charType(text.char32At(at)) == U_DECIMAL_DIGIT_NUMBER;
        if (isDigit && !previousIsDigit)
            starts.push_back(at);
        previousIsDigit = isDigit;
    }
    return starts;
}

std::vector<TtsPatternMatch> TtsPattern::matchesAtPositions(const icu::UnicodeString &text,
                                                            const std::vector<int32_t> &starts) const {
    std::vector<TtsPatternMatch> out;
    if (starts.empty())
        return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled().matcher(text, status));
    if (U_FAILURE(status) || !matcher)
        return out;
    matcher->useTransparentBounds(true);
    matcher->useAnchoringBounds(false);
    const int32_t length = text.length();
    int32_t resume = 0; // the end of the last match: later matches never overlap it
    for (const int32_t position : starts) {
        if (position < resume || position >= length)
            continue;
        matcher->region(position, length, status);
        if (U_FAILURE(status))
            break;
        if (matcher->lookingAt(status) && U_SUCCESS(status) && matcher->end(status) > position) {
            out.push_back(ttsMatchOf(*matcher));
            resume = out.back().end();
        }
    }
    return out;
}

bool TtsPattern::firstMatch(const icu::UnicodeString &text, TtsPatternMatch &match) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled().matcher(text, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status))
        return false;
    match = ttsMatchOf(*matcher);
    return true;
}

} // namespace DuzezorEduzu
