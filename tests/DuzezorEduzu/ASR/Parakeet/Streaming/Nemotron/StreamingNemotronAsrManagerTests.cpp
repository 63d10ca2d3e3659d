#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelError.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::NemotronChunkSize;
using DuzezorEduzu::StreamingNemotronAsrManager;
using DuzezorEduzu::TokenTiming;
using nemotronkit::NemotronModelOptions;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using streamingkit::mono16kBuffer;

constexpr int chunk1120 = 17920;
constexpr double frameSeconds = 0.08;

// The inputs of every encoder prediction, and a count of every model's predictions, while alive.
class EncoderInputs {
public:
    EncoderInputs() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                std::lock_guard lock(mutex_);
                const std::string name = model.url().filename().string();
                ++counts_[name];
                if (name != "encoder_int8.mlmodelc")
                    return;
                mels_.push_back(input.featureValue("mel")->multiArrayValue()->toFloatVector());
                cacheLens_.push_back(
                    static_cast<int>(input.featureValue("cache_len")->multiArrayValue()->value(0)));
            });
    }
    EncoderInputs(const EncoderInputs &) = delete;
    EncoderInputs &operator=(const EncoderInputs &) = delete;
    ~EncoderInputs() { platform::coreml::setPredictionHookForTesting({}); }

    std::vector<std::vector<float>> mels() const {
        std::lock_guard lock(mutex_);
        return mels_;
    }
    std::vector<int> cacheLens() const {
        std::lock_guard lock(mutex_);
        return cacheLens_;
    }
    int count(const std::string &model) const {
        std::lock_guard lock(mutex_);
        const auto found = counts_.find(model);
        return found == counts_.end() ? 0 : found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<std::vector<float>> mels_;
    std::vector<int> cacheLens_;
};

std::string asrMessage(const std::function<void()> &operation, ASRError::Case expected) {
    try {
        operation();
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), expected) << error.what();
        return error.what();
    } catch (const std::exception &error) {
        ADD_FAILURE() << "not an ASRError: " << error.what();
        return error.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return "";
}

std::vector<float> tones(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 523.0 * t) +
                                        0.1 * std::sin(2 * std::numbers::pi * 3100.0 * t * (1.0 + t)));
    }
    return samples;
}

std::vector<int> tokenIds(const std::vector<TokenTiming> &timings) {
    std::vector<int> ids;
    for (const auto &timing : timings)
        ids.push_back(timing.tokenId);
    return ids;
}

class StreamingNemotronTest : public testing::Test {
protected:
    test_support::TempFolder temp{"nemotron"};
    int folders = 0;

    fs::path writeFolder(const NemotronModelOptions &options) {
        return nemotronkit::writeNemotronModelFolder(temp.path() / ("models" + std::to_string(folders++)),
                                                     options);
    }

    std::unique_ptr<StreamingNemotronAsrManager> loaded(const NemotronModelOptions &options) {
        auto manager = std::make_unique<StreamingNemotronAsrManager>();
        manager->loadModels(writeFolder(options));
        return manager;
    }
};

TEST_F(StreamingNemotronTest, ConstructionAndDisplayName) {
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms560);
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(manager.config(), DuzezorEduzu::NemotronStreamingConfig());

    manager.appendAudio(mono16kBuffer(std::vector<float>(4000, 0.1f)));
    EXPECT_EQ(manager.getPartialTranscript(), "");
    test_support::LogCapture log("NemotronStreaming");
    manager.loadModels(writeFolder({.chunkMs = 560}));
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (560ms)");
    EXPECT_TRUE(log.has("Loaded config: 560ms chunks, 56 mel frames"));
    EXPECT_TRUE(log.has("Nemotron models loaded successfully (560ms chunks)."));

    StreamingNemotronAsrManager plain(platform::coreml::MLModelConfiguration{});
    EXPECT_EQ(plain.mlConfiguration().computeUnits, platform::coreml::MLComputeUnits::all);
}

