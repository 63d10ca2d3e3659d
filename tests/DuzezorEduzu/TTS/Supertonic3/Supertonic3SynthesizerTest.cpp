#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.h"

#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// A repeatable uniform source for the latent noise.
Supertonic3LatentSampler::UniformSource seededSource(uint64_t seed) {
    auto generator = std::make_shared<SplitMix64>(seed);
    return [generator] { return static_cast<float>(generator->next() >> 40) * 0x1.0p-24f; };
}

Supertonic3VoiceStyle plainStyle(std::vector<int64_t> ttlDims = {1, 50, 256}) {
    Supertonic3VoiceStyle style;
    style.name = "Test";
    style.ttlValues.assign(50 * 256, 0.5f);
    style.ttlDims = std::move(ttlDims);
    style.dpValues.assign(8 * 16, 0.25f);
    style.dpDims = {1, 8, 16};
    return style;
}

// Every prediction's model and inputs, copied as they were handed over.
class PredictionLog {
public:
    struct Input {
        std::vector<int64_t> shape;
        std::vector<float> values;
    };
    struct Call {
        std::string model;
        std::map<std::string, Input> inputs;
    };

    PredictionLog() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                Call call{model.url().filename().string(), {}};
                for (const auto &name : input.featureNames()) {
                    const auto array = input.featureValue(name)->multiArrayValue();
                    call.inputs[name] = {array->shape(), Supertonic3MultiArray::extractFloats(*array)};
                }
                std::lock_guard lock(mutex_);
                calls_.push_back(std::move(call));
            });
    }
    ~PredictionLog() { platform::coreml::setPredictionHookForTesting({}); }

    std::vector<Call> callsTo(const std::string &prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<Call> found;
        for (const auto &call : calls_)
            if (call.model.rfind(prefix, 0) == 0)
                found.push_back(call);
        return found;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class Supertonic3SynthesizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"supertonic3synth"};
    fs::path root = folder.path() / "cache";

    Supertonic3Synthesizer
    synthesizer(const test_support::Supertonic3FixtureOptions &options,
                Supertonic3VectorEstimator estimator = Supertonic3VectorEstimator::fp16Dynamic(),
                std::optional<Supertonic3LatentSampler::UniformSource> source = std::nullopt,
                const std::optional<std::string> &ttsJson = std::nullopt) {
        fs::remove_all(root);
        test_support::writeSupertonic3Repo(root / "supertonic-3", estimator.downloadVariant(), options, 256,
                                           ttsJson);
        auto store = std::make_shared<Supertonic3ModelStore>(root, MLComputeUnits::cpuOnly, estimator);
        store->loadIfNeeded({});
        Supertonic3UnicodeProcessor processor;
        processor.indexer.resize(256);
        std::iota(processor.indexer.begin(), processor.indexer.end(), 0);
        if (source)
            return {AppLogger("Supertonic3Synthesizer"), store, processor, *source};
        return {AppLogger("Supertonic3Synthesizer"), store, processor};
    }

    static test_support::Supertonic3FixtureOptions seconds(double value, int samplesPerFrame = 3072) {
        test_support::Supertonic3FixtureOptions options;
        options.seconds = value;
        options.samplesPerFrame = samplesPerFrame;
        return options;
    }

    static std::string errorOf(const std::function<void()> &call) {
        try {
            call();
        } catch (const Supertonic3Error &error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(Supertonic3SynthesizerTest, SlowSpeedsStopAtOneTwentieth) {
    const auto synth = synthesizer(seconds(0.1));
    const std::pair<float, float> cases[] = {
        {0.0f, 2.0f}, {0.05f, 2.0f}, {-3.0f, 2.0f}, {1.0f, 0.1f}, {2.0f, 0.05f}};
    for (const auto &[speed, duration] : cases) {
        const auto result = synth.infer("Hi", "en", plainStyle(), 1, speed);
        EXPECT_FLOAT_EQ(result.duration, duration) << speed;
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(duration * 44100.0f)) << speed;
    }
}

TEST_F(Supertonic3SynthesizerTest, AZeroDurationBecomesOneFrameOfTheFloor) {
    PredictionLog log;
    const auto result = synthesizer(seconds(0.0)).infer("Hi", "en", plainStyle(), 2, 1.0f);
    EXPECT_FLOAT_EQ(result.duration, 0.05f);
    EXPECT_EQ(result.samples.size(), 2205u);
    const auto vocoder = log.callsTo("Vocoder");
    ASSERT_EQ(vocoder.size(), 1u);
    EXPECT_EQ(vocoder[0].inputs.at("latent").shape, (std::vector<int64_t>{1, 144, 1}));
}

TEST_F(Supertonic3SynthesizerTest, StepsCountUpAndFeedEachOther) {
    const auto noise =
        Supertonic3LatentSampler::sampleNoisyLatent({0.1f}, 44100, 512, 6, 24, seededSource(7));
    struct Case {
        int steps;
        float added; // 0 + 1 + ... + (steps - 1)
    };
    for (const auto &c : {Case{0, 0.0f}, Case{3, 3.0f}}) {
        PredictionLog log;
        const auto fresh =
            synthesizer(seconds(0.1), Supertonic3VectorEstimator::fp16Dynamic(), seededSource(7));
        fresh.infer("Hello there", "en", plainStyle(), c.steps, 1.0f);
        const auto steps = log.callsTo("VectorEstimator");
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(c.steps));
        for (int i = 0; i < c.steps; ++i) {
            EXPECT_EQ(steps[static_cast<std::size_t>(i)].inputs.at("current_step").values,
                      std::vector<float>{float(i)});
            EXPECT_EQ(steps[static_cast<std::size_t>(i)].inputs.at("total_step").values,
                      std::vector<float>{float(c.steps)});
            EXPECT_EQ(steps[static_cast<std::size_t>(i)].inputs.at("current_step").shape,
                      std::vector<int64_t>{1});
        }
        const auto vocoder = log.callsTo("Vocoder");
        ASSERT_EQ(vocoder.size(), 1u);
        const auto &latent = vocoder[0].inputs.at("latent");
        EXPECT_EQ(latent.shape, (std::vector<int64_t>{1, 144, 2}));
        ASSERT_EQ(latent.values.size(), noise.noisyLatent.size());
        for (std::size_t i = 0; i < latent.values.size(); ++i)
            ASSERT_FLOAT_EQ(latent.values[i], noise.noisyLatent[i] + c.added) << c.steps << " at " << i;
    }
}

