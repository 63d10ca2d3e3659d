#pragma once
#include <unicode/brkiter.h>

namespace platform::text {

// This thread's character (extended grapheme cluster) break iterator for the root locale, made once;
// null when ICU has no break data. Give it its text before each use.
icu::BreakIterator *characterBreaks();

} // namespace platform::text
