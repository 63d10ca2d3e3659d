#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"

#include <algorithm>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Appends a token's timing; a last entry that ends after the new start is cut back to it, though never
// before its own start.
inline void appendTimingClippingEnd(std::vector<TokenTiming> &list, TokenTiming entry) {
    if (!list.empty() && list.back().endTime > entry.startTime)
        list.back().endTime = std::max(entry.startTime, list.back().startTime);
    list.push_back(std::move(entry));
}

// A vocabulary piece as text: every word-start marker becomes a space.
inline std::string unifiedPieceText(const std::string &piece) {
    constexpr std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    std::string text;
    for (std::size_t i = 0; i < piece.size();) {
        if (piece.compare(i, marker.size(), marker) == 0) {
            text += ' ';
            i += marker.size();
        } else {
            text += piece[i++];
        }
    }
    return text;
}

} // namespace DuzezorEduzu
