#include "DuzezorEduzu/Shared/ASR/ASRPerformanceMetrics.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

namespace {
std::string format(const char *pattern, double value) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, value);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), pattern, value);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

double checkedDouble(double value, const char *key) {
    if (!std::isfinite(value))
        throw std::invalid_argument(std::string("Unable to encode non-finite value of ") + key);
    return value;
}

// A single-precision value written with its shortest decimal form (25.1, not 25.100000381...).
double shortestDouble(float value, const char *key) {
    checkedDouble(value, key);
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    double d = value;
    std::from_chars(buffer, r.ptr, d);
    return d;
}
} // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string s = "Performance Metrics:\n";
    s += "- Preprocessor: " + format("%.3f", preprocessorTime) + "s\n";
    s += "- Encoder: " + format("%.3f", encoderTime) + "s\n";
    s += "- Decoder: " + format("%.3f", decoderTime) + "s\n";
    s += "- Total: " + format("%.3f", totalProcessingTime) + "s\n";
    s += "- RTFx: " + format("%.1f", rtfx) + "x real-time\n";
    s += "- Peak Memory: " + format("%.1f", peakMemoryMB) + " MB\n";
    s += "- GPU Utilization: " + (gpuUtilization ? format("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return s;
}

void to_json(nlohmann::json &j, const ASRPerformanceMetrics &m) {
    // Every value is checked before j is touched: a throw while j is being built inside a json
    // constructor would leave what was already added unreleased.
    const double preprocessor = checkedDouble(m.preprocessorTime, "preprocessorTime");
    const double encoder = checkedDouble(m.encoderTime, "encoderTime");
    const double decoder = checkedDouble(m.decoderTime, "decoderTime");
    const double total = checkedDouble(m.totalProcessingTime, "totalProcessingTime");
    const double rtfx = shortestDouble(m.rtfx, "rtfx");
    const double peak = shortestDouble(m.peakMemoryMB, "peakMemoryMB");
    const bool hasGpu = m.gpuUtilization.has_value();
    const double gpu = hasGpu ? shortestDouble(*m.gpuUtilization, "gpuUtilization") : 0.0;
    j = nlohmann::json::object();
    j["preprocessorTime"] = preprocessor;
    j["encoderTime"] = encoder;
    j["decoderTime"] = decoder;
    j["totalProcessingTime"] = total;
    j["rtfx"] = rtfx;
    j["peakMemoryMB"] = peak;
    if (hasGpu)
        j["gpuUtilization"] = gpu;
}

void from_json(const nlohmann::json &j, ASRPerformanceMetrics &m) {
    // Single-precision fields refuse a number they cannot hold instead of becoming infinite; the record
    // is decoded whole before it replaces the old one.
    using namespace JsonFields;
    ASRPerformanceMetrics decoded;
    decoded.preprocessorTime = readDouble(required(j, "preprocessorTime"), "preprocessorTime");
    decoded.encoderTime = readDouble(required(j, "encoderTime"), "encoderTime");
    decoded.decoderTime = readDouble(required(j, "decoderTime"), "decoderTime");
    decoded.totalProcessingTime = readDouble(required(j, "totalProcessingTime"), "totalProcessingTime");
    decoded.rtfx = readFloat(required(j, "rtfx"), "rtfx");
    decoded.peakMemoryMB = readFloat(required(j, "peakMemoryMB"), "peakMemoryMB");
    const auto gpu = j.find("gpuUtilization");
    if (gpu != j.end() && !gpu->is_null())
        decoded.gpuUtilization = readFloat(*gpu, "gpuUtilization");
    m = decoded;
}

} // namespace DuzezorEduzu
