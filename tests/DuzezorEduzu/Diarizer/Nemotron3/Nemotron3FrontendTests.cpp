#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"

namespace {

using DuzezorEduzu::AudioMelSpectrogram;
using DuzezorEduzu::Nemotron3ChunkWindow;
using DuzezorEduzu::Nemotron3Config;
using DuzezorEduzu::Nemotron3Error;
using DuzezorEduzu::Nemotron3FeatureLoader;
using DuzezorEduzu::Nemotron3StreamingFrontend;

// A chirp with a little deterministic noise, so that neighbouring frames differ.
std::vector<float> frontendTestAudio(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * (200.0 + 300.0 * t) * t) +
                                        0.01 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
    }
    return samples;
}

std::vector<Nemotron3ChunkWindow>
frontendStreamedWindows(const Nemotron3Config &config, const std::vector<float> &audio, std::size_t piece) {
    Nemotron3StreamingFrontend frontend(config);
    std::vector<Nemotron3ChunkWindow> windows;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const std::size_t end = std::min(audio.size(), at + piece);
        frontend.appendAudio(std::span<const float>(audio.data() + at, end - at));
        while (auto window = frontend.nextChunk(false))
            windows.push_back(std::move(*window));
        // The retained audio and frames stay near one window, however long the stream.
        EXPECT_LE(frontend.retainedSamples(), static_cast<std::size_t>(piece + 512));
        EXPECT_LE(frontend.retainedFrames(),
                  static_cast<std::size_t>(config.chunkMelFrames() + piece / 160 + 2));
    }
    while (auto window = frontend.nextChunk(true))
        windows.push_back(std::move(*window));
    return windows;
}

std::vector<Nemotron3ChunkWindow> frontendWholeWindows(const Nemotron3Config &config,
                                                       const std::vector<float> &audio) {
    auto mel = Nemotron3StreamingFrontend::makeSpectrogram(0.97f);
    auto flat =
        mel->computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    Nemotron3FeatureLoader loader(config, flat.mel, flat.melLength, flat.melLength);
    std::vector<Nemotron3ChunkWindow> windows;
    while (auto window = loader.next())
        windows.push_back(std::move(*window));
    return windows;
}

