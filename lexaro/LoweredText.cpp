#include "lexaro/LoweredText.h"

#include "lexaro/Text.h"

#include <algorithm>

namespace lexaro::text {

LoweredText::LoweredText(std::string_view original) : original_(original) {
    const bool ascii = std::all_of(original.begin(), original.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string pieces;
    for (std::size_t pos = 0; pos < original.size();) {
        const std::size_t start = pos;
        if (ascii) {
            ++pos;
            const char c = original[start];
            pieces += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        } else {
            nextCodePoint(original, pos);
            pieces += toLower(original.substr(start, pos - start));
        }
        sourceStart_.resize(pieces.size(), start);
        sourceEnd_.resize(pieces.size(), pos);
    }
    // The whole-text mapping differs from the character walk only in context (a final sigma), which
    // keeps byte lengths; the whole-text form is the one the rules compare and write.
    lower_ = ascii ? std::move(pieces) : toLower(original);
    if (lower_.size() != sourceStart_.size())
        lower_ = std::move(pieces);
}

std::size_t LoweredText::originalStart(std::size_t lowerPos) const {
    return lowerPos < sourceStart_.size() ? sourceStart_[lowerPos] : original_.size();
}

std::size_t LoweredText::originalEnd(std::size_t lowerEnd) const {
    if (lowerEnd == 0)
        return 0;
    return lowerEnd - 1 < sourceEnd_.size() ? sourceEnd_[lowerEnd - 1] : original_.size();
}

std::string_view LoweredText::originalSlice(std::size_t lowerBegin, std::size_t lowerEnd) const {
    const std::size_t begin = originalStart(lowerBegin);
    const std::size_t end = std::max(begin, originalEnd(lowerEnd));
    return original_.substr(begin, end - begin);
}

} // namespace lexaro::text
