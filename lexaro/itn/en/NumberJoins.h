#pragma once
// Where "and" and "a" stand in a dictated sentence. They belong to a number only where English puts
// them there: "and" after a scale word before a smaller part ('one hundred and five', 'a thousand and
// one'), "a" before a scale word ('a hundred'). Elsewhere they are words of the sentence ('five and
// six', 'five and a half'), which no number reading may swallow.
#include <cstddef>
#include <string_view>

namespace lexaro::itn::en::number_joins {

// True when reading `span` as a number would swallow an "and" or "a" of the sentence: the span begins
// with "and", ends with "and" or "a", begins with "a" or has "a" before a number word other than a
// scale word, or has an "and" after a number word that is not a scale word followed by a smaller part.
// `following` is the next word of the sentence (empty at its end or before punctuation): the part
// after an "and" that runs to the end of the span continues there ('one hundred and two' before
// 'hundred' is two numbers).
bool swallows_joining_word(std::string_view span, std::string_view following);

// The words of `span` other than "and" and "a": the number words of a span that swallows neither.
std::size_t number_word_count(std::string_view span);

} // namespace lexaro::itn::en::number_joins
