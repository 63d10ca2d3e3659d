#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <unicode/unistr.h>

namespace HarkenerCore {

// The case-folded runs of letters (and, optionally, digits) of a text. A case-insensitive match of
// a literal whose ends sit next to non-run characters folds to whole runs of the text, so a literal
// with a run the text lacks cannot match anywhere: a cheap test that rules out most patterns before
// a regular expression scans the whole text. It never rules out a literal that could match.
class FoldedRuns {
public:
    FoldedRuns(const icu::UnicodeString &text, bool withDigits);

    // A literal's folded runs, worked out once for many tests.
    struct Literal {
        Literal(const icu::UnicodeString &literal, bool withDigits);
        bool withDigits;
        bool foldsToLetter = false;
        std::vector<std::u16string> runs;
    };

    // False only when the literal certainly has no whole-run match in the text.
    bool mayMatch(const icu::UnicodeString &literal) const;
    bool mayMatch(const Literal &literal) const;
    // Adds the runs of text inserted between two non-run characters.
    void addInserted(const icu::UnicodeString &inserted);

private:
    template <typename Sink> void forEachRun(const icu::UnicodeString &folded, Sink &&sink) const;
    bool inRun(UChar32 c) const;

    bool withDigits_;
    bool usable_ = true; // false when a mark that folds to a letter makes runs unreliable
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
    };
    void insert(std::u16string_view run);
    std::unordered_set<std::u16string, Hash, std::equal_to<>> runs_;
};

} // namespace HarkenerCore
