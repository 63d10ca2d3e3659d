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
    return withDigits_ ? UnicodeText::isLetterOrNumber(c) : (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

template <typename Sink> void FoldedRuns::forEachRun(const icu::UnicodeString &folded, Sink &&sink) const {
    int32_t n = folded.length();
    int32_t i = 0;
    while (i < n) {
        if (!inRun(folded.char32At(i))) {
            i = folded.moveIndex32(i, 1);
            continue;
        }
        int32_t start = i;
        while (i < n && inRun(folded.char32At(i)))
            i = folded.moveIndex32(i, 1);
        if (!sink(std::u16string(folded.getBuffer() + start, static_cast<std::size_t>(i - start))))
            return;
    }
}

FoldedRuns::FoldedRuns(const icu::UnicodeString &text, bool withDigits) : withDigits_(withDigits) {
    if (hasMarkFoldingToLetter(text)) {
        usable_ = false;
        return;
    }
    forEachRun(UnicodeText::caseFolded(text), [&](std::u16string run) {
        runs_.insert(std::move(run));
        return true;
    });
}

bool FoldedRuns::mayMatch(const icu::UnicodeString &literal) const {
    if (!usable_ || hasMarkFoldingToLetter(literal))
        return true;
    bool possible = true;
    forEachRun(UnicodeText::caseFolded(literal), [&](const std::u16string &run) {
        possible = runs_.count(run) > 0;
        return possible;
    });
    return possible;
}

void FoldedRuns::addInserted(const icu::UnicodeString &inserted) {
    if (!usable_)
        return;
    if (hasMarkFoldingToLetter(inserted)) {
        usable_ = false;
        return;
    }
    forEachRun(UnicodeText::caseFolded(inserted), [&](std::u16string run) {
        runs_.insert(std::move(run));
        return true;
    });
}

} // namespace HarkenerCore