TEST_F(StreamingNemotronTest, AFolderWithoutMetadataKeepsThe2240Geometry) {
    auto manager = loaded({.chunkMs = 2240, .metadata = false});
    EncoderInputs inputs;
    manager->process(mono16kBuffer(std::vector<float>(35839, 0.0f)));
    EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 0);
    manager->process(mono16kBuffer(std::vector<float>(1, 0.0f)));
    EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 1);
}

TEST_F(StreamingNemotronTest, WholeChunksAreDecodedAndTheRestKept) {
    auto manager = loaded({.script = {{4}, {6}, {8}}});
    EncoderInputs inputs;
    EXPECT_EQ(manager->process(mono16kBuffer(std::vector<float>(16000, 0.0f))), "");
    EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 0);
    EXPECT_EQ(manager->process(mono16kBuffer(std::vector<float>(16000, 0.0f))), "");
    EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 1);
    EXPECT_EQ(manager->getPartialTranscript(), "w4");
    // 14 080 samples stay: 3839 more make no chunk, one more does.
    manager->process(mono16kBuffer(std::vector<float>(3839, 0.0f)));
    EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 1);
    manager->process(mono16kBuffer(std::vector<float>(1, 0.0f)));
    EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 2);
    EXPECT_EQ(manager->getPartialTranscript(), "w4 w6");
}

TEST_F(StreamingNemotronTest, FinishDecodesEveryBufferedSample) {
    auto manager = loaded({.script = {{4}, {6}, {8}, {10}}});
    {
        EncoderInputs inputs;
        manager->appendAudio(mono16kBuffer(std::vector<float>(1000, 0.0f)));
        EXPECT_EQ(manager->finish(), "w4"); // one chunk, padded with 16 920 zeros
        EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 1);
        EXPECT_EQ(manager->finish(), "");
        EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 1);
    }
    manager->reset();
    EncoderInputs inputs;
    manager->appendAudio(mono16kBuffer(std::vector<float>(40000, 0.0f)));
    // Two whole chunks and the padded rest of 4160: all 40 000 samples are decoded.
    EXPECT_EQ(manager->finish(), "w4 w6 w8");
    EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 3);
}

