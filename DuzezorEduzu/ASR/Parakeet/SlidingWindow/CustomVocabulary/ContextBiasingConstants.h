#pragma once
#include <cstdint>
#include <optional>

namespace DuzezorEduzu {

// Shared defaults and thresholds of context biasing, and the five tuning values the environment may
// override (read again at every access).
namespace ContextBiasingConstants {

inline constexpr int wildcardTokenId = -1;
inline constexpr int defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0f;
inline constexpr float defaultMinVocabCtcScore = -12.0f;
inline constexpr float ctcTemperature = 1.0f;
inline constexpr float blankBias = 0.0f;
inline constexpr float minSimilarityFloor = 0.50f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordSimilarity = 0.80f;
inline constexpr float stopwordSpanSimilarity = 0.85f;
inline constexpr float defaultCbw = 3.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr int largeVocabThreshold = 10;
inline constexpr int extraLargeVocabThreshold = 100;
inline constexpr int baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0f;
inline constexpr int defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr int shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr int bkTreeMaxDistance = 3;

struct VocabSizeConfig {
    float minSimilarity;
    float cbw;
};

// Three tiers; 10 terms are still in the first and 100 in the second.
VocabSizeConfig rescorerConfig(int64_t forVocabSize);

int64_t defaultShortTermCbwTaperPivot();
float defaultShortTermCbwTaperExponent();
float defaultSpotterRescueMinSimilarity();
float defaultSpotterRescueMultiWordMinSimilarity();
bool defaultSpotterRescueEnabled();

// Strict readers of one environment variable: absent when unset or not readable in full.
std::optional<int64_t> envInt(const char *name);
std::optional<float> envFloat(const char *name);
std::optional<bool> envBool(const char *name);

} // namespace ContextBiasingConstants
} // namespace DuzezorEduzu
