#include "lexaro/Drivers.h"

#include "lexaro/CustomRules.h"
#include "lexaro/Pretokenizer.h"
#include "lexaro/RuleParser.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"
#include "lexaro/itn/en/Date.h"
#include "lexaro/itn/en/Decimal.h"
#include "lexaro/itn/en/Electronic.h"
#include "lexaro/itn/en/Fraction.h"
#include "lexaro/itn/en/Measure.h"
#include "lexaro/itn/en/Money.h"
#include "lexaro/itn/en/NumberJoins.h"
#include "lexaro/itn/en/Ordinal.h"
#include "lexaro/itn/en/Punctuation.h"
#include "lexaro/itn/en/Telephone.h"
#include "lexaro/itn/en/Time.h"
#include "lexaro/itn/en/Whitelist.h"
#include "lexaro/itn/en/Word.h"
#include "lexaro/tn/en/Address.h"
#include "lexaro/tn/en/Cardinal.h"
#include "lexaro/tn/en/Date.h"
#include "lexaro/tn/en/Decimal.h"
#include "lexaro/tn/en/Electronic.h"
#include "lexaro/tn/en/Fraction.h"
#include "lexaro/tn/en/Math.h"
#include "lexaro/tn/en/Measure.h"
#include "lexaro/tn/en/Money.h"
#include "lexaro/tn/en/Ordinal.h"
#include "lexaro/tn/en/Range.h"
#include "lexaro/tn/en/Roman.h"
#include "lexaro/tn/en/Serial.h"
#include "lexaro/tn/en/Telephone.h"
#include "lexaro/tn/en/Time.h"
#include "lexaro/tn/en/Whitelist.h"
#include "lexaro/tn/en/Word.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace lexaro {

namespace {

std::optional<std::string> grammaticalCardinal(std::string_view span) {
    return itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_number);
}

std::optional<std::string> aviationCardinal(std::string_view span) {
    return itn::en::cardinal::parse_with_reading(span, itn::en::cardinal::words_to_number_aviation);
}

std::optional<std::string> firstAnswer(std::initializer_list<RuleParser> parsers, std::string_view span) {
    for (RuleParser parser : parsers)
        if (auto answer = parser(span))
            return answer;
    return std::nullopt;
}

// The inverse parsers of the sentence driver, in order, with their switches. A span whose number
// reading would swallow an "and" or "a" of the sentence goes only to the rules that read no numbers,
// and the cardinal's word limit counts number words, not the "and" and "a" inside a number.
std::optional<std::string> inverseSpanAnswer(std::string_view span, std::size_t words,
                                             std::string_view following, bool aviation, bool keepSecond) {
    using namespace itn::en;
    const bool number = !number_joins::swallows_joining_word(span, following);
    if (auto answer = custom_rules::parse(span))
        return answer;
    if (auto answer = whitelist::parse_phrase(span, following))
        return answer;
    if (auto answer = punctuation::parse(span))
        return answer;
    if (number)
        if (auto answer = firstAnswer({money::parse, measure::parse}, span))
            return answer;
    if (number && aviation)
        if (auto answer = aviationCardinal(span))
            return answer;
    if (number)
        if (auto answer = date::parse(span))
            return answer;
    // 'nine ten eleven' is a list of numbers: a clock time is not followed by another number.
    const bool numberFollows = !following.empty() && cardinal::words_to_number(following).has_value();
    if (number && !numberFollows)
        if (auto answer = time::parse(span))
            return answer;
    if (auto answer = electronic::parse(span))
        return answer;
    if (!number)
        return std::nullopt;
    if (auto answer = firstAnswer({decimal::parse, fraction::parse}, span))
        return answer;
    const bool loneSecond =
        keepSecond && words == 1 && text::equalsIgnoreAsciiCase(text::trim(span), "second");
    // 'for the first time', 'wait a second': in prose a lone ordinal below ten is written as a word.
    const auto lone = ordinal::ORDINAL_ONES().find(text::toLower(text::trim(span)));
    const bool loneSmallOrdinal = words == 1 && lone != ordinal::ORDINAL_ONES().end() && lone->second < 10;
    if (!loneSecond && !loneSmallOrdinal)
        if (auto answer = ordinal::parse(span))
            return answer;
    if (!aviation && number_joins::number_word_count(span) <= 4)
        return grammaticalCardinal(span);
    return std::nullopt;
}

bool isClosingMark(std::string_view token) {
    return token == "." || token == "!" || token == "?";
}