TEST_F(Supertonic3SynthesizerTest, ABucketedEstimatorRunsPaddedAndTheVocoderGetsTheCrop) {
    PredictionLog log;
    const auto synth = synthesizer(seconds(8.95), Supertonic3VectorEstimator::defaultOption());
    const auto result = synth.infer("Hi", "en", plainStyle(), 2, 1.0f);
    const auto steps = log.callsTo("VectorEstimator_L256_int4");
    ASSERT_EQ(steps.size(), 2u);
    const auto &noisy = steps[0].inputs.at("noisy_latent");
    EXPECT_EQ(noisy.shape, (std::vector<int64_t>{1, 144, 256}));
    const auto &mask = steps[0].inputs.at("latent_mask");
    EXPECT_EQ(mask.shape, (std::vector<int64_t>{1, 1, 256}));
    EXPECT_EQ(std::count(mask.values.begin(), mask.values.begin() + 129, 1.0f), 129);
    EXPECT_EQ(std::count(mask.values.begin() + 129, mask.values.end(), 0.0f), 127);
    for (std::size_t c = 0; c < 144; ++c)
        for (std::size_t j = 129; j < 256; ++j)
            ASSERT_EQ(noisy.values[c * 256 + j], 0.0f) << c << ", " << j;
    const auto vocoder = log.callsTo("Vocoder");
    ASSERT_EQ(vocoder.size(), 1u);
    EXPECT_EQ(vocoder[0].inputs.at("latent").shape, (std::vector<int64_t>{1, 144, 129}));
    // The crop keeps each channel's first 129 frames of the last step.
    const auto &cropped = vocoder[0].inputs.at("latent").values;
    const auto &last = steps[1].inputs.at("noisy_latent").values;
    for (std::size_t c = 0; c < 144; c += 47)
        for (std::size_t j = 0; j < 129; j += 16)
            EXPECT_FLOAT_EQ(cropped[c * 129 + j], last[c * 256 + j] + 1.0f) << c << ", " << j;
    // 129 frames of 3072 samples cover 8.95 s: the vocoder's output is cut to the duration.
    EXPECT_EQ(result.samples.size(), 394695u);
}

