#pragma once
// Benchmarks of text front ends: the ICU pass they are measured against.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <memory>
#include <string>

namespace test_support {

// Grapheme segmentation plus full lower-casing of the text, with ICU alone.
inline std::size_t icuGraphemesAndLowercase(const std::string &text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    it->setText(unicode);
    std::size_t count = 0;
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
        ++count;
    unicode.toLower(icu::Locale::getRoot());
    return count + static_cast<std::size_t>(unicode.length());
}

} // namespace test_support
