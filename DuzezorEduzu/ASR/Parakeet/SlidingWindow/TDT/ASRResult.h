#pragma once

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/Shared/ASR/ASRPerformanceMetrics.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

/// The result of one recognition.
struct ASRResult {
    std::string text;
    float confidence = 0.0f;
    /// Seconds of audio recognised.
    double duration = 0.0;
    /// Seconds the recognition took.
    double processingTime = 0.0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    /// duration / processingTime in single precision, unguarded.
    float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }

    /// A copy with the text and the two term lists replaced.
    ASRResult withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    bool operator==(const ASRResult &) const = default;
};

/// Keys are the field names; the optional fields are written only when present.
void to_json(nlohmann::json &j, const ASRResult &value);
void from_json(const nlohmann::json &j, ASRResult &value);

} // namespace DuzezorEduzu
