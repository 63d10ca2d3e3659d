#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"

#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsRowCopy.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// A 24 kHz tone whose RMS is `rms`, long enough for `frames` mel frames.
std::vector<float> luxPrompt(int frames, float rms = 0.2f) {
    const std::size_t samples = static_cast<std::size_t>(frames) * 256 - 128;
    return testsupport::makeTone(440.0, 24000.0, samples, rms * std::sqrt(2.0f));
}

std::vector<int> luxIds(int count, int first = 4) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(first + i % 6);
    return ids;
}

class LuxTtsSynthesizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"luxsynth"};
    fs::path root = folder.path() / "cache";
    std::shared_ptr<LuxTtsModelStore> store;
    std::unique_ptr<LuxTtsSynthesizer> synthesizer;

    void load(const test_support::LuxTtsFixtureOptions &options = {}) {
        test_support::writeLuxTtsRepo(root / "luxtts", "gpu", options);
        store = std::make_shared<LuxTtsModelStore>(root, "gpu");
        store->loadIfNeeded({}, {});
        synthesizer = std::make_unique<LuxTtsSynthesizer>(store);
    }

    LuxTtsSynthesisResult run(int promptTokens, int textTokens, const std::vector<float> &prompt,
                              float speed = 1.0f, std::uint64_t seed = 42) {
        return synthesizer->synthesize(luxIds(promptTokens), luxIds(textTokens), prompt, speed, seed, {});
    }

    std::string errorOf(const std::function<void()> &call) {
        try {
            call();
        } catch (const LuxTtsError &error) {
            return error.what();
        }
        return "no error";
    }
};

std::vector<float> withSample(std::vector<float> audio, std::size_t at, float value) {
    audio.at(at) = value;
    return audio;
}

