#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// What long-text synthesis needs beside the pass itself: span budgets and balanced cuts at punctuation
// or word boundaries, the pauses a text calls for and the pauses a clip holds, prompt fitting and the
// crossfaded join.
namespace DuzezorEduzu::LuxTtsContinuation {

using TokenSet = std::unordered_set<int>;

// The voiced stretches of a clip, in windows of `windowSize` samples (10 ms), half-open and ascending.
struct SpeechRuns {
    std::vector<std::pair<int, int>> runs;
    int windowSize = 1;
};

int maxSpanTokens(int promptFrames, int promptTokenCount, double speed);
std::vector<std::vector<int>> chunks(std::span<const int> tokenIds, int maxTokens,
                                     const TokenSet &boundaryTokenIds);
int expectedPauseCount(std::span<const int> tokens, const TokenSet &pauseTokenIds,
                       const TokenSet &boundaryTokenIds);
// Where the text itself asks for a pause ("...", ellipsis, quotes, brackets, guillemets), as fractions
// of its length in characters.
std::vector<double> textPausePositions(std::string_view text);
std::vector<int> spanPauseAllowances(std::span<const int> spanLengths, std::span<const double> positions);
void fitPromptLength(std::vector<float> &samples, int frames);
bool endsWithPausePunctuation(std::span<const int> tokens, const TokenSet &pauseTokenIds,
                              const TokenSet &boundaryTokenIds);
SpeechRuns speechRuns(std::span<const float> samples, int sampleRate);
int innerPauseCount(const SpeechRuns &runs, int sampleRate);
// The most inner pauses innerPauseCount can find in a clip of that many samples.
int mostInnerPauses(std::size_t sampleCount, int sampleRate);
void appendWithCrossfade(std::span<const float> piece, std::vector<float> &output, int crossfadeSamples);

} // namespace DuzezorEduzu::LuxTtsContinuation
