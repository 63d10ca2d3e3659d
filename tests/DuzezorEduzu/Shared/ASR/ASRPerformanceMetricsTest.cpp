#include "DuzezorEduzu/Shared/ASR/ASRPerformanceMetrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using DuzezorEduzu::ASRPerformanceMetrics;

TEST(ASRPerformanceMetricsTest, SummaryLines) {
    ASRPerformanceMetrics m{0.0125, 1.5, 0.25, 2.0004, 25.0f, 512.0f, std::nullopt};
    EXPECT_EQ(m.summary(), "Performance Metrics:\n"
                           "- Preprocessor: 0.013s\n"
                           "- Encoder: 1.500s\n"
                           "- Decoder: 0.250s\n"
                           "- Total: 2.000s\n"
                           "- RTFx: 25.0x real-time\n"
                           "- Peak Memory: 512.0 MB\n"
                           "- GPU Utilization: N/A");
    m.gpuUtilization = 37.25f;
    const std::string s = m.summary();
    EXPECT_EQ(s.substr(s.rfind('\n') + 1),
              "- GPU Utilization: 37.2%"); // printf rounds the exact binary value
    m.gpuUtilization = 99.96f;
    EXPECT_EQ(m.summary().substr(m.summary().rfind('\n') + 1), "- GPU Utilization: 100.0%");
}

TEST(ASRPerformanceMetricsTest, JsonRoundTripAndKeys) {
    const ASRPerformanceMetrics m{0.5, 1.25, 0.125, 2.0, 25.1f, 512.5f, std::nullopt};
    const nlohmann::json j = m;
    EXPECT_FALSE(j.contains("gpuUtilization"));
    EXPECT_EQ(j.at("rtfx").get<double>(), 25.1); // shortest decimal of the single-precision value
    EXPECT_EQ(j.at("encoderTime").get<double>(), 1.25);
    EXPECT_EQ(j.get<ASRPerformanceMetrics>(), m);

    ASRPerformanceMetrics withGpu = m;
    withGpu.gpuUtilization = 80.5f;
    const nlohmann::json g = withGpu;
    EXPECT_EQ(g.at("gpuUtilization").get<double>(), 80.5);
    EXPECT_EQ(g.get<ASRPerformanceMetrics>(), withGpu);
}

TEST(ASRPerformanceMetricsTest, DecodingNeedsEveryKeyButGpu) {
    const auto full = nlohmann::json::parse(R"({"preprocessorTime":1,"encoderTime":2,"decoderTime":3,
        "totalProcessingTime":6,"rtfx":10,"peakMemoryMB":100,"gpuUtilization":null})");
    const auto m = full.get<ASRPerformanceMetrics>();
    EXPECT_EQ(m.totalProcessingTime, 6.0);
    EXPECT_FALSE(m.gpuUtilization.has_value());
    for (const char *key :
         {"preprocessorTime", "encoderTime", "decoderTime", "totalProcessingTime", "rtfx", "peakMemoryMB"}) {
        auto missing = full;
        missing.erase(key);
        EXPECT_THROW(missing.get<ASRPerformanceMetrics>(), nlohmann::json::exception) << key;
    }
    auto wrongType = full;
    wrongType["rtfx"] = "fast";
    EXPECT_THROW(wrongType.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
}

// A single-precision field refuses a number it cannot hold rather than turning it into infinity, which
// the summary would print as "inf" and the record could no longer be written back; a failed read leaves
// the record as it was.
TEST(ASRPerformanceMetricsTest, DecodingRefusesNumbersASinglePrecisionFieldCannotHold) {
    const auto good = nlohmann::json::parse(R"({"preprocessorTime":1,"encoderTime":2,"decoderTime":3,
        "totalProcessingTime":6,"rtfx":10,"peakMemoryMB":100,"gpuUtilization":50})");
    for (const char *key : {"rtfx", "peakMemoryMB", "gpuUtilization"})
        for (const double vast : {1e300, -1e39}) {
            auto bad = good;
            bad[key] = vast;
            ASRPerformanceMetrics kept = good.get<ASRPerformanceMetrics>();
            EXPECT_THROW(bad.get_to(kept), nlohmann::json::exception) << key << " " << vast;
            EXPECT_EQ(kept, good.get<ASRPerformanceMetrics>()) << key;
        }
    // Doubles keep their whole range.
    auto large = good;
    large["totalProcessingTime"] = 1e300;
    EXPECT_EQ(large.get<ASRPerformanceMetrics>().totalProcessingTime, 1e300);
}

TEST(ASRPerformanceMetricsTest, NonFiniteValuesAreNotWrittenAsNull) {
    ASRPerformanceMetrics m;
    m.rtfx = std::numeric_limits<float>::infinity();
    nlohmann::json j;
    EXPECT_THROW(j = m, std::invalid_argument);
    m.rtfx = 1;
    m.encoderTime = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(j = m, std::invalid_argument);
}
