#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace DuzezorEduzu {

// One match: the whole range and each group's range in UTF-16 offsets; a group that took no part
// has start -1.
struct TtsPatternMatch {
    std::vector<std::pair<int32_t, int32_t>> groups; // index 0 is the whole match
    int32_t start() const { return groups[0].first; }
    int32_t end() const { return groups[0].second; }
    // The group's text, empty when it took no part.
    icu::UnicodeString group(const icu::UnicodeString &text, std::size_t index) const;
    std::string groupUtf8(const icu::UnicodeString &text, std::size_t index) const;
};

// An ICU pattern compiled once, on first use, and shared read-only; every search makes its own
// matcher, so any number of threads may use one at once. A pattern that does not compile is a
// programming error and aborts with a message at first use.
class TtsPattern {
public:
    TtsPattern(const char16_t *pattern, uint32_t flags = 0) : source_(pattern), flags_(flags) {}

    const icu::RegexPattern &compiled() const;
    // Every match over the whole text, in order, none overlapping.
    std::vector<TtsPatternMatch> matches(const icu::UnicodeString &text) const;
    // The same matches for a pattern whose matches can only begin at the given ascending positions:
    // the pattern is tried only there (look-behind still sees the text before), which spares the
    // scan of every other position.
    std::vector<TtsPatternMatch> matchesAtPositions(const icu::UnicodeString &text,
                                                    const std::vector<int32_t> &starts) const;
    // The first match, if any.
    bool firstMatch(const icu::UnicodeString &text, TtsPatternMatch &match) const;

    // Where runs of decimal digits (what "\d" matches) begin: the only places a pattern that opens with
    // "\d+" needs trying, since it reaches the end of a run before anything else; tried from every digit,
    // each failed try walks the rest of the run again, and a long run takes time growing with its square.
    static std::vector<int32_t> digitRunStarts(const icu::UnicodeString &text);

private:
    const char16_t *source_;
    uint32_t flags_;
    mutable std::once_flag once_;
    mutable std::unique_ptr<icu::RegexPattern> compiled_;
};

} // namespace DuzezorEduzu
