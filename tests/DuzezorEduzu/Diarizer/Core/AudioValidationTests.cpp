#include "DuzezorEduzu/Diarizer/Core/AudioValidation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::AudioValidation;

TEST(AudioValidationTest, AudioChecksInOrder) {
    const std::string tooShort = "Audio too short (minimum 1 second)";
    const std::string noData = "No audio data";
    const std::string tooQuiet = "Audio too quiet or silent";
    const std::string notFinite = "Audio samples must be finite numbers";
    std::vector<float> tone(15999);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
    // A NaN passes no "below" test: these were called valid.
    std::vector<float> withNaN(32000, 0.5f);
    withNaN[12345] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInfinity(32000, 0.0f);
    withInfinity[0] = -std::numeric_limits<float>::infinity();
    struct ValidationRow {
        const char *what;
        std::vector<float> samples;
        float duration;
        std::vector<std::string> issues;
        bool valid;
    };
    const ValidationRow rows[] = {
        {"empty", {}, 0, {tooShort, noData, tooQuiet}, false},
        {"loud, one sample short of a second", tone, 15999.0f / 16000.0f, {tooShort}, false},
        {"a second of silence", std::vector<float>(16000, 0.0f), 1.0f, {tooQuiet}, false},
        {"short and quiet", std::vector<float>(800, 0.001f), 0.05f, {tooShort, tooQuiet}, false},
        {"two seconds just above the limit", std::vector<float>(32000, 0.0101f), 2.0f, {}, true},
        {"two seconds just below it", std::vector<float>(32000, 0.0099f), 2.0f, {tooQuiet}, false},
        {"two loud seconds with one NaN", withNaN, 2.0f, {notFinite}, false},
        {"silence after an infinity", withInfinity, 2.0f, {notFinite}, false},
        {"short and NaN",
         std::vector<float>(8, std::numeric_limits<float>::quiet_NaN()),
         0.0005f,
         {tooShort, notFinite},
         false},
    };
    const AudioValidation validation;
    for (const auto &row : rows) {
        const auto result = validation.validateAudio(row.samples);
        EXPECT_EQ(result.durationSeconds, row.duration) << row.what;
        EXPECT_EQ(result.issues, row.issues) << row.what;
        EXPECT_EQ(result.isValid, row.valid) << row.what;
    }
}

TEST(AudioValidationTest, EmbeddingChecks) {
    std::vector<float> withNaN(256, 1.0f);
    withNaN[17] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> withInfinity(256, 0.0f);
    withInfinity[3] = std::numeric_limits<float>::infinity();
    struct EmbeddingRow {
        const char *what;
        std::vector<float> embedding;
        bool valid;
    };
    const EmbeddingRow rows[] = {
        {"empty", {}, false},
        {"zeros", std::vector<float>(256, 0.0f), false},
        {"norm exactly 0.1", {0.1f}, false},
        {"one NaN", withNaN, false},
        {"one infinity", withInfinity, false},
        {"norm above 0.1", {0.0f, 0.11f}, true},
        {"unit, any length", {0.6f, 0.8f, 0.0f}, true},
    };
    const AudioValidation validation;
    for (const auto &row : rows)
        EXPECT_EQ(validation.validateEmbedding(row.embedding), row.valid) << row.what;
}

// A float sum of squares stops growing near 2048: at RMS 0.011 that is reached after about 18
// minutes, and a 25-minute recording was called silent while shorter ones passed.
TEST(AudioValidationTest, LongQuietRecordingsKeepTheirLevel) {
    constexpr std::size_t perMinute = 16000 * 60;
    const std::vector<float> recording(25 * perMinute, 0.011f);
    const AudioValidation validation;
    for (const std::size_t minutes : {1u, 10u, 20u, 25u}) {
        const auto result = validation.validateAudio(std::span(recording).first(minutes * perMinute));
        EXPECT_TRUE(result.isValid) << minutes << " minutes";
        EXPECT_TRUE(result.issues.empty()) << minutes << " minutes";
    }
    // Just below the limit stays refused however long.
    const std::vector<float> quiet(25 * perMinute, 0.0099f);
    EXPECT_FALSE(validation.validateAudio(quiet).isValid);
}

} // namespace
