#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"

#include "DuzezorEduzu/Shared/Text/JsonFields.h"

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

std::optional<std::vector<std::string>> readStrings(const nlohmann::json &j, const char *key) {
    const auto found = j.find(key);
    if (found == j.end() || found->is_null()) {
        return std::nullopt;
    }
    JsonFields::requireArray(*found, key);
    std::vector<std::string> values;
    for (const auto &element : *found) {
        values.push_back(JsonFields::readString(element, key));
    }
    return values;
}

} // namespace

void to_json(nlohmann::json &j, const ASRResult &value) {
    // Built aside and moved in at the end: a refused value must not leave a half-built j.
    nlohmann::json out = nlohmann::json::object();
    out["text"] = value.text;
    out["confidence"] = JsonFields::writeFloat(value.confidence, "confidence");
    out["duration"] = JsonFields::writeDouble(value.duration, "duration");
    out["processingTime"] = JsonFields::writeDouble(value.processingTime, "processingTime");
    if (value.tokenTimings) {
        out["tokenTimings"] = *value.tokenTimings;
    }
    if (value.performanceMetrics) {
        out["performanceMetrics"] = *value.performanceMetrics;
    }
    if (value.ctcDetectedTerms) {
        out["ctcDetectedTerms"] = *value.ctcDetectedTerms;
    }
    if (value.ctcAppliedTerms) {
        out["ctcAppliedTerms"] = *value.ctcAppliedTerms;
    }
    j = std::move(out);
}

void from_json(const nlohmann::json &j, ASRResult &value) {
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
