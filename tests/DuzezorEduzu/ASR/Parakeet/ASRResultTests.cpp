#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

using namespace DuzezorEduzu;

namespace {
ASRResult sampleResult() {
    ASRResult result;
    result.text = "hello world";
    result.confidence = 0.87f;
    result.duration = 10.0;
    result.processingTime = 0.5;
    return result;
}
} // namespace

TEST(ASRResult, RtfxAndRescoring) {
    const ASRResult result = sampleResult();
    EXPECT_FLOAT_EQ(result.rtfx(), 20.0f);

    ASRResult timed = result;
    timed.tokenTimings = std::vector<TokenTiming>{{" hello", 3, 0.0, 0.4, 0.9f}};
    const ASRResult rescored =
        timed.withRescoring("hullo world", std::vector<std::string>{"hullo"}, std::nullopt);
    EXPECT_EQ(rescored.text, "hullo world");
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"hullo"});
    EXPECT_FALSE(rescored.ctcAppliedTerms.has_value());
    EXPECT_EQ(rescored.tokenTimings, timed.tokenTimings);
    EXPECT_EQ(rescored.confidence, timed.confidence);
    EXPECT_EQ(rescored.duration, timed.duration);
}

TEST(ASRResult, JsonRoundTrips) {
    ASRResult bare = sampleResult();
    const nlohmann::json j = bare;
    EXPECT_EQ(j.size(), 4u);
    EXPECT_FALSE(j.contains("tokenTimings"));
    EXPECT_FALSE(j.contains("performanceMetrics"));
    const ASRResult back = nlohmann::json::parse(j.dump()).get<ASRResult>();
    EXPECT_EQ(back, bare);
    EXPECT_FALSE(back.tokenTimings.has_value());

    ASRResult full = sampleResult();
    full.tokenTimings = std::vector<TokenTiming>{{" hi", 7, 0.08, 0.16, 0.5f}, {"!", 8, 0.16, 0.24, 0.25f}};
    ASRPerformanceMetrics metrics;
    metrics.preprocessorTime = 0.01;
    metrics.encoderTime = 0.2;
    metrics.decoderTime = 0.1;
    metrics.totalProcessingTime = 0.31;
    metrics.rtfx = 32.0f;
    metrics.peakMemoryMB = 512.0f;
    full.performanceMetrics = metrics;
    full.ctcDetectedTerms = std::vector<std::string>{"Harkener"};
    full.ctcAppliedTerms = std::vector<std::string>{};
    const nlohmann::json fj = full;
    EXPECT_EQ(fj.size(), 8u);
    EXPECT_TRUE(fj.at("ctcAppliedTerms").is_array());
    EXPECT_EQ(fj.at("performanceMetrics").at("encoderTime").get<double>(), 0.2);
    EXPECT_EQ(nlohmann::json::parse(fj.dump()).get<ASRResult>(), full);

    // A value JSON cannot hold is refused, never written as null.
    ASRResult bad = full;
    (*bad.tokenTimings)[1].endTime = INFINITY;
    EXPECT_THROW(nlohmann::json(bad).dump(), std::invalid_argument);
    bad = bare;
    bad.confidence = NAN;
    EXPECT_THROW(nlohmann::json(bad).dump(), std::invalid_argument);
}

TEST(ASRResult, JsonRejectsMissingOrMistypedFields) {
    const nlohmann::json j = sampleResult();
    for (const char *key : {"text", "confidence", "duration", "processingTime"}) {
        nlohmann::json missing = j;
        missing.erase(key);
        EXPECT_THROW(missing.get<ASRResult>(), nlohmann::json::out_of_range) << key;
    }
    nlohmann::json wrong = j;
    wrong["confidence"] = "high";
    EXPECT_THROW(wrong.get<ASRResult>(), nlohmann::json::type_error);
    wrong = j;
    wrong["tokenTimings"] = nlohmann::json::object();
    EXPECT_THROW(wrong.get<ASRResult>(), nlohmann::json::type_error);
    wrong = j;
    wrong["tokenTimings"] = nlohmann::json::array({{{"token", "a"}}});
    EXPECT_THROW(wrong.get<ASRResult>(), nlohmann::json::out_of_range);
    wrong = j;
    wrong["ctcDetectedTerms"] = nlohmann::json::array({1});
    EXPECT_THROW(wrong.get<ASRResult>(), nlohmann::json::type_error);
    // An explicit null reads as absent.
    nlohmann::json nulls = j;
    nulls["tokenTimings"] = nullptr;
    EXPECT_FALSE(nulls.get<ASRResult>().tokenTimings.has_value());
}
