#include "DuzezorEduzu/Diarizer/Core/PipelineTimings.h"

#include <cmath>

#include "DuzezorEduzu/Shared/Text/JsonFields.h"

#include <array>
#include <utility>

namespace DuzezorEduzu {

namespace {

// Stage display names with the accessor of their seconds, in field order.
std::array<std::pair<const char *, double (PipelineTimings::*)() const>, 6> pipelineStages() {
    return {{{"Model Compilation", &PipelineTimings::modelCompilationSeconds},
             {"Audio Loading", &PipelineTimings::audioLoadingSeconds},
             {"Segmentation", &PipelineTimings::segmentationSeconds},
             {"Embedding Extraction", &PipelineTimings::embeddingExtractionSeconds},
             {"Speaker Clustering", &PipelineTimings::speakerClusteringSeconds},
             {"Post Processing", &PipelineTimings::postProcessingSeconds}}};
}

const char *const pipelineTimingKeys[8] = {"modelCompilationSeconds",  "audioLoadingSeconds",
                                           "segmentationSeconds",      "embeddingExtractionSeconds",
                                           "speakerClusteringSeconds", "postProcessingSeconds",
                                           "totalInferenceSeconds",    "totalProcessingSeconds"};

} // namespace

PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                                 double segmentationSeconds, double embeddingExtractionSeconds,
                                 double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilationSeconds_(modelCompilationSeconds), audioLoadingSeconds_(audioLoadingSeconds),
      segmentationSeconds_(segmentationSeconds), embeddingExtractionSeconds_(embeddingExtractionSeconds),
      speakerClusteringSeconds_(speakerClusteringSeconds), postProcessingSeconds_(postProcessingSeconds),
      totalInferenceSeconds_(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds_(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                              embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {
}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // An infinite total (an infinite stage) has no shares: each would be inf / inf.
    if (!(std::isfinite(totalProcessingSeconds_) && totalProcessingSeconds_ > 0))
        return percentages;
    for (const auto &[name, seconds] : pipelineStages())
        percentages[name] = (this->*seconds)() / totalProcessingSeconds_ * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto stages = pipelineStages();
    const char *chosen = stages[0].first;
    double maximum = (this->*stages[0].second)();
    for (std::size_t i = 1; i < stages.size(); ++i) {
        const double seconds = (this->*stages[i].second)();
        if (seconds > maximum) {
            chosen = stages[i].first;
            maximum = seconds;
        }
    }
    return chosen;
}

nlohmann::ordered_json PipelineTimings::toJSON() const {
    const double values[8] = {modelCompilationSeconds_,    audioLoadingSeconds_,      segmentationSeconds_,
                              embeddingExtractionSeconds_, speakerClusteringSeconds_, postProcessingSeconds_,
                              totalInferenceSeconds_,      totalProcessingSeconds_};
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (int i = 0; i < 8; ++i)
        object[pipelineTimingKeys[i]] = JsonFields::writeDouble(values[i], pipelineTimingKeys[i]);
    return object;
}

PipelineTimings PipelineTimings::fromJSON(const nlohmann::json &object) {
    JsonFields::requireObject(object, "PipelineTimings");
    PipelineTimings timings;
    double *fields[8] = {&timings.modelCompilationSeconds_,  &timings.audioLoadingSeconds_,
                         &timings.segmentationSeconds_,      &timings.embeddingExtractionSeconds_,
                         &timings.speakerClusteringSeconds_, &timings.postProcessingSeconds_,
                         &timings.totalInferenceSeconds_,    &timings.totalProcessingSeconds_};
    for (int i = 0; i < 8; ++i)
        *fields[i] = JsonFields::readDouble(JsonFields::required(object, pipelineTimingKeys[i]),
                                            pipelineTimingKeys[i]);
    return timings;
}

} // namespace DuzezorEduzu