// A longer output is cut to the duration; one shorter than the duration, or holding values that are no
// numbers, is the vocoder's failure naming its output, never speech cut short or NaN samples.
TEST_F(Supertonic3SynthesizerTest, TheVocoderOutputIsCutToTheDurationAndAShortOrNonFiniteOneIsRefused) {
    struct Case {
        int samplesPerFrame;
        double wavAddend;
        std::size_t expected;
        const char *error;
    };
    const Case cases[] = {
        {3072, 0.0, 4410, nullptr},
        {1000, 0.0, 0,
         "Supertonic3 vocoder inference failed: 'wav' holds 2000 samples, fewer than the 4410 of the "
         "predicted duration"},
        {3072, std::numeric_limits<double>::quiet_NaN(), 0, "Supertonic3 vocoder inference failed: `wav` holds nan at index 0"},
        {3072, std::numeric_limits<double>::infinity(), 0, "Supertonic3 vocoder inference failed: `wav` holds inf at index 0"},
    };
    for (const auto &c : cases) {
        auto options = seconds(0.1, c.samplesPerFrame);
        options.wavAddend = c.wavAddend;
        const auto synth = synthesizer(options);
        if (c.error) {
            EXPECT_EQ(errorOf([&] { synth.infer("Hi", "en", plainStyle(), 1, 1.0f); }), c.error)
                << c.samplesPerFrame << " " << c.wavAddend;
            continue;
        }
        const auto result = synth.infer("Hi", "en", plainStyle(), 1, 1.0f);
        EXPECT_EQ(result.samples.size(), c.expected) << c.samplesPerFrame;
        EXPECT_FLOAT_EQ(result.duration, 0.1f);
    }
}

TEST_F(Supertonic3SynthesizerTest, StyleArraysTakeTheirShapeFromTheDims) {
    PredictionLog log;
    const auto synth = synthesizer(seconds(0.1));
    synth.infer("Hi", "en", plainStyle({3, 50, 256}), 1, 1.0f);
    EXPECT_EQ(log.callsTo("TextEncoder").at(0).inputs.at("style_ttl").shape,
              (std::vector<int64_t>{1, 50, 256}));
    EXPECT_EQ(log.callsTo("DurationPredictor").at(0).inputs.at("style_dp").shape,
              (std::vector<int64_t>{1, 8, 16}));
    EXPECT_EQ(log.callsTo("DurationPredictor").at(0).inputs.at("text_ids").shape,
              (std::vector<int64_t>{1, 128}));

    auto shortStyle = plainStyle();
    shortStyle.ttlValues.resize(10);
    EXPECT_EQ(errorOf([&] { synth.infer("Hi", "en", shortStyle, 1, 1.0f); }),
              "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=10 (Supertonic3 "
              "makeFloat32 "
              "tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got 10)");
}