TEST(Nemotron3FrontendTest, FramesWaitForTheirWholeSpanUntilTheEnd) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    EXPECT_FALSE(frontend.nextChunk(true).has_value()); // no audio, no window

    frontend.appendAudio(frontendTestAudio(16000));
    EXPECT_FALSE(frontend.nextChunk(false).has_value());
    EXPECT_EQ(frontend.melFramesComputed(), 99);

    const auto first = frontend.nextChunk(true);
    EXPECT_EQ(frontend.melFramesComputed(), 101);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->length, 101);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->rightOffset, 29);

    // The partial last window: its 29 core frames, no right context, zeros after.
    const auto last = frontend.nextChunk(true);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->length, 29);
    EXPECT_EQ(last->rightOffset, 0);
    ASSERT_EQ(last->features.size(), 104u * 128u);
    EXPECT_TRUE(std::all_of(last->features.begin() + 29 * 128, last->features.end(),
                            [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(frontend.nextChunk(true).has_value());
}

TEST(Nemotron3FrontendTest, FastWindowsComeAtTheirFirstFullRightContext) {
    const auto audio = frontendTestAudio(16736 + 3 * 11520);
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    std::size_t fed = 0;
    const auto feedTo = [&](std::size_t count) {
        frontend.appendAudio(std::span<const float>(audio.data() + fed, count - fed));
        fed = count;
    };
    feedTo(16735);
    EXPECT_FALSE(frontend.nextChunk(false).has_value());
    feedTo(16736);
    const auto first = frontend.nextChunk(false);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->length, 104);
    EXPECT_EQ(first->rightOffset, 32);
    // Every 72 frames (11,520 samples) after that.
    for (std::size_t later = 1; later <= 3; ++later) {
        SCOPED_TRACE(later);
        feedTo(16736 + later * 11520 - 1);
        EXPECT_FALSE(frontend.nextChunk(false).has_value());
        feedTo(16736 + later * 11520);
        const auto window = frontend.nextChunk(false);
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(window->length, 104);
        EXPECT_EQ(window->leftOffset, 0);
    }
}

TEST(Nemotron3FrontendTest, StreamedWindowsEqualWholeRecordingWindowsBitForBit) {
    const Nemotron3Config withLeftContext(9, 2, 4, 40, 264, 40, "Nemotron3Diarizer_test.mlmodelc", false);
    for (const Nemotron3Config *config : {&Nemotron3Config::fast(), &withLeftContext}) {
        for (const std::size_t length : {1u, 255u, 400u, 16000u, 16737u, 40111u}) {
            const auto audio = frontendTestAudio(length);
            const auto whole = frontendWholeWindows(*config, audio);
            for (const std::size_t piece : {1u, 160u, 1600u, 7777u}) {
                if (piece == 1 && length > 20000)
                    continue;
                SCOPED_TRACE(testing::Message() << "left " << config->chunkLeftContext << ", " << length
                                                << " samples in pieces of " << piece);
                const auto streamed = frontendStreamedWindows(*config, audio, piece);
                ASSERT_EQ(streamed.size(), whole.size());
                for (std::size_t w = 0; w < whole.size(); ++w) {
                    EXPECT_EQ(streamed[w].length, whole[w].length) << w;
                    EXPECT_EQ(streamed[w].leftOffset, whole[w].leftOffset) << w;
                    EXPECT_EQ(streamed[w].rightOffset, whole[w].rightOffset) << w;
                    EXPECT_TRUE(streamed[w].features == whole[w].features) << w;
                }
            }
        }
    }
}

TEST(Nemotron3FrontendTest, LoaderWalksWhatExists) {
    const Nemotron3Config config(4, 2, 1, 40, 264, 40, "Nemotron3Diarizer_test.mlmodelc", false);
    const std::vector<float> frames(100 * 128, 1.0f);

    Nemotron3FeatureLoader empty(config, frames, 0, 0);
    EXPECT_FALSE(empty.next().has_value());

    // Cores of 32 frames, 16 of left and 8 of right context; only 40 frames count as real.
    Nemotron3FeatureLoader loader(config, frames, 100, 40);
    const std::int64_t expected[][4] = {
        // length, left, right, core start
        {40, 0, 8, 0},
        {24, 16, 8, 32},
        {0, 16, 4, 64},
        {0, 16, 0, 96},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e[3]);
        EXPECT_EQ(loader.startFeat(), e[3]);
        const auto window = loader.next();
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(window->length, e[0]);
        EXPECT_EQ(window->leftOffset, e[1]);
        EXPECT_EQ(window->rightOffset, e[2]);
        EXPECT_EQ(window->features.size(), 56u * 128u);
    }
    EXPECT_FALSE(loader.next().has_value());
}

// A band count other than the spectrogram's read past its frames (or cut the wrong ones), and a core of
// no frames handed out windows forever: both producers refuse such a configuration up front.
TEST(Nemotron3FrontendTest, ConfigurationsTheWindowsCannotBeCutWithAreRefused) {
    struct Case {
        const char *field;
        std::int64_t value;
        void (*apply)(Nemotron3Config &, std::int64_t);
    };
    const Case cases[] = {
        {"melFeatures", 256, [](Nemotron3Config &c, std::int64_t v) { c.melFeatures = v; }},
        {"melFeatures", 64, [](Nemotron3Config &c, std::int64_t v) { c.melFeatures = v; }},
        {"chunkLen", 0, [](Nemotron3Config &c, std::int64_t v) { c.chunkLen = v; }},
        {"subsamplingFactor", 0, [](Nemotron3Config &c, std::int64_t v) { c.subsamplingFactor = v; }},
        {"chunkLeftContext", -1, [](Nemotron3Config &c, std::int64_t v) { c.chunkLeftContext = v; }},
        {"chunkRightContext", -2, [](Nemotron3Config &c, std::int64_t v) { c.chunkRightContext = v; }},
    };
    const std::vector<float> frames(100 * 128, 1.0f);
    for (const auto &testCase : cases) {
        const std::string named = std::string(testCase.field) +
                                  (testCase.field == std::string("melFeatures") ? " " : " is ") +
                                  std::to_string(testCase.value);
        SCOPED_TRACE(named);
        Nemotron3Config config = Nemotron3Config::fast();
        testCase.apply(config, testCase.value);
        const auto expectRefused = [&](auto &&make) {
            try {
                make();
                ADD_FAILURE() << "accepted";
            } catch (const Nemotron3Error &error) {
                EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
                EXPECT_NE(error.message().find(named), std::string::npos) << error.what();
            }
        };
        expectRefused([&] { Nemotron3StreamingFrontend frontend(config); });
        expectRefused([&] { Nemotron3FeatureLoader loader(config, frames, 100, 100); });
    }
}

} // namespace
