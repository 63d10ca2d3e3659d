#pragma once
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace DuzezorEduzu {

// Where the time of one transcription went.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    // Eight lines joined by "\n", no final newline.
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics &) const = default;
};

// JSON under the field names; "gpuUtilization" only when present. Decoding requires every other key.
// Encoding a non-finite value throws std::invalid_argument rather than writing something unreadable.
void to_json(nlohmann::json &j, const ASRPerformanceMetrics &m);
void from_json(const nlohmann::json &j, ASRPerformanceMetrics &m);

} // namespace DuzezorEduzu
