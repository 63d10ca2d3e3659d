#pragma once
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace DuzezorEduzu {

// Wall-clock seconds per stage of one diarization run; the two totals are derived at construction.
class PipelineTimings {
public:
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds,
                    double postProcessingSeconds);

    double modelCompilationSeconds() const { return modelCompilationSeconds_; }
    double audioLoadingSeconds() const { return audioLoadingSeconds_; }
    double segmentationSeconds() const { return segmentationSeconds_; }
    double embeddingExtractionSeconds() const { return embeddingExtractionSeconds_; }
    double speakerClusteringSeconds() const { return speakerClusteringSeconds_; }
    double postProcessingSeconds() const { return postProcessingSeconds_; }
    double totalInferenceSeconds() const { return totalInferenceSeconds_; }
    double totalProcessingSeconds() const { return totalProcessingSeconds_; }

    // Stage display name -> share of the total in percent; empty unless the total is finite and above zero.
    std::map<std::string, double> stagePercentages() const;
    // The slowest stage; ties go to the earlier stage, a NaN stage never wins.
    std::string bottleneckStage() const;

    // The eight fields in order; throws std::invalid_argument for NaN or infinity.
    nlohmann::ordered_json toJSON() const;
    // Requires all eight keys and keeps the totals as the document gives them; nlohmann's errors otherwise.
    static PipelineTimings fromJSON(const nlohmann::json &object);

    friend bool operator==(const PipelineTimings &, const PipelineTimings &) = default;

private:
    PipelineTimings() = default;

    double modelCompilationSeconds_ = 0;
    double audioLoadingSeconds_ = 0;
    double segmentationSeconds_ = 0;
    double embeddingExtractionSeconds_ = 0;
    double speakerClusteringSeconds_ = 0;
    double postProcessingSeconds_ = 0;
    double totalInferenceSeconds_ = 0;
    double totalProcessingSeconds_ = 0;
};

} // namespace DuzezorEduzu
