#pragma once
// What the clean-up's fast scans stand in for: the plain regular-expression passes, run by ICU.
#include <unicode/unistr.h>

#include <string>

namespace regexreference {

// Every match of `pattern` in `text` replaced as ICU does (compiled patterns are kept between calls).
std::string icuReplaceAll(const std::string &text, const std::u16string &pattern,
                          const icu::UnicodeString &replacement, bool caseInsensitive = true);

// The spoken punctuation ("virgola", "a capo", ...) replaced one phrase after another.
std::string spokenPunctuation(std::string text);

} // namespace regexreference