TEST_F(LuxTtsSynthesizerTest, InputsAreCheckedInOrder) {
    load();
    const std::vector<float> prompt = luxPrompt(100);
    const std::vector<int> some = luxIds(5);
    struct Case {
        std::vector<int> promptIds, textIds;
        std::vector<float> audio;
        float speed;
        std::string message;
    };
    const Case cases[] = {
        {{}, {}, {}, 0.0f, "LuxTTS tokenizer failure: prompt produced no tokens"},
        {some, {}, {}, 0.0f, "LuxTTS tokenizer failure: text produced no tokens"},
        {some, some, {}, 0.0f, "LuxTTS prompt audio invalid: no samples"},
        {some, some, prompt, 0.0f, "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
        {some, some, prompt, -1.5f, "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)"},
        {some, some, prompt, std::numeric_limits<float>::quiet_NaN(),
         "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
        {some, some, prompt, std::numeric_limits<float>::infinity(),
         "LuxTTS prompt audio invalid: LuxTtsSynthesizer: speed is inf; it must be a finite number"},
        {some, some, std::vector<float>(3000, 0.0f), 1.0f,
         "LuxTTS prompt audio invalid: prompt audio is silent"},
        {some, some, std::vector<float>(127, 0.3f), 1.0f,
         "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
        {some, some, withSample(prompt, 10, std::numeric_limits<float>::quiet_NaN()), 1.0f,
         "LuxTTS prompt audio invalid: prompt audio holds samples that are not finite numbers"},
        {some, some, withSample(prompt, 20000, std::numeric_limits<float>::infinity()), 1.0f,
         "LuxTTS prompt audio invalid: prompt audio holds samples that are not finite numbers"},
        {some, some, withSample(prompt, 0, -std::numeric_limits<float>::infinity()), 1.0f,
         "LuxTTS prompt audio invalid: prompt audio holds samples that are not finite numbers"},
        // Finite but far beyond full scale: named for the prompt, not blamed on the model.
        {some, some, withSample(prompt, 10, 1e19f), 1.0f,
         "LuxTTS prompt audio invalid: prompt audio is too loud: it holds samples beyond \u00B14294967296"},
        {some, some, withSample(prompt, 10, std::numeric_limits<float>::max()), 1.0f,
         "LuxTTS prompt audio invalid: prompt audio is too loud: it holds samples beyond \u00B14294967296"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorOf([&] { synthesizer->synthesize(c.promptIds, c.textIds, c.audio, c.speed, 1, {}); }),
                  c.message);
}

TEST_F(LuxTtsSynthesizerTest, TheFixedShapesBound) {
    load();
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { run(200, 56, luxPrompt(469)); },
         "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
        {[&] { run(20, 90, luxPrompt(200)); }, "LuxTTS input exceeds the fixed CoreML shape bucket: features "
                                               "length 1100 > 1024 frames (shorter text or "
                                               "shorter prompt required)"},
        {[&] { run(1, 4, luxPrompt(139)); }, "LuxTTS input exceeds the fixed CoreML shape bucket: generated "
                                             "frames 556 exceed the largest vocoder "
                                             "bucket (555)"},
        {[&] { run(50, 20, luxPrompt(10)); },
         "LuxTTS duration estimate is degenerate: features length 14 < token count 70 yields < 1 frame per "
         "token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {[&] { run(100, 1, luxPrompt(100)); },
         "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
    };
    for (const auto &[call, message] : cases)
        EXPECT_EQ(errorOf(call), message);
    // A tiny speed must not overflow the frame count.
    const std::string tiny = errorOf([&] { run(10, 10, luxPrompt(100), 1e-30f); });
    EXPECT_EQ(tiny.rfind("LuxTTS input exceeds the fixed CoreML shape bucket: features length 99999", 0), 0u)
        << tiny;
    EXPECT_TRUE(tiny.ends_with(" > 1024 frames (shorter text or shorter prompt required)")) << tiny;
    // 255 tokens fit beside the pad slot.
    EXPECT_EQ(run(200, 55, luxPrompt(469)).featuresLength, 469 + 129);
}

TEST_F(LuxTtsSynthesizerTest, LengthsAndBuckets) {
    load();
    test_support::LogCapture log("LuxTtsSynthesizer");
    struct Case {
        int frames, promptTokens, textTokens;
        float speed;
        int generated, bucket;
    };
    const Case cases[] = {{100, 20, 30, 1.0f, 150, 282},
                          {100, 20, 30, 2.0f, 75, 282},
                          {282, 10, 10, 1.0f, 282, 282},
                          {283, 10, 10, 1.0f, 283, 555}};
    for (const auto &c : cases) {
        test_support::PredictionRecorder recorder;
        const auto result = run(c.promptTokens, c.textTokens, luxPrompt(c.frames), c.speed);
        EXPECT_EQ(result.promptFrames, c.frames);
        EXPECT_EQ(result.generatedFrames, c.generated);
        EXPECT_EQ(result.featuresLength, c.frames + c.generated);
        EXPECT_EQ(result.sampleRate, 48000);
        EXPECT_EQ(result.redraws, 0);
        EXPECT_EQ(result.residualPauses, 0);
        // The vocoder gives the whole bucket; only (g - 1) x 512 samples are owed.
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(c.generated - 1) * 512);
        const auto vocoder = recorder.callsOf("Vocoder" + std::to_string(c.bucket));
        ASSERT_EQ(vocoder.size(), 1u) << c.bucket;
        EXPECT_EQ(vocoder[0].inputs.at("mel")->shape(), (std::vector<int64_t>{1, 100, c.bucket}));
        EXPECT_EQ(recorder.callsOf("FmDecoder").size(), 4u);
        EXPECT_TRUE(log.has("LuxTTS synth: prompt " + std::to_string(c.frames) + " frames, generated " +
                            std::to_string(c.generated) + " frames (bucket " + std::to_string(c.bucket) +
                            "), " + std::to_string((c.generated - 1) * 512) + " samples @48kHz"));
    }
}

TEST_F(LuxTtsSynthesizerTest, ModelInputsCarryTokensConditionsAndMasks) {
    load();
    test_support::PredictionRecorder recorder;
    const std::vector<float> prompt = luxPrompt(30);
    const std::vector<int> promptIds{4, 5, 6};
    const std::vector<int> textIds{7, 8};
    const auto result = synthesizer->synthesize(promptIds, textIds, prompt, 1.0f, 7, {});
    // l = 30, g = ceil(30 / 3 * 2) = 20, F = 50, m = 5: ten frames per token, none on the pad slot.
    ASSERT_EQ(result.featuresLength, 50);

    const auto encoder = recorder.callsOf("TextEncoder").at(0);
    const auto tokens = encoder.inputs.at("tokens")->toFloatVector();
    const auto tokenMask = encoder.inputs.at("padding_mask")->toFloatVector();
    EXPECT_EQ(std::vector<float>(tokens.begin(), tokens.begin() + 6), (std::vector<float>{4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(tokenMask[4], 0.0f);
    EXPECT_EQ(tokenMask[5], 1.0f);
    EXPECT_EQ(tokenMask[255], 1.0f);

    const auto steps = recorder.callsOf("FmDecoder");
    ASSERT_EQ(steps.size(), 4u);
    // The six arrays are made once and refilled for every step; "t" ends on the last step's time.
    for (std::size_t k = 1; k < 4; ++k)
        for (const auto &[name, array] : steps[0].inputs)
            EXPECT_EQ(steps[k].inputs.at(name), array) << name;
    EXPECT_FLOAT_EQ(steps[3].inputs.at("t")->toFloatVector()[0], 0.6f);
    EXPECT_EQ(steps[0].inputs.at("guidance_scale")->toFloatVector()[0], 3.0f);
    const auto text = steps[0].inputs.at("text_condition")->toFloatVector();
    const auto speech = steps[0].inputs.at("speech_condition")->toFloatVector();
    const auto mask = steps[0].inputs.at("padding_mask")->toFloatVector();
    // The fixture's embedding of a token is its id; frame f belongs to token f / 10.
    for (const int f : {0, 9, 10, 29, 49})
        EXPECT_EQ(text[static_cast<std::size_t>(f) * 100 + 17],
                  static_cast<float>((std::vector<int>{4, 5, 6, 7, 8})[f / 10]))
            << f;
    EXPECT_EQ(text[50 * 100], 0.0f);
    const auto mel = LuxTtsMelExtractor().extract(prompt);
    for (const int f : {0, 29})
        for (const int c : {0, 50, 99})
            EXPECT_FLOAT_EQ(speech[static_cast<std::size_t>(f) * 100 + c],
                            mel[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)] * 0.1f);
    EXPECT_EQ(speech[30 * 100], 0.0f);
    EXPECT_EQ(mask[49], 0.0f);
    EXPECT_EQ(mask[50], 1.0f);
    EXPECT_EQ(mask[1023], 1.0f);

    // Past the generated frames the vocoder hears silence.
    const auto vocoderMel = recorder.callsOf("Vocoder282").at(0).inputs.at("mel")->toFloatVector();
    EXPECT_FLOAT_EQ(vocoderMel[20], std::log(1e-7f));
    EXPECT_FLOAT_EQ(vocoderMel[99 * 282 + 281], std::log(1e-7f));
}

TEST_F(LuxTtsSynthesizerTest, AConstantFlowAddsItsVelocityToTheNoiseOnce) {
    test_support::LuxTtsFixtureOptions options;
    options.velocity = 0.5f;
    load(options);
    const int l = 40;
    const auto result = run(10, 10, luxPrompt(l), 1.0f, 99);
    ASSERT_EQ(result.generatedFrames, 40);
    const std::vector<float> noise = LuxTtsSynthesizer::initialNoise(99, 80 * 100);
    for (const int j : {0, 1, 20, 38}) {
        double mean = 0.0;
        for (int c = 0; c < 100; ++c)
            mean += (noise[static_cast<std::size_t>(l + j) * 100 + c] + 0.5) * 10.0;
        mean /= 100.0;
        for (const int k : {0, 511})
            EXPECT_NEAR(result.samples[static_cast<std::size_t>(j) * 512 + k], 0.01 * mean, 1e-5) << j;
    }
}

TEST_F(LuxTtsSynthesizerTest, LoudnessSeedsAndClipping) {
    load();
    const auto loud = run(10, 10, luxPrompt(60, 0.2f));
    const std::vector<float> quietPrompt = luxPrompt(60, 0.05f);
    const auto quiet = run(10, 10, quietPrompt);
    // Brought back to the prompt's own loudness: about half.
    const double back = testsupport::rms(quietPrompt.data(), quietPrompt.size()) / 0.1;
    ASSERT_NEAR(back, 0.5, 1e-2);
    ASSERT_EQ(loud.samples.size(), quiet.samples.size());
    for (std::size_t i = 0; i < loud.samples.size(); i += 997)
        EXPECT_NEAR(quiet.samples[i], back * loud.samples[i], 1e-4 * std::abs(loud.samples[i]) + 1e-7) << i;

    // The quiet prompt is raised to the target loudness before its mel is taken.
    test_support::PredictionRecorder recorder;
    run(10, 10, luxPrompt(60, 0.05f));
    const auto boosted = recorder.callsOf("FmDecoder").at(0).inputs.at("speech_condition")->toFloatVector();
    const auto mel = LuxTtsMelExtractor().extract(luxPrompt(60, 0.1f));
    for (const int c : {10, 30, 60})
        EXPECT_NEAR(boosted[static_cast<std::size_t>(5) * 100 + c],
                    mel[5][static_cast<std::size_t>(c)] * 0.1f, 1e-3f);

    // Only the first 120000 samples count, also for the loudness.
    std::vector<float> longPrompt = luxPrompt(469, 0.05f);
    longPrompt.resize(120000);
    const auto cut = run(40, 40, longPrompt);
    longPrompt.resize(150000, 0.9f);
    const auto uncut = run(40, 40, longPrompt);
    EXPECT_EQ(uncut.promptFrames, 469);
    EXPECT_EQ(uncut.samples, cut.samples);

    EXPECT_EQ(run(10, 10, luxPrompt(60), 1.0f, 5).samples, run(10, 10, luxPrompt(60), 1.0f, 5).samples);
    EXPECT_NE(run(10, 10, luxPrompt(60), 1.0f, 5).samples, run(10, 10, luxPrompt(60), 1.0f, 6).samples);
    EXPECT_EQ(run(10, 10, luxPrompt(60), 1.0f, 0).samples,
              run(10, 10, luxPrompt(60), 1.0f, 0xDEADBEEFCAFEBABEULL).samples);

    test_support::LuxTtsFixtureOptions hot;
    hot.velocity = 1.0f;
    hot.vocoderScale = 1000.0f;
    load(hot);
    for (const float sample : run(10, 10, luxPrompt(60)).samples)
        ASSERT_EQ(sample, 1.0f);
}

TEST_F(LuxTtsSynthesizerTest, ModelOutputsThatAreNotNumbersFailThePass) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float velocity;
        float vocoderScale;
        const char *error;
    };
    const Case cases[] = {
        {nan, 0.01f, "LuxTTS inference failed at FmDecoder step 0: `v` holds nan at index 0"},
        {inf, 0.01f, "LuxTTS inference failed at FmDecoder step 0: `v` holds inf at index 0"},
        {0.0f, nan, "LuxTTS inference failed at Vocoder282: `audio` holds nan at index 0"},
    };
    for (const Case &c : cases) {
        test_support::LuxTtsFixtureOptions options;
        options.velocity = c.velocity;
        options.vocoderScale = c.vocoderScale;
        load(options);
        EXPECT_EQ(errorOf([&] { run(10, 10, luxPrompt(60)); }), c.error)
            << c.velocity << " " << c.vocoderScale;
    }
    // An infinite vocoder output is clipped to full scale, as before.
    test_support::LuxTtsFixtureOptions loud;
    loud.velocity = 1.0f;
    loud.vocoderScale = inf;
    load(loud);
    for (const float sample : run(10, 10, luxPrompt(60)).samples)
        ASSERT_EQ(std::abs(sample), 1.0f);
}

TEST_F(LuxTtsSynthesizerTest, OutputsOfTheWrongLayoutAreRefused) {
    test_support::writeLuxTtsRepo(root / "luxtts", "gpu");
    test_support::writeLuxTtsTextEncoder(root / "luxtts" / "gpu", 50);
    store = std::make_shared<LuxTtsModelStore>(root, "gpu");
    store->loadIfNeeded({}, {});
    synthesizer = std::make_unique<LuxTtsSynthesizer>(store);
    EXPECT_EQ(errorOf([&] { run(20, 10, luxPrompt(60)); }),
              "LuxTTS inference failed at TextEncoder: unexpected layout of output `token_embeds`: shape "
              "[1, 256, 50] strides "
              "[12800, "
              "50, 1] dtype 65568 for 31\u00D7100 read");
}

TEST(LuxTtsRowCopyTest, RowsAreReadThroughTheirStrides) {
    // Two rows of three values in a buffer padded to five per row.
    std::vector<float> buffer{1, 2, 3, -1, -1, 4, 5, 6, -1, -1};
    const MLMultiArray padded(buffer.data(), {1, 2, 3}, MLMultiArrayDataType::Float32, {10, 5, 1});
    std::vector<float> rows(6);
    LuxTtsRowCopy::copyRows(padded, rows.data(), 2, 3, "Test");
    EXPECT_EQ(rows, (std::vector<float>{1, 2, 3, 4, 5, 6}));

    std::vector<int32_t> ints(6);
    struct Case {
        std::shared_ptr<MLMultiArray> array;
        int rowCount, rowLength;
        std::string message;
    };
    const Case cases[] = {
        {std::make_shared<MLMultiArray>(buffer.data(), std::vector<int64_t>{2, 3},
                                        MLMultiArrayDataType::Float32, std::vector<int64_t>{1, 2}),
         2, 3, "shape [2, 3] strides [1, 2] dtype 65568 for 2\u00D73 read"},
        {std::make_shared<MLMultiArray>(buffer.data(), std::vector<int64_t>{1, 2, 3},
                                        MLMultiArrayDataType::Float32, std::vector<int64_t>{10, 5, 1}),
         3, 3, "shape [1, 2, 3] strides [10, 5, 1] dtype 65568 for 3\u00D73 read"},
        {std::make_shared<MLMultiArray>(buffer.data(), std::vector<int64_t>{1, 2, 3},
                                        MLMultiArrayDataType::Float32, std::vector<int64_t>{10, 5, 1}),
         2, 4, "shape [1, 2, 3] strides [10, 5, 1] dtype 65568 for 2\u00D74 read"},
        {std::make_shared<MLMultiArray>(std::vector<int64_t>{6}, MLMultiArrayDataType::Float32), 1, 6,
         "shape [6] strides [1] dtype 65568 for 1\u00D76 read"},
        {std::make_shared<MLMultiArray>(ints.data(), std::vector<int64_t>{2, 3}, MLMultiArrayDataType::Int32,
                                        std::vector<int64_t>{3, 1}),
         2, 3, "shape [2, 3] strides [3, 1] dtype 131104 for 2\u00D73 read"},
    };
    for (const auto &c : cases) {
        std::vector<float> into(static_cast<std::size_t>(c.rowCount * c.rowLength));
        try {
            LuxTtsRowCopy::copyRows(*c.array, into.data(), c.rowCount, c.rowLength, "Vocoder555");
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const LuxTtsError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "LuxTTS inference failed at Vocoder555: unexpected output layout: " + c.message);
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
