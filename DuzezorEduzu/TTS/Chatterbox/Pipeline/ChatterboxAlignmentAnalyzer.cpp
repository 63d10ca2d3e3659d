#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h"

#include <algorithm>
#include <array>
#include <limits>

namespace DuzezorEduzu {

namespace {
constexpr float alignmentEndLogit = 32768.0f;
constexpr std::size_t alignmentTokenHistory = 8;
} // namespace

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits,
                                       const std::vector<std::vector<float>> &alignRows,
                                       std::optional<int> nextToken) {
    const int width = std::max(0, textEnd - textStart);
    const auto s = static_cast<std::size_t>(width);

    // The attention may move at most one text position per step.
    std::vector<float> last;
    for (const auto &row : alignRows) {
        std::vector<float> chunk(s, 0.0f);
        const auto from = static_cast<std::size_t>(std::max(0, textStart));
        const std::size_t to = std::min(row.size(), static_cast<std::size_t>(std::max(0, textEnd)));
        for (std::size_t c = from; c < to && c - from < s; ++c)
            chunk[c - from] = row[c];
        for (std::size_t c = static_cast<std::size_t>(currFramePos) + 1; c < s; ++c)
            chunk[c] = 0.0f;
        alignment.push_back(chunk);
        last = std::move(chunk);
    }
    const std::size_t rows = alignment.size();

    int cur = 0;
    float best = -std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c < last.size(); ++c)
        if (last[c] > best) {
            best = last[c];
            cur = static_cast<int>(c);
        }

    if (const int jump = cur - textPosition; jump >= -3 && jump <= 6)
        textPosition = cur;

    if (!started && rows > 0) {
        float tailMax = 0;
        for (std::size_t r = rows >= 2 ? rows - 2 : 0; r < rows; ++r)
            for (std::size_t c = s >= 2 ? s - 2 : 0; c < s; ++c)
                tailMax = std::max(tailMax, alignment[r][c]);
        float headMax = 0;
        for (const auto &row : alignment)
            for (std::size_t c = 0; c < std::min<std::size_t>(4, s); ++c)
                headMax = std::max(headMax, row[c]);
        started = tailMax <= 0.1f && headMax >= 0.5f;
    }

    if (!complete)
        complete = textPosition >= width - 3;
    if (complete && !completedAt)
        completedAt = static_cast<int>(rows);

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        const std::size_t tailColumns = std::min<std::size_t>(3, s);
        std::array<float, 3> tailSums{0, 0, 0};
        float earlyMass = 0;
        for (std::size_t r = static_cast<std::size_t>(*completedAt); r < rows; ++r) {
            const auto &row = alignment[r];
            for (std::size_t j = 0; j < tailColumns; ++j)
                tailSums[j] += row[s - tailColumns + j];
            if (width >= 6) {
                float rowMax = 0;
                for (std::size_t c = 0; c < s - 5; ++c)
                    rowMax = std::max(rowMax, row[c]);
                earlyMass += rowMax;
            }
        }
        longTail = *std::max_element(tailSums.begin(), tailSums.end()) >= 5.0f;
        alignmentRepetition = width >= 6 && earlyMass > 5.0f;
    }

    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > alignmentTokenHistory)
            generatedTokens.erase(generatedTokens.begin(),
                                  generatedTokens.end() - static_cast<std::ptrdiff_t>(alignmentTokenHistory));
    }
    const std::size_t history = generatedTokens.size();
    const bool tokenRepetition = history >= 3 && generatedTokens[history - 1] == generatedTokens[history - 2];

    const bool eosInside = eosIndex >= 0 && static_cast<std::size_t>(eosIndex) < logits.size();
    if (width >= 6 && cur < width - 3 && eosInside)
        logits[static_cast<std::size_t>(eosIndex)] = -alignmentEndLogit;
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), -alignmentEndLogit);
        if (eosInside)
            logits[static_cast<std::size_t>(eosIndex)] = alignmentEndLogit;
    }
    ++currFramePos;
}

} // namespace DuzezorEduzu