TEST_F(Supertonic3SynthesizerTest, NoiseComesFromTheGivenSourceOrFreshFromTheSystem) {
    const auto first = synthesizer(seconds(0.1), Supertonic3VectorEstimator::fp16Dynamic(), seededSource(3))
                           .infer("Hi", "en", plainStyle(), 2, 1.0f);
    const auto second = synthesizer(seconds(0.1), Supertonic3VectorEstimator::fp16Dynamic(), seededSource(3))
                            .infer("Hi", "en", plainStyle(), 2, 1.0f);
    EXPECT_EQ(first.samples, second.samples);

    const auto system = synthesizer(seconds(0.1));
    EXPECT_NE(system.infer("Hi", "en", plainStyle(), 2, 1.0f).samples,
              system.infer("Hi", "en", plainStyle(), 2, 1.0f).samples);
}

TEST_F(Supertonic3SynthesizerTest, UnusableDurationsAndStepCountsAreRefusedBeforeTheNextModel) {
    struct Case {
        double seconds;
        double perScalar;
        int steps;
        const char *error;
        std::size_t predictions;
    };
    const Case cases[] = {
        {0.1, 0.0, -1, "Supertonic3 vector_estimator inference failed: totalSteps must be >= 0", 0},
        {3e38, 1e38, 1, "Supertonic3 duration_predictor inference failed: `duration` holds inf at index 0", 1},
        {1e6, 0.0, 1, "Supertonic3 duration_predictor inference failed: duration is not finite", 1},
    };
    for (const auto &c : cases) {
        test_support::Supertonic3FixtureOptions options;
        options.seconds = c.seconds;
        options.perScalarSeconds = c.perScalar;
        const auto synth = synthesizer(options);
        PredictionLog log;
        EXPECT_EQ(errorOf([&] { synth.infer("Hi", "en", plainStyle(), c.steps, 1.0f); }), c.error)
            << c.seconds;
        EXPECT_EQ(log.size(), c.predictions) << c.seconds;
    }
}

// A tts.json whose latent width the models do not take is refused at load, naming the file and its keys,
// before any latent (a damaged file could ask for gigabytes of noise) is sized from it.
TEST_F(Supertonic3SynthesizerTest, ALatentWidthTheModelsRefuseIsRefusedAtLoadNamingTheFile) {
    const bool wasOffline = HFClient::offlineMode();
    HFClient::setOfflineMode(true); // the copy is refused as it is, never fetched again here
    struct Case {
        const char *ttsJson;
        const char *named;
    };
    const Case cases[] = {
        {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512},)"
         R"( "ttl": {"chunk_compress_factor": 6, "latent_dim": 25}})",
         "Supertonic3 tts.json load failed: chunk_compress_factor x latent_dim = 150 is not a latent width "
         "Vocoder.mlmodelc takes"},
        // Two thousand million channels: the latent's noise alone would have been gigabytes.
        {R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512},)"
         R"( "ttl": {"chunk_compress_factor": 1, "latent_dim": 2000000000}})",
         "Supertonic3 tts.json load failed: chunk_compress_factor x latent_dim = 2000000000 is not a latent "
         "width Vocoder.mlmodelc takes"},
    };
    for (const auto &c : cases) {
        fs::remove_all(root);
        test_support::writeSupertonic3Repo(root / "supertonic-3", "dyn-int4", seconds(0.1), 256, c.ttsJson);
        Supertonic3ModelStore store(root, MLComputeUnits::cpuOnly,
                                    Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int4));
        std::string error = "no error";
        try {
            store.loadIfNeeded({});
        } catch (const std::exception &failure) {
            error = failure.what();
        }
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(errorOf([&] { store.vocoder(); }), Supertonic3Error::notInitialized().what());
    }
    HFClient::setOfflineMode(wasOffline);
}

TEST_F(Supertonic3SynthesizerTest, AnUnloadedStoreIsNotInitialized) {
    auto synth = synthesizer(seconds(0.1));
    synth.store()->unload();
    EXPECT_EQ(errorOf([&] { synth.infer("Hi", "en", plainStyle(), 1, 1.0f); }),
              Supertonic3Error::notInitialized().what());
    EXPECT_EQ(errorOf([&] {
                  synth.infer("Hi", "xx", plainStyle(), 1, 1.0f);
              }).rfind("Supertonic3 unsupported language 'xx'", 0),
              0u);
}