TEST_F(StreamingNemotronTest, FinishReturnsItsTimingsAndLeavesNone) {
    auto manager = loaded({.script = {{0, 4}, {6}}});
    manager->appendAudio(mono16kBuffer(std::vector<float>(2 * chunk1120, 0.0f)));
    manager->processBufferedAudio();
    const auto before = manager->getTokenTimings();
    ASSERT_EQ(before.size(), 2u);
    const auto [text, timings] = manager->finishWithTokenTimings();
    EXPECT_EQ(text, "w4 w6");
    EXPECT_EQ(timings, before);
    EXPECT_TRUE(manager->getTokenTimings().empty());
    const auto [nextText, nextTimings] = manager->finishWithTokenTimings();
    EXPECT_EQ(nextText, "");
    EXPECT_TRUE(nextTimings.empty());

    // The stream's timeline goes on after a finish: chunk 3 starts at frame 28.
    manager->process(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
    EXPECT_TRUE(manager->getTokenTimings().empty()); // past the script: blank
}

TEST_F(StreamingNemotronTest, ResetCleanupAndUnloadedUse) {
    StreamingNemotronAsrManager unloaded;
    EXPECT_NO_THROW(unloaded.reset());
    EXPECT_EQ(asrMessage([&] { unloaded.processBufferedAudio(); }, ASRError::Case::notInitialized),
              "StreamingNemotronAsrManager has no models loaded (never loaded, or released by cleanup()). Call loadModels() first.");
    asrMessage([&] { unloaded.finish(); }, ASRError::Case::notInitialized);

    auto manager = loaded({.script = {{4}}});
    manager->process(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
    EXPECT_EQ(manager->getPartialTranscript(), "w4");
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    manager->process(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
    EXPECT_EQ(manager->getPartialTranscript(), "w4"); // the script starts again: caches are fresh
    const auto timings = manager->getTokenTimings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_DOUBLE_EQ(timings[0].startTime, 0.0);

    test_support::LogCapture log("NemotronStreaming");
    manager->cleanup();
    EXPECT_TRUE(log.has("StreamingNemotronAsrManager resources cleaned up"));
    EXPECT_EQ(asrMessage([&] { manager->process(mono16kBuffer(std::vector<float>(10, 0.0f))); },
                         ASRError::Case::notInitialized),
              "StreamingNemotronAsrManager has no models loaded (never loaded, or released by cleanup()). Call loadModels() first.");
    EXPECT_EQ(manager->getPartialTranscript(), "");
}

TEST_F(StreamingNemotronTest, TheMelCacheCarriesTheLastFramesOfTheChunkBefore) {
    auto manager = loaded({.script = {{4}}});
    EncoderInputs inputs;
    const auto samples = tones(2 * chunk1120);
    manager->process(mono16kBuffer(samples));
    const auto mels = inputs.mels();
    ASSERT_EQ(mels.size(), 2u);

    const auto extractor = DuzezorEduzu::NemotronMelExtractor::make(128);
    const auto first = extractor.melSpectrogram(std::span(samples).first(chunk1120));
    const auto second = extractor.melSpectrogram(std::span(samples).subspan(chunk1120));
    ASSERT_EQ(first->shape()[2], 113);
    const auto input = [&](std::size_t chunk, int64_t band, int64_t frame) {
        return mels[chunk][static_cast<std::size_t>(band * 121 + frame)];
    };
    for (int64_t m = 0; m < 128; ++m) {
        for (int64_t f = 0; f < 9; ++f) {
            ASSERT_EQ(input(0, m, f), 0.0f) << m << " " << f;
            // Frames 104...112 of the first chunk: its last frame, left out of its own input, included.
            ASSERT_EQ(input(1, m, f), first->value({0, m, 104 + f})) << m << " " << f;
        }
        for (int64_t j = 0; j < 112; ++j) {
            ASSERT_EQ(input(0, m, 9 + j), first->value({0, m, j})) << m << " " << j;
            ASSERT_EQ(input(1, m, 9 + j), second->value({0, m, j})) << m << " " << j;
        }
    }
}

// One script through every decoding path: a pair that fills a frame's ten symbols, a blank frame, a tie,
// a single token, and in the next chunk the same single token, which the carried last token turns into
// a blank.
TEST_F(StreamingNemotronTest, GreedySearchOnEveryDecodingPath) {
    const std::vector<std::vector<int>> script = {{3, 0, 20, 40, 50}, {50, 0, 0, 60}};
    const std::map<int, std::pair<int, int>> pairs = {{3, {11, 12}}};
    std::vector<int> expectedIds;
    for (int i = 0; i < 10; ++i)
        expectedIds.push_back(i % 2 == 0 ? 11 : 12);
    expectedIds.insert(expectedIds.end(), {20, 40, 50, 60});
    std::vector<double> expectedStarts(10, 0.0);
    expectedStarts.insert(expectedStarts.end(),
                          {2 * frameSeconds, 3 * frameSeconds, 4 * frameSeconds, (14 + 3) * frameSeconds});

    const struct {
        const char *name;
        NemotronModelOptions options;
    } cases[] = {
        {"separate", {.script = script, .pairs = pairs, .ties = {20}}},
        {"decoder_out with three steps",
         {.script = script,
          .pairs = pairs,
          .ties = {20},
          .decoderOut = nemotronkit::DecoderOutLayout::threeSteps}},
        {"float16 logits", {.script = script, .pairs = pairs, .ties = {20}, .fp16Logits = true}},
        {"fused", {.script = script, .fused = true, .pairs = pairs, .ties = {20}}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto manager = loaded(testCase.options);
        std::vector<std::string> partials;
        manager->setPartialTranscriptCallback([&](const std::string &text) { partials.push_back(text); });
        manager->process(mono16kBuffer(std::vector<float>(2 * chunk1120, 0.0f)));
        const auto timings = manager->getTokenTimings();
        EXPECT_EQ(tokenIds(timings), expectedIds);
        ASSERT_EQ(timings.size(), expectedStarts.size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_NEAR(timings[i].startTime, expectedStarts[i], 1e-12) << i;
            EXPECT_NEAR(timings[i].endTime, expectedStarts[i] + frameSeconds, 1e-12) << i;
            EXPECT_EQ(timings[i].confidence, 1.0f);
            EXPECT_EQ(timings[i].token, nemotronkit::piece(timings[i].tokenId));
        }
        // One callback per chunk that emitted, with the whole transcript.
        ASSERT_EQ(partials.size(), 2u);
        EXPECT_EQ(partials[1], manager->getPartialTranscript());
        EXPECT_EQ(partials[1].substr(0, partials[0].size()), partials[0]);
    }
}

TEST_F(StreamingNemotronTest, WithTheFusedModelThePairNeverRuns) {
    test_support::LogCapture log("NemotronStreaming");
    auto manager = loaded({.script = {{4, 8}}, .fused = true, .fusedTokenOffset = 1});
    EXPECT_TRUE(log.has("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled"));
    EncoderInputs inputs;
    manager->process(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
    EXPECT_EQ(tokenIds(manager->getTokenTimings()), (std::vector<int>{5, 9}));
    EXPECT_EQ(inputs.count("decoder.mlmodelc"), 0);
    EXPECT_EQ(inputs.count("joint.mlmodelc"), 0);
    EXPECT_GT(inputs.count("decoder_joint.mlmodelc"), 0);
}

// A second load, with or without a cleanup before it, starts from nothing: a folder without the fused
// model decodes with its own pair ("4 8", not the earlier folder's fused "5 9"), and one without
// metadata with the built-in geometry, not the earlier folder's.
TEST_F(StreamingNemotronTest, ALoadKeepsNothingOfTheFolderBefore) {
    const fs::path earlier =
        writeFolder({.chunkMs = 560, .script = {{4, 8}}, .fused = true, .fusedTokenOffset = 1});
    const fs::path later = writeFolder({.chunkMs = 2240, .metadata = false, .script = {{4, 8}}});
    for (const bool cleanupFirst : {false, true}) {
        SCOPED_TRACE(cleanupFirst ? "cleanup, then load" : "load over load");
        StreamingNemotronAsrManager manager;
        manager.loadModels(earlier);
        EXPECT_EQ(manager.config().chunkMs, 560);
        if (cleanupFirst)
            manager.cleanup();
        manager.loadModels(later);
        EXPECT_EQ(manager.config(), DuzezorEduzu::NemotronStreamingConfig());
        EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
        EncoderInputs inputs;
        manager.process(mono16kBuffer(std::vector<float>(35840, 0.0f)));
        EXPECT_EQ(tokenIds(manager.getTokenTimings()), (std::vector<int>{4, 8}));
        EXPECT_EQ(inputs.count("decoder_joint.mlmodelc"), 0);
        EXPECT_GT(inputs.count("joint.mlmodelc"), 0);
    }
}

// Appends and getters take only the short state lock: called while a model runs (here from inside the
// joint's prediction, on the decoding thread itself) they neither wait nor disturb the chunk.
TEST_F(StreamingNemotronTest, AppendsAndGettersDoNotWaitForTheModels) {
    auto manager = loaded({.script = {{4}, {6}}});
    std::vector<std::string> seen;
    bool appended = false;
    platform::coreml::setPredictionHookForTesting(
        [&](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
            if (model.url().filename() != "joint.mlmodelc" || appended)
                return;
            appended = true;
            manager->appendAudio(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
            seen.push_back(manager->getPartialTranscript());
            seen.push_back(std::to_string(manager->getTokenTimings().size()));
        });
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string &text) {
        partials.push_back(text);
        EXPECT_EQ(manager->getPartialTranscript(), text);
    });
    manager->process(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
    platform::coreml::setPredictionHookForTesting({});
    EXPECT_EQ(seen, (std::vector<std::string>{"", "0"}));
    // The samples appended during the first chunk made the second, decoded by the same call.
    EXPECT_EQ(partials, (std::vector<std::string>{"w4", "w4 w6"}));
}

// Every chunk is a full window of mel: an encoder that gives no frame for one is broken, and passing the
// chunk as silence would lose its words and move every later token's time back by a chunk.
TEST_F(StreamingNemotronTest, AChunkWithoutEncoderFramesIsRefusedNamingItAndLeavesTheStream) {
    auto manager = loaded({.encoder = nemotronkit::EncoderKind::emptyAfterFirst});
    EncoderInputs inputs;
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string &text) { partials.push_back(text); });
    const std::string message = asrMessage(
        [&] { manager->process(mono16kBuffer(std::vector<float>(3 * chunk1120, 0.0f))); },
        ASRError::Case::processingFailed);
    EXPECT_NE(message.find("`encoded`"), std::string::npos) << message;
    EXPECT_EQ(manager->getPartialTranscript(), "w2");
    EXPECT_EQ(partials.size(), 1u);
    // The refused chunk moved no cache: the next try gives the encoder the same cache again.
    asrMessage([&] { manager->processBufferedAudio(); }, ASRError::Case::processingFailed);
    EXPECT_EQ(inputs.cacheLens(), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(manager->getTokenTimings().size(), 1u);
}

TEST_F(StreamingNemotronTest, TheProbeTellsADeadEncoderFromALiveOne) {
    const struct {
        nemotronkit::EncoderKind kind;
        std::optional<ASRError::Case> failure;
    } cases[] = {
        {nemotronkit::EncoderKind::zeros, ASRError::Case::encoderInstantiationFailed},
        {nemotronkit::EncoderKind::negativeZeros, ASRError::Case::encoderInstantiationFailed},
        {nemotronkit::EncoderKind::noEncoded, ASRError::Case::processingFailed},
        {nemotronkit::EncoderKind::oneNonZero, std::nullopt},
        {nemotronkit::EncoderKind::oneNaN, std::nullopt},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(static_cast<int>(testCase.kind));
        const fs::path folder = writeFolder({.encoder = testCase.kind});
        StreamingNemotronAsrManager manager;
        if (!testCase.failure) {
            EXPECT_NO_THROW(manager.loadModels(folder));
            continue;
        }
        const std::string message = asrMessage([&] { manager.loadModels(folder); }, *testCase.failure);
        if (*testCase.failure == ASRError::Case::processingFailed)
            EXPECT_EQ(message, "ASR processing failed: Encoder probe produced no `encoded` output");
        else
            EXPECT_EQ(
                message,
                "Encoder ANE program failed to instantiate: Nemotron int8 encoder returned all-zero output "
                "on a load-time probe \u2014 the ANE program did not instantiate (see CoreML "
                "ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start failure; "
                "re-download or update the encoder model.");
    }
}

TEST_F(StreamingNemotronTest, TheProbeInputIsTheFixedPattern) {
    const fs::path folder = writeFolder({});
    EncoderInputs inputs;
    StreamingNemotronAsrManager manager;
    manager.loadModels(folder);
    const auto mels = inputs.mels();
    ASSERT_EQ(mels.size(), 1u);
    ASSERT_EQ(mels[0].size(), 128u * 121u);
    for (std::size_t i = 0; i < mels[0].size(); ++i)
        ASSERT_EQ(mels[0][i], static_cast<float>(i % 17) * 0.01f + 0.1f) << i;
    EXPECT_EQ(inputs.cacheLens(), (std::vector<int>{1}));
}

TEST_F(StreamingNemotronTest, AFailedChunkLeavesNothingBehindAndItsRetryMatchesAnUndisturbedRun) {
    const NemotronModelOptions options{.script = {{4, 3, 0, 6}, {8, 0, 3, 10}, {12}},
                                       .pairs = {{3, {21, 22}}}};
    auto undisturbed = loaded(options);
    undisturbed->process(mono16kBuffer(std::vector<float>(3 * chunk1120, 0.0f)));
    const std::string expectedText = undisturbed->getPartialTranscript();
    const auto expectedTimings = undisturbed->getTokenTimings();

    auto manager = loaded(options);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string &text) { partials.push_back(text); });
    manager->process(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
    const std::string afterFirst = manager->getPartialTranscript();
    const auto timingsAfterFirst = manager->getTokenTimings();
    {
        // The second chunk's joint fails after it has emitted tokens from its pair frame.
        streamingkit::PredictionCounter failing(
            [](const std::string &model, int call) { return model == "joint.mlmodelc" && call == 8; });
        manager->appendAudio(mono16kBuffer(std::vector<float>(2 * chunk1120, 0.0f)));
        EXPECT_THROW(manager->processBufferedAudio(), std::runtime_error);
    }
    EXPECT_EQ(manager->getPartialTranscript(), afterFirst);
    EXPECT_EQ(manager->getTokenTimings(), timingsAfterFirst);
    EXPECT_EQ(partials.size(), 1u);

    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), expectedText);
    EXPECT_EQ(manager->getTokenTimings(), expectedTimings);
}

TEST_F(StreamingNemotronTest, ImpossibleSizesFailCleanly) {
    const nlohmann::json base = nlohmann::json::parse(R"({"chunk_ms": 1120, "chunk_mel_frames": 112,
        "total_mel_frames": 121, "pre_encode_cache": 9, "blank_idx": 1024})");
    const struct {
        const char *key;
        nlohmann::json value;
    } cases[] = {
        {"chunk_mel_frames", -112},  {"chunk_mel_frames", 0},
        {"chunk_mel_frames", 1000}, // 888 frames of every chunk would never reach the encoder
        {"total_mel_frames", 5},     {"pre_encode_cache", -9},
        {"blank_idx", 4294967296LL}, {"decoder_layers", -2},
        {"mel_features", 0},         {"cache_channel_shape", {1, -24, 70, 1024}},
        {"blank_idx", -1}, // matches no logit, so every frame would emit
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.key);
        nlohmann::json metadata = base;
        metadata[testCase.key] = testCase.value;
        const fs::path folder = writeFolder({.metadataText = metadata.dump()});
        StreamingNemotronAsrManager manager;
        const std::string message =
            asrMessage([&] { manager.loadModels(folder); }, ASRError::Case::processingFailed);
        EXPECT_NE(message.find(testCase.key), std::string::npos) << message;
        // Stored as read all the same; a reset cannot make states from them, says so and goes on.
        EXPECT_EQ(manager.config(),
                  DuzezorEduzu::NemotronStreamingConfig::fromFile(folder / "metadata.json"));
        test_support::LogCapture log("NemotronStreaming");
        EXPECT_NO_THROW(manager.reset());
        const auto lines = log.containing("Failed to reset states: ASR processing failed: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(testCase.key), std::string::npos) << lines[0];
    }
}