// At each position, converts the longest span whose first answer is accepted; copies the token
// otherwise. An answer that is empty or equal to the span once trimmed ends that span's turn. A span
// without an answer that `keptAsSpoken` claims is copied whole, so no shorter span reads a part of it.
// Each span is offered with its word count and the word after it (empty at the end or before a mark).
template <class SpanAnswer, class KeptAsSpoken>
std::string searchSentenceSpans(std::string_view text, std::size_t maxSpan, SpanAnswer answerFor,
                                KeptAsSpoken keptAsSpoken) {
    const std::vector<Pretoken> tokens = pretokenize(text);
    const std::size_t n = tokens.size();
    const std::size_t m = std::max<std::size_t>(maxSpan, 1);
    std::string out;
    std::size_t h = 0;
    while (h < n) {
        bool converted = false;
        // h + m would wrap for a span as large as SIZE_MAX.
        for (std::size_t end = h + std::min(m, n - h); end > h; --end) {
            const std::string span = span_text(tokens, h, end);
            std::size_t words = 1;
            for (std::size_t k = h + 1; k < end; ++k)
                words += tokens[k].separator.empty() ? 0 : 1;
            const std::string_view following =
                end < n && !tokens[end].separator.empty() ? std::string_view(tokens[end].text) : "";
            const auto answer = answerFor(std::string_view(span), words, following);
            if (!answer && keptAsSpoken(std::string_view(span))) {
                for (std::size_t k = h; k < end; ++k)
                    push_detokenized(out, tokens[k].gap, tokens[k].text);
                h = end;
                converted = true;
                break;
            }
            if (!answer)
                continue;
            const std::string_view trimmed = text::trim(*answer);
            if (trimmed.empty() || trimmed == span)
                continue;
            // The sentence's closing mark is the sentence's: a span that reads it and writes no
            // mark of its own leaves it to be copied, and the shorter span is read instead.
            if (end == n && end - h > 1 && tokens[n - 1].separator.empty() &&
                isClosingMark(tokens[n - 1].text) && !trimmed.ends_with(tokens[n - 1].text))
                continue;
            push_detokenized(out, tokens[h].gap, *answer);
            h = end;
            // 'p.m.' ends the sentence too: its full stop is not written twice.
            if (trimmed.ends_with('.') && h < n && tokens[h].text == "." && tokens[h].separator.empty())
                ++h;
            converted = true;
            break;
        }
        if (!converted) {
            push_detokenized(out, tokens[h].gap, tokens[h].text);
            ++h;
        }
    }
    return out;
}

} // namespace

std::string normalize_inner(std::string_view text) {
    using namespace itn::en;
    const std::string_view trimmed = text::trim(text);
    if (auto answer =
            firstAnswer({custom_rules::parse, whitelist::parse, punctuation::parse, word::parse, time::parse,
                         date::parse, money::parse, measure::parse, decimal::parse, telephone::parse,
                         electronic::parse, fraction::parse, ordinal::parse, grammaticalCardinal},
                        trimmed))
        return *answer;
    return std::string(trimmed);
}

std::string normalize_sentence_inner(std::string_view text, std::size_t max_span, bool aviation,
                                     bool keep_second) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty())
        return {};
    return searchSentenceSpans(
        trimmed, max_span,
        [&](std::string_view span, std::size_t words, std::string_view following) {
            return inverseSpanAnswer(span, words, following, aviation, keep_second);
        },
        itn::en::money::is_refused_amount);
}

std::string tn_normalize(std::string_view text) {
    using namespace tn::en;
    const std::string_view trimmed = text::trim(text);
    if (auto answer = firstAnswer({whitelist::parse, math::parse, roman::parse, money::parse, measure::parse,
                                   date::parse, time::parse, fraction::parse, electronic::parse, range::parse,
                                   telephone::parse, ordinal::parse, decimal::parse, cardinal::parse},
                                  trimmed))
        return *answer;
    return std::string(trimmed);
}

std::optional<std::string> tn_parse_span(std::string_view span) {
    using namespace tn::en;
    if (span.empty())
        return std::nullopt;
    return firstAnswer({whitelist::parse, math::parse, roman::parse, money::parse, measure::parse,
                        address::parse, date::parse, time::parse, fraction::parse, electronic::parse,
                        range::parse, telephone::parse, ordinal::parse, decimal::parse, cardinal::parse,
                        serial::parse, word::parse},
                       span);
}

std::string tn_normalize_sentence_with_max_span(std::string_view text, std::size_t max_span) {
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty())
        return {};
    std::string quoted;
    quoted.reserve(trimmed.size());
    for (std::size_t k = 0; k < trimmed.size(); ++k) {
        if (trimmed[k] == '`' && k + 1 < trimmed.size() && trimmed[k + 1] == '`') {
            quoted += '"';
            ++k;
        } else {
            quoted += trimmed[k];
        }
    }
    return searchSentenceSpans(
        quoted, max_span,
        [](std::string_view span, std::size_t, std::string_view) { return tn_parse_span(span); },
        [](std::string_view) { return false; });
}

} // namespace lexaro
