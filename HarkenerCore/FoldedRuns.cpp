#include "HarkenerCore/FoldedRuns.h"

#include "HarkenerCore/UnicodeText.h"

#include <unicode/uchar.h>

namespace HarkenerCore {

namespace {

// U+0345 is a mark that folds to a letter: around it the run boundaries of text and fold differ.
bool hasMarkFoldingToLetter(const icu::UnicodeString &text) {
    return text.indexOf(char16_t(0x0345)) >= 0;
}

} // namespace

bool FoldedRuns::inRun(UChar32 c) const {
    return withDigits_ ? UnicodeText::isLetterOrNumber(c) : UnicodeText::isLetter(c);
}

template <typename Sink> void FoldedRuns::forEachRun(const icu::UnicodeString &folded, Sink &&sink) const {
    UnicodeText::forEachRun(
        folded, [this](UChar32 c) { return inRun(c); },
        [&](int32_t start, int32_t end) {
            return sink(std::u16string_view(folded.getBuffer() + start, static_cast<std::size_t>(end - start)));
        });
}

void FoldedRuns::insert(std::u16string_view run) {
    // Most runs repeat: look before building a string.
    if (runs_.find(run) == runs_.end())
        runs_.emplace(run);
}

FoldedRuns::FoldedRuns(const icu::UnicodeString &text, bool withDigits) : withDigits_(withDigits) {
    if (hasMarkFoldingToLetter(text)) {
        usable_ = false;
        return;
    }
    forEachRun(UnicodeText::caseFolded(text), [&](std::u16string_view run) {
        insert(run);
        return true;
    });
}

bool FoldedRuns::mayMatch(const icu::UnicodeString &literal) const {
    if (!usable_ || hasMarkFoldingToLetter(literal))
        return true;
    bool possible = true;
    forEachRun(UnicodeText::caseFolded(literal), [&](std::u16string_view run) {
        possible = runs_.find(run) != runs_.end();
        return possible;
    });
    return possible;
}

FoldedRuns::Literal::Literal(const icu::UnicodeString &literal, bool digits) : withDigits(digits) {
    if (hasMarkFoldingToLetter(literal)) {
        foldsToLetter = true;
        return;
    }
    icu::UnicodeString folded = UnicodeText::caseFolded(literal);
    UnicodeText::forEachRun(
        folded,
        [digits](UChar32 c) { return digits ? UnicodeText::isLetterOrNumber(c) : UnicodeText::isLetter(c); },
        [&](int32_t start, int32_t end) {
            runs.emplace_back(folded.getBuffer() + start, static_cast<std::size_t>(end - start));
            return true;
        });
}

bool FoldedRuns::mayMatch(const Literal &literal) const {
    if (!usable_ || literal.foldsToLetter || literal.withDigits != withDigits_)
        return true;
    for (const std::u16string &run : literal.runs)
        if (runs_.find(std::u16string_view(run)) == runs_.end())
            return false;
    return true;
}

void FoldedRuns::addInserted(const icu::UnicodeString &inserted) {
    if (!usable_)
        return;
    if (hasMarkFoldingToLetter(inserted)) {
        usable_ = false;
        return;
    }
    forEachRun(UnicodeText::caseFolded(inserted), [&](std::u16string_view run) {
        insert(run);
        return true;
    });
}

} // namespace HarkenerCore
