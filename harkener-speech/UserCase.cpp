#include "harkener-speech/UserCase.h"

#include <algorithm>

namespace harkener {

namespace UT = HarkenerCore::UnicodeText;

namespace {

// The words of a term, split at spaces and tabs only.
std::vector<std::string> userCaseWords(const std::string &term) {
    std::vector<std::string> words;
    std::string word;
    for (char c : term) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

} // namespace

UserCase::UserCase(const std::vector<std::string> &terms, IsKnown isKnown) : isKnown_(std::move(isKnown)) {
    std::vector<std::pair<std::size_t, const std::string *>> bySize;
    bySize.reserve(terms.size());
    for (const std::string &term : terms)
        bySize.emplace_back(UT::characterCount(term), &term);
    std::stable_sort(bySize.begin(), bySize.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[size, term] : bySize) {
        const std::vector<std::string> words = userCaseWords(*term);
        if (words.empty() || words.size() > maxWords)
            continue;
        icu::UnicodeString pattern(UT::noLetterOrNumberBefore);
        for (std::size_t k = 0; k < words.size(); ++k) {
            if (k > 0)
                pattern += u" +";
            pattern += UT::escapedPattern(UT::fromUtf8(words[k]));
        }
        pattern += UT::noLetterOrNumberAfter;
        Rule rule{UT::Regex(pattern, true), *term};
        if (rule.re.valid())
            rules_.push_back(std::move(rule));
    }
}

std::pair<std::string, std::vector<UserCase::Entry>> UserCase::apply(std::string_view input) const {
    icu::UnicodeString text = UT::fromUtf8(input);
    std::vector<Entry> recorded;
    for (const Rule &rule : rules_) {
        const icu::UnicodeString term = UT::fromUtf8(rule.term);
        const icu::UnicodeString termLower = UT::lowercased(term);
        const auto found = rule.re.matches(text);
        // Last to first, so that a replacement never moves a match still to be handled.
        for (auto it = found.rbegin(); it != found.rend(); ++it) {
            const auto [start, end] = *it;
            const icu::UnicodeString matched(text, start, end - start);
            if (matched == term)
                continue;
            const icu::UnicodeString lower = UT::lowercased(matched);
            if (lower != termLower)
                continue; // several spaces between the words: not the term as written
            bool anyRun = false, allKnown = true;
            UT::forEachRun(
                lower, [](UChar32 c) { return UT::isLetterOrNumber(c); },
                [&](int32_t s, int32_t e) {
                    anyRun = true;
                    if (!isKnown_ || !isKnown_(UT::toUtf8(icu::UnicodeString(lower, s, e - s))))
                        allKnown = false;
                    return allKnown;
                });
            if (!anyRun || allKnown)
                continue;
            text.replace(start, end - start, term);
            recorded.push_back({{"from", UT::toUtf8(matched)}, {"to", rule.term}});
        }
    }
    std::reverse(recorded.begin(), recorded.end());
    return {UT::toUtf8(text), std::move(recorded)};
}

} // namespace harkener