TEST(Supertonic3MultiArrays, ShapesAreCheckedAndStridesHonoured) {
    try {
        Supertonic3MultiArray::makeFloat32(std::vector<float>(5), {2, 3});
        ADD_FAILURE() << "no error";
    } catch (const Supertonic3Error &error) {
        EXPECT_STREQ(error.what(),
                     "Supertonic3 makeFloat32 tensor shape mismatch: expected 6 (shape [2, 3]), got 5");
    }
    EXPECT_EQ(Supertonic3MultiArray::makeInt32(std::vector<int32_t>{7}, {})->count(), 1);

    // Two rows of three values, each row padded to four.
    std::vector<float> storage{1, 2, 3, -1, 4, 5, 6, -1};
    MLMultiArray padded(storage.data(), {2, 3}, MLMultiArrayDataType::Float32, {4, 1});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(padded), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(Supertonic3Sampler, RowsAreMaskedAndZeroedBeyondTheirOwnLength) {
    int draws = 0;
    const auto latent = Supertonic3LatentSampler::sampleNoisyLatent(
        {0.05f, 0.2f}, 44100, 512, 6, 1, [&draws] { return ++draws % 2 ? 0.0f : 0.25f; });
    EXPECT_EQ(latent.dims.bsz, 2);
    EXPECT_EQ(latent.dims.channels, 6);
    EXPECT_EQ(latent.dims.length, 3);
    EXPECT_EQ(draws, 2 * 2 * 6 * 3);
    EXPECT_EQ(latent.latentMask, (std::vector<float>{1, 0, 0, 1, 1, 1}));
    // u1 = 0 is floored at 1e-4, u2 = 0.25 gives cos(pi / 2): a value near zero, never NaN.
    for (std::size_t c = 0; c < 6; ++c) {
        EXPECT_TRUE(std::isfinite(latent.noisyLatent[c * 3]));
        EXPECT_EQ(latent.noisyLatent[c * 3 + 1], 0.0f);
        EXPECT_EQ(latent.noisyLatent[c * 3 + 2], 0.0f);
    }
    const auto none = Supertonic3LatentSampler::sampleNoisyLatent({}, 44100, 512, 6, 24, [] { return 0.5f; });
    EXPECT_EQ(none.dims.length, 0);
    EXPECT_TRUE(none.noisyLatent.empty());
}

// A duration below 0 has no samples: no frame of its own, and no negative width when it is the longest.
TEST(Supertonic3Sampler, DurationsBelowZeroGiveNoFrames) {
    const auto negative = Supertonic3LatentSampler::sampleNoisyLatent({-0.5f, -2.0f}, 44100, 512, 6, 1,
                                                                      [] { return 0.5f; });
    EXPECT_EQ(negative.dims.bsz, 2);
    EXPECT_EQ(negative.dims.length, 0);
    EXPECT_TRUE(negative.noisyLatent.empty());
    EXPECT_TRUE(negative.latentMask.empty());
    EXPECT_EQ(Supertonic3LatentSampler::latentDims({-1e30f}, 44100, 512, 6, 1).length, 0);

    const auto mixed = Supertonic3LatentSampler::sampleNoisyLatent({-1e30f, 0.1f}, 44100, 512, 6, 1,
                                                                   [] { return 0.5f; });
    EXPECT_EQ(mixed.dims.length, 2);
    EXPECT_EQ(mixed.latentMask, (std::vector<float>{0, 0, 1, 1}));
    EXPECT_TRUE(std::all_of(mixed.noisyLatent.begin(), mixed.noisyLatent.begin() + 6 * 2,
                            [](float v) { return v == 0.0f; }));
}

} // namespace
} // namespace DuzezorEduzu