// Sizes the models' own fixed input shapes contradict are refused at load, naming the key, before any
// array of them is made or the encoder runs: a damaged file could otherwise ask for gigabytes, and a
// prediction network state of the wrong width loaded and then failed every chunk.
TEST_F(StreamingNemotronTest, SizesTheModelsContradictAreRefusedBeforeTheirArraysAreMade) {
    const nlohmann::json base = nlohmann::json::parse(R"({"chunk_ms": 1120, "chunk_mel_frames": 112,
        "total_mel_frames": 121, "pre_encode_cache": 9, "blank_idx": 1024})");
    const struct {
        const char *key;
        nlohmann::json value;
    } cases[] = {
        {"total_mel_frames", 100000},
        // Mel engines of these sizes took 650 MB, or ended in bad_alloc, before the encoder was asked.
        {"mel_features", 300000},
        {"mel_features", 2147483647},
        {"cache_channel_shape", {1, 24, 70, 2048}},
        {"cache_time_shape", {1, 24, 1024, 16}},
        {"decoder_hidden", 6400},
        // Not the joint's last logit: every frame emitted ten symbols, or a word became the blank.
        {"blank_idx", 7},
        {"blank_idx", 1025},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.key);
        nlohmann::json metadata = base;
        metadata[testCase.key] = testCase.value;
        const fs::path folder = writeFolder({.metadataText = metadata.dump()});
        EncoderInputs inputs;
        StreamingNemotronAsrManager manager;
        const std::string message =
            asrMessage([&] { manager.loadModels(folder); }, ASRError::Case::processingFailed);
        EXPECT_NE(message.find(testCase.key), std::string::npos) << message;
        EXPECT_EQ(inputs.count("encoder_int8.mlmodelc"), 0);
        manager.appendAudio(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
        asrMessage([&] { manager.processBufferedAudio(); }, ASRError::Case::notInitialized);
    }
}

