#pragma once
// What the clean-up's fast scans stand in for: the plain regular-expression passes, run by ICU.
#include <unicode/unistr.h>

#include <string>

namespace regexreference {

// Every match of `pattern` in `text` replaced as ICU does (compiled patterns are kept between calls).
std::string icuReplaceAll(const std::string &text, const std::u16string &pattern,
                          const icu::UnicodeString &replacement, bool caseInsensitive = true);

// One correction rule's pass: every whole-word match of `wrong` (any case) replaced by `right` as
// written, except that a match opening a sentence with a capital keeps it when `right` begins in
// lower case. `count`, when given, receives the number of matches.
std::string correctionPass(const std::string &text, const std::string &wrong, const std::string &right,
                           int *count = nullptr);

// The spoken punctuation ("virgola", "a capo", ...) replaced one phrase after another.
std::string spokenPunctuation(std::string text);

} // namespace regexreference
