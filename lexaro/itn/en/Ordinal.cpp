#include "lexaro/itn/en/Ordinal.h"

#include "lexaro/OrdinalSuffix.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"

#include <limits>
#include <vector>

namespace lexaro::itn::en::ordinal {

const std::unordered_map<std::string_view, std::int64_t> &ORDINAL_ONES() {
    // Never freed, like the other tables here: calls on other threads may still read them while the
    // process exits.
    static const auto &table = *new const std::unordered_map<std::string_view, std::int64_t>{
        {"zeroth", 0},     {"first", 1},      {"second", 2},       {"third", 3},       {"fourth", 4},
        {"fifth", 5},      {"sixth", 6},      {"seventh", 7},      {"eighth", 8},      {"ninth", 9},
        {"tenth", 10},     {"eleventh", 11},  {"twelfth", 12},     {"thirteenth", 13}, {"fourteenth", 14},
        {"fifteenth", 15}, {"sixteenth", 16}, {"seventeenth", 17}, {"eighteenth", 18}, {"nineteenth", 19}};
    return table;
}

const std::unordered_map<std::string_view, std::int64_t> &ORDINAL_TENS() {
    static const auto &table = *new const std::unordered_map<std::string_view, std::int64_t>{
        {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
        {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}};
    return table;
}

const std::unordered_map<std::string_view, std::int64_t> &ORDINAL_SCALES() {
    static const auto &table = *new const std::unordered_map<std::string_view, std::int64_t>{
        {"hundredth", 100}, {"thousandth", 1'000}, {"millionth", 1'000'000}, {"billionth", 1'000'000'000}};
    return table;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::toLower(span);
    const std::vector<std::string_view> words = text::splitWhitespace(lower);
    if (words.empty())
        return std::nullopt;
    const std::string_view last = words.back();
    std::int64_t v = 0;
    bool scale = false;
    if (const auto o = ORDINAL_ONES().find(last); o != ORDINAL_ONES().end())
        v = o->second;
    else if (const auto t = ORDINAL_TENS().find(last); t != ORDINAL_TENS().end())
        v = t->second;
    else if (const auto s = ORDINAL_SCALES().find(last); s != ORDINAL_SCALES().end())
        v = s->second, scale = true;
    else
        return std::nullopt;

    std::int64_t n = v;
    if (words.size() > 1) {
        const std::vector<std::string_view> prefix(words.begin(), words.end() - 1);
        const auto read = cardinal::words_to_number(text::join(prefix, " "));
        // Values past the 64-bit range are no match rather than a wrapped number.
        if (!read || *read > std::numeric_limits<std::int64_t>::max() ||
            *read < std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        const auto t = static_cast<std::int64_t>(*read);
        if (scale) {
            if (__builtin_mul_overflow(t, v, &n))
                return std::nullopt;
        } else {
            const std::int64_t m = v < 10 ? 10 : 100;
            if (t % m != 0 || __builtin_add_overflow(t, v, &n))
                return std::nullopt;
        }
    }
    return std::to_string(n) + std::string(englishOrdinalSuffix(n));
}

} // namespace lexaro::itn::en::ordinal
