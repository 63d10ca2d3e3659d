#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/JsonFields.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace DuzezorEduzu {

ASRResult ASRResult::withRescoring(std::string text, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(text);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

namespace {

std::optional<std::vector<std::string>> readStrings(const nlohmann::json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end() || found->is_null()) {
        return std::nullopt;
    }
    JsonFields::requireArray(*found, key);
    std::vector<std::string> values;
    for (const auto& element : *found) {
        values.push_back(JsonFields::readString(element, key));
    }
    return values;
}

} // namespace

void to_json(nlohmann::json& j, const ASRResult& value) {
    j = nlohmann::json::object();
    j["text"] = value.text;
    j["confidence"] = JsonFields::writeFloat(value.confidence, "confidence");
    j["duration"] = JsonFields::writeDouble(value.duration, "duration");
    j["processingTime"] = JsonFields::writeDouble(value.processingTime, "processingTime");
    if (value.tokenTimings) {
        j["tokenTimings"] = *value.tokenTimings;
    }
    if (value.performanceMetrics) {
        j["performanceMetrics"] = *value.performanceMetrics;
    }
    if (value.ctcDetectedTerms) {
        j["ctcDetectedTerms"] = *value.ctcDetectedTerms;
    }
    if (value.ctcAppliedTerms) {
        j["ctcAppliedTerms"] = *value.ctcAppliedTerms;
    }
}

void from_json(const nlohmann::json& j, ASRResult& value) {
    using namespace JsonFields;
    requireObject(j, "ASRResult");
    ASRResult read;
    read.text = readString(required(j, "text"), "text");
    read.confidence = readFloat(required(j, "confidence"), "confidence");
    read.duration = readDouble(required(j, "duration"), "duration");
    read.processingTime = readDouble(required(j, "processingTime"), "processingTime");
    if (const auto found = j.find("tokenTimings"); found != j.end() && !found->is_null()) {
        requireArray(*found, "tokenTimings");
        read.tokenTimings = found->get<std::vector<TokenTiming>>();
    }
    if (const auto found = j.find("performanceMetrics"); found != j.end() && !found->is_null()) {
        read.performanceMetrics = found->get<ASRPerformanceMetrics>();
    }
    read.ctcDetectedTerms = readStrings(j, "ctcDetectedTerms");
    read.ctcAppliedTerms = readStrings(j, "ctcAppliedTerms");
    value = std::move(read);
}

} // namespace DuzezorEduzu