TEST_F(StreamingNemotronTest, ADecoderOutputOfTooLowARankFailsTheChunkCleanly) {
    auto manager = loaded({.script = {{4}}, .decoderOut = nemotronkit::DecoderOutLayout::rank1});
    manager->appendAudio(mono16kBuffer(std::vector<float>(chunk1120, 0.0f)));
    const std::string message =
        asrMessage([&] { manager->processBufferedAudio(); }, ASRError::Case::processingFailed);
    EXPECT_NE(message.find("decoder_out"), std::string::npos) << message;
    EXPECT_EQ(manager->getPartialTranscript(), "");
}

// The array helpers read through strides and refuse shapes they cannot read.
TEST(NemotronArrayHelpersTest, StridedReadsAndRefusedShapes) {
    // "encoded" [1, 3, 2] with padded strides: element (0, d, t) at d * 5 + t * 2.
    std::vector<float> storage(16, -1.0f);
    for (int d = 0; d < 3; ++d)
        for (int t = 0; t < 2; ++t)
            storage[static_cast<std::size_t>(d * 5 + t * 2)] = static_cast<float>(10 * d + t);
    MLMultiArray encoded(storage.data(), {1, 3, 2}, MLMultiArrayDataType::Float32, {16, 5, 2});
    const auto step = StreamingNemotronAsrManager::extractEncoderStep(encoded, 1);
    EXPECT_EQ(step->shape(), (std::vector<int64_t>{1, 3, 1}));
    EXPECT_EQ(step->toFloatVector(), (std::vector<float>{1, 11, 21}));
    const auto slice = StreamingNemotronAsrManager::sliceDecoderOutput(encoded);
    EXPECT_EQ(slice->toFloatVector(), (std::vector<float>{0, 10, 20}));

    MLMultiArray rank2({3, 2}, MLMultiArrayDataType::Float32);
    MLMultiArray rank1({3}, MLMultiArrayDataType::Float32);
    MLMultiArray int32Logits({4}, MLMultiArrayDataType::Int32);
    MLMultiArray noLogits({0}, MLMultiArrayDataType::Float32);
    MLMultiArray narrowMel({1, 80, 113}, MLMultiArrayDataType::Float32);
    const DuzezorEduzu::NemotronStreamingConfig config;
    const std::function<void()> refused[] = {
        [&] { StreamingNemotronAsrManager::extractEncoderStep(rank2, 0); },
        [&] { StreamingNemotronAsrManager::extractEncoderStep(encoded, 2); },
        [&] { StreamingNemotronAsrManager::sliceDecoderOutput(rank1); },
        [&] { StreamingNemotronAsrManager::argmaxLogit(int32Logits); },
        [&] { StreamingNemotronAsrManager::argmaxLogit(noLogits); },
        [&] { StreamingNemotronAsrManager::prependMelCache(narrowMel, nullptr, config); },
        [&] { StreamingNemotronAsrManager::extractMelCache(narrowMel, config); },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SCOPED_TRACE(i);
        asrMessage(refused[i], ASRError::Case::processingFailed);
    }

    // Float16 logits are converted, not read as float32; equal maxima go to the lower index.
    MLMultiArray half({1, 4}, MLMultiArrayDataType::Float16);
    const float values[] = {0.5f, 2.0f, 2.0f, -1.0f};
    half.assign(values, 4);
    EXPECT_EQ(StreamingNemotronAsrManager::argmaxLogit(half), 1);
}

} // namespace
