// End to end: tone-coded speech as 44.1 kHz stereo 16-bit buffers, through conversion, the mel front end,
// the tone-coded encoder and both decoding paths.
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using DuzezorEduzu::StreamingChunkSize;
using DuzezorEduzu::StreamingEouAsrManager;
using streamingkit::ToneSegment;

// Bands (= token ids) far enough apart that a tone lights only its own.
const std::vector<int> toneWords{52, 60, 68, 76, 84};

std::vector<ToneSegment> toneScript(const std::vector<int> &bands, int toneMs, int pauseMs, bool endToken) {
    std::vector<ToneSegment> script{{0, pauseMs}};
    for (const int band : bands) {
        script.push_back({band, toneMs});
        script.push_back({0, pauseMs});
    }
    if (endToken) {
        script.push_back({streamingkit::kEouCode, toneMs});
        script.push_back({0, 3000});
    }
    return script;
}

std::string toneTranscript(const std::vector<int> &bands) {
    std::string text;
    for (const int band : bands)
        text += (text.empty() ? "w" : " w") + std::to_string(band);
    return text;
}

TEST(StreamingEouToneTest, EverySizeAndPathHearsTheTokensOfStereoAudio) {
    test_support::TempFolder folder{"eou-tone"};
    const auto buffers = streamingkit::stereo44kBuffers(
        streamingkit::toneSamples(toneScript(toneWords, 240, 240, true), 44100.0), 882); // 20 ms each
    for (const auto size : DuzezorEduzu::allStreamingChunkSizes) {
        const auto models = streamingkit::writeEouModelFolder(
            folder.path() / std::string(DuzezorEduzu::modelSubdirectory(size)),
            {.chunkSize = size, .encoder = streamingkit::EncoderKind::toneCoded, .fused = true});
        for (const bool fused : {false, true}) {
            test_support::ScopedEnv fusedSwitch("VOXTANE_EOU_FUSED", fused ? "1" : "0");
            StreamingEouAsrManager manager({}, size, 640, false);
            manager.loadModels(models);
            std::vector<std::string> partials;
            std::vector<std::string> ends;
            manager.setPartialTranscriptCallback([&](const std::string &text) { partials.push_back(text); });
            manager.setEouCallback([&](const std::string &text) { ends.push_back(text); });
            for (const auto &buffer : buffers) {
                manager.appendAudio(buffer);
                manager.processBufferedAudio();
            }
            const std::string label =
                std::string(DuzezorEduzu::modelSubdirectory(size)) + (fused ? " fused" : "");
            EXPECT_EQ(manager.getPartialTranscript(), toneTranscript(toneWords)) << label;
            // One callback per chunk that produced text: a 1280 ms chunk can hold several words.
            ASSERT_FALSE(partials.empty()) << label;
            EXPECT_LE(partials.size(), toneWords.size()) << label;
            EXPECT_EQ(partials.back(), toneTranscript(toneWords)) << label;
            EXPECT_EQ(ends, (std::vector<std::string>{toneTranscript(toneWords)})) << label;
            ASSERT_EQ(manager.getEouTimestampsMs().size(), 1u) << label;
            // Each word is stamped within two frames of its tone's onset (pause, then tone + pause per word).
            const auto times = manager.getTokenTimestampsMs();
            ASSERT_EQ(times.size(), toneWords.size()) << label;
            for (std::size_t i = 0; i < times.size(); ++i) {
                const auto onset = static_cast<std::int64_t>(240 + 480 * i);
                EXPECT_NEAR(static_cast<double>(times[i]), static_cast<double>(onset),
                            2.0 * manager.frameDurationMs() + 1.0)
                    << label << " word " << i;
            }
            // The end token came after a text-free stretch; the debounce counts stream time from there.
            const std::int64_t eouToneStart = 240 + 480 * static_cast<std::int64_t>(toneWords.size());
            EXPECT_GE(manager.getEouTimestampsMs()[0], eouToneStart + 640) << label;
            EXPECT_EQ(manager.finish(), toneTranscript(toneWords)) << label;
        }
    }
}

} // namespace
