#pragma once
#include <optional>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// Follows the multilingual T3 model's attention over the text while it speaks, and edits each step's
// logits before sampling: the end of speech is held back until the attention nears the last text
// positions, and forced when it lingers there, wanders back after finishing, or a token repeats.
// One analyzer lives for one generation call.
struct ChatterboxAlignmentAnalyzer {
    int textStart = 0; // first attention column of the text
    int textEnd = 0;   // end of the text columns, exclusive
    int eosIndex = 6562;
    std::vector<std::vector<float>> alignment; // analysed rows, cut to the text columns
    int currFramePos = 0;
    int textPosition = 0;
    bool started = false;
    bool complete = false;
    std::optional<int> completedAt;
    std::vector<int> generatedTokens; // the most recent 8

    ChatterboxAlignmentAnalyzer() = default;
    ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex = 6562)
        : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex) {}

    // alignRows: one or more attention rows whose columns are sequence positions.
    void step(std::span<float> logits, const std::vector<std::vector<float>> &alignRows,
              std::optional<int> nextToken);
};

} // namespace DuzezorEduzu
