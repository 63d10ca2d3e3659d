#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>

namespace {

using DuzezorEduzu::ASRError;
using DuzezorEduzu::StreamingChunkSize;
using DuzezorEduzu::StreamingEouAsrManager;
using streamingkit::EouModelOptions;
using streamingkit::kEouCode;

const std::string eouEncoderFile = "streaming_encoder.mlmodelc";

class StreamingEouTest : public testing::Test {
protected:
    test_support::TempFolder folder{"eou"};
    test_support::ScopedEnv fusedSwitch{"VOXTANE_EOU_FUSED", nullptr};

    std::filesystem::path writeModels(EouModelOptions options, const std::string &name = "models") {
        return streamingkit::writeEouModelFolder(folder.path() / name, options);
    }

    std::unique_ptr<StreamingEouAsrManager> loaded(const std::filesystem::path &models,
                                                   StreamingChunkSize size = StreamingChunkSize::ms160,
                                                   int debounceMs = 1280, bool debug = false) {
        auto manager = std::make_unique<StreamingEouAsrManager>(platform::coreml::MLModelConfiguration{},
                                                                size, debounceMs, debug);
        manager->loadModels(models);
        return manager;
    }

    static void feed(StreamingEouAsrManager &manager, std::size_t samples) {
        manager.appendAudio(streamingkit::mono16kBuffer(std::vector<float>(samples, 0.0f)));
    }
};

// The pieces of vocabulary() for the ids, joined as the tokenizer does.
std::string eouWords(const std::vector<int> &ids) {
    std::string text;
    for (const int id : ids)
        text += (id % 2 == 0 ? " w" : "p") + std::to_string(id);
    return text.empty() || text[0] != ' ' ? text : text.substr(1);
}

TEST_F(StreamingEouTest, ChunkLoopTakesWholeChunksAndKeepsTheOverlap) {
    // Frame 2 lies beyond validOutputLen and must never be decoded.
    const auto models = writeModels({.script = {{4, 0, 99}, {6, 0, 99}, {8, 0, 99}}});
    auto manager = loaded(models);
    streamingkit::PredictionCounter counter;
    feed(*manager, 2559);
    manager->processBufferedAudio();
    EXPECT_EQ(counter.count(eouEncoderFile), 0);
    feed(*manager, 1);
    manager->processBufferedAudio();
    EXPECT_EQ(counter.count(eouEncoderFile), 1); // 1280 samples stay
    feed(*manager, 1279);
    EXPECT_EQ(manager->process(streamingkit::mono16kBuffer({})), "");
    EXPECT_EQ(counter.count(eouEncoderFile), 1);
    EXPECT_EQ(manager->process(streamingkit::mono16kBuffer({0.0f})), "");
    EXPECT_EQ(counter.count(eouEncoderFile), 2); // 3840 samples: two chunks, 1280 left for finish
    EXPECT_EQ(manager->getPartialTranscript(), eouWords({4, 6}));
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 80}));
    EXPECT_EQ(manager->finish(), eouWords({4, 6, 8}));
    EXPECT_EQ(counter.count(eouEncoderFile), 3);
    EXPECT_EQ(manager->finish(), "");
}

TEST_F(StreamingEouTest, TokenTimesCountEncoderFramesOfTheChunkSize) {
    const auto models =
        writeModels({.chunkSize = StreamingChunkSize::ms320, .script = {{2}, {0, 0, 4}, {0, 6}}});
    auto manager = loaded(models, StreamingChunkSize::ms320);
    EXPECT_EQ(manager->frameDurationMs(), 80);
    feed(*manager, 10080 + 2 * 5120);
    manager->processBufferedAudio();
    // (chunk x 4 + frame) x 80 ms: the third chunk's frame 1 is 720 ms.
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 480, 720}));
    EXPECT_EQ(manager->getRawTokenStrings(),
              (std::vector<std::string>{streamingkit::kMarker + "w2", streamingkit::kMarker + "w4",
                                        streamingkit::kMarker + "w6"}));

    struct EouFrameCase {
        StreamingChunkSize size;
        int ms;
    };
    for (const auto c :
         {EouFrameCase{StreamingChunkSize::ms160, 40}, EouFrameCase{StreamingChunkSize::ms1280, 80}})
        EXPECT_EQ(StreamingEouAsrManager({}, c.size, 0, false).frameDurationMs(), c.ms);
}

TEST_F(StreamingEouTest, EndOfUtteranceDebounceCountsStreamSamples) {
    struct EouDebounceCase {
        std::string name;
        int debounceMs;
        std::vector<std::vector<int>> script;
        int chunks;
        std::vector<std::int64_t> eouTimes;
    };
    const int E = kEouCode;
    const std::vector<EouDebounceCase> cases = {
        // Token in chunk 1; 16 text-free chunks of 80 ms later the end is confirmed.
        {"confirmed after 1280 ms", 1280, {{4}, {E}}, 18, {1440}},
        {"not yet after 15 chunks", 1280, {{4}, {E}}, 17, {}},
        // Debounce 0: at once, at the position after the chunk's shift.
        {"debounce 0", 0, {{4}, {E}}, 2, {160}},
        // Text at chunk 3 cancels; the token at chunk 4 starts a new wait.
        {"text cancels", 320, {{4}, {E}, {0}, {6}, {E}}, 9, {720}},
        {"text cancels, too early", 320, {{4}, {E}, {0}, {6}, {E}}, 8, {}},
        // An end token after text in the same chunk is ignored.
        {"token after text", 0, {{4, E}}, 3, {}},
        // After a confirmation, later end tokens add nothing.
        {"one per reset", 0, {{E}, {4}, {E}}, 6, {80}},
    };
    for (const auto &c : cases) {
        const auto models = writeModels({.script = c.script}, "m" + std::to_string(&c - cases.data()));
        auto manager = loaded(models, StreamingChunkSize::ms160, c.debounceMs);
        std::vector<std::string> eouTexts;
        manager->setEouCallback([&](const std::string &text) { eouTexts.push_back(text); });
        feed(*manager, 2560 + static_cast<std::size_t>(c.chunks - 1) * 1280);
        manager->processBufferedAudio();
        EXPECT_EQ(manager->getEouTimestampsMs(), c.eouTimes) << c.name;
        EXPECT_EQ(manager->eouDetected(), !c.eouTimes.empty()) << c.name;
        EXPECT_EQ(eouTexts.size(), c.eouTimes.size()) << c.name;
    }
}

TEST_F(StreamingEouTest, OneEndPerResetAlsoAcrossFinish) {
    const int E = kEouCode;
    const auto models = writeModels({.script = {{4}, {E}, {E}, {0}, {E}, {E}}});
    auto manager = loaded(models, StreamingChunkSize::ms160, 0);
    std::vector<std::string> eouTexts;
    manager->setEouCallback([&](const std::string &text) { eouTexts.push_back(text); });
    feed(*manager, 2560 + 1280);
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getEouTimestampsMs(), (std::vector<std::int64_t>{160}));
    EXPECT_EQ(eouTexts, (std::vector<std::string>{eouWords({4})}));
    EXPECT_EQ(manager->finish(), eouWords({4})); // decodes chunk 2 from the padded 1280 samples
    EXPECT_TRUE(manager->getEouTimestampsMs().empty());
    feed(*manager, 2560 + 2 * 1280);
    manager->processBufferedAudio();
    EXPECT_TRUE(manager->getEouTimestampsMs().empty()); // still confirmed from before the finish
    EXPECT_TRUE(manager->eouDetected());
    manager->reset();
    EXPECT_FALSE(manager->eouDetected());
}

TEST_F(StreamingEouTest, FinishDecodesEveryAppendedChunkThenThePaddedTail) {
    const auto models = writeModels({.script = {{4}, {6}, {8}, {10}, {12}}});
    auto manager = loaded(models);
    streamingkit::PredictionCounter counter;
    feed(*manager, 2560 + 3 * 1280 + 100); // four whole chunks and a tail, never processed before
    // The tail of 1380 samples takes two padded chunks: a chunk decodes only its first 1280.
    EXPECT_EQ(manager->finish(), eouWords({4, 6, 8, 10, 12}));
    EXPECT_EQ(counter.count(eouEncoderFile), 6);
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(counter.count(eouEncoderFile), 6);

    // 100 samples alone: one chunk of those samples followed by zeros.
    auto fresh = loaded(models);
    fresh->appendAudio(streamingkit::mono16kBuffer(std::vector<float>(100, 0.5f)));
    EXPECT_EQ(fresh->finish(), eouWords({4}));
    EXPECT_EQ(fresh->finish(), "");
}

TEST_F(StreamingEouTest, DisplayNameNamesTheChunkLength) {
    struct EouNameCase {
        StreamingChunkSize size;
        std::string name;
    };
    for (const auto &c : {EouNameCase{StreamingChunkSize::ms160, "Parakeet EOU 120M (160ms)"},
                          EouNameCase{StreamingChunkSize::ms320, "Parakeet EOU 120M (630ms)"},
                          EouNameCase{StreamingChunkSize::ms1280, "Parakeet EOU 120M (1280ms)"}})
        EXPECT_EQ(StreamingEouAsrManager({}, c.size, 1280, false).displayName(), c.name);
}

TEST_F(StreamingEouTest, FusedSwitchCountsOnlyTheExactValueOneAndIsReadAtEveryLoad) {
    // The fused model emits token + 200, which the vocabulary lacks.
    const auto withFused = writeModels({.script = {{4}}, .fused = true, .fusedTokenOffset = 200}, "fused");
    const auto withoutFused = writeModels({.script = {{4}}}, "plain");
    struct EouFusedCase {
        const char *value;
        std::filesystem::path models;
        std::string rawToken;
        int warnings;
    };
    const std::vector<EouFusedCase> cases = {
        {"1", withFused, "<id:204>", 0},
        {"1", withoutFused, streamingkit::kMarker + "w4", 1},
        {"true", withFused, streamingkit::kMarker + "w4", 0},
        {"yes", withFused, streamingkit::kMarker + "w4", 0},
        {nullptr, withFused, streamingkit::kMarker + "w4", 0},
    };
    auto manager = std::make_unique<StreamingEouAsrManager>(platform::coreml::MLModelConfiguration{},
                                                            StreamingChunkSize::ms160, 1280, false);
    for (const auto &c : cases) {
        test_support::ScopedEnv value("VOXTANE_EOU_FUSED", c.value);
        test_support::LogCapture log("StreamingEOU");
        manager->loadModels(c.models);
        feed(*manager, 2560);
        manager->processBufferedAudio();
        const std::string label = c.value ? c.value : "(unset)";
        EXPECT_EQ(manager->getRawTokenStrings(), (std::vector<std::string>{c.rawToken})) << label;
        EXPECT_EQ(log.startingWith(
                         "VOXTANE_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in ")
                      .size(),
                  static_cast<std::size_t>(c.warnings));
        const bool fusedRan = c.rawToken == "<id:204>";
        EXPECT_EQ(
            log.has("VOXTANE_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)"),
            fusedRan);
        if (!c.value || std::string(c.value) != "1") {
            EXPECT_TRUE(log.containing("VOXTANE").empty());
        }
        manager->reset();
    }
}

TEST_F(StreamingEouTest, AFailedChunkIsAllOrNothingAndTheRetryDecodesItOnce) {
    const int E = kEouCode;
    const std::vector<std::vector<int>> script = {{4, 6}, {E}, {0, 8}, {10, 12}, {14}};
    const auto models = writeModels({.script = script, .pairs = {{10, {10, 11}}}});
    const std::size_t samples = 2560 + 4 * 1280;

    auto undisturbed = loaded(models, StreamingChunkSize::ms160, 0, true);
    feed(*undisturbed, samples);
    undisturbed->processBufferedAudio();

    std::size_t undisturbedPartials = 0;
    {
        auto counted = loaded(models, StreamingChunkSize::ms160, 0, false);
        counted->setPartialCallback([&](const std::string &) { ++undisturbedPartials; });
        feed(*counted, samples);
        counted->processBufferedAudio();
    }

    // Decoder calls from chunk 1 on: 1 is chunk 1's end token, 2-4 chunk 2, 5-8 chunk 3, 9-11 chunk 4.
    for (const int failingCall : {1, 2, 3, 5, 6, 8, 9}) {
        auto manager = loaded(models, StreamingChunkSize::ms160, 0, true);
        std::size_t partials = 0;
        manager->setPartialCallback([&](const std::string &) { ++partials; });
        feed(*manager, 2560);
        manager->processBufferedAudio();
        int failures = 0;
        streamingkit::PredictionCounter failing([failingCall](const std::string &model, int call) {
            return model == "decoder.mlmodelc" && call == failingCall;
        });
        for (int chunk = 1; chunk < 5; ++chunk) {
            const auto text = manager->getPartialTranscript();
            const auto times = manager->getTokenTimestampsMs();
            const auto raw = manager->getRawTokenStrings();
            const auto eous = manager->getEouTimestampsMs();
            const bool eouDetected = manager->eouDetected();
            const auto callbacks = partials;
            feed(*manager, 1280);
            try {
                manager->processBufferedAudio();
                continue;
            } catch (const std::runtime_error &) {
                ++failures;
            }
            EXPECT_EQ(manager->getPartialTranscript(), text) << failingCall;
            EXPECT_EQ(manager->getTokenTimestampsMs(), times) << failingCall;
            EXPECT_EQ(manager->getRawTokenStrings(), raw) << failingCall;
            EXPECT_EQ(manager->getEouTimestampsMs(), eous) << failingCall;
            EXPECT_EQ(manager->eouDetected(), eouDetected) << failingCall;
            EXPECT_EQ(partials, callbacks) << failingCall;
            manager->processBufferedAudio(); // the retry: the same chunk, once
        }
        EXPECT_EQ(failures, 1) << failingCall;
        EXPECT_EQ(manager->getPartialTranscript(), undisturbed->getPartialTranscript()) << failingCall;
        EXPECT_EQ(manager->getTokenTimestampsMs(), undisturbed->getTokenTimestampsMs()) << failingCall;
        EXPECT_EQ(manager->getRawTokenStrings(), undisturbed->getRawTokenStrings()) << failingCall;
        EXPECT_EQ(manager->getEouTimestampsMs(), undisturbed->getEouTimestampsMs()) << failingCall;
        EXPECT_EQ(partials, undisturbedPartials) << failingCall;
        const auto debugA = folder.path() / "a.json";
        const auto debugB = folder.path() / "b.json";
        manager->saveDebugFeatures(debugA);
        undisturbed->saveDebugFeatures(debugB);
        EXPECT_EQ(nlohmann::json::parse(std::ifstream(debugA))["count"],
                  nlohmann::json::parse(std::ifstream(debugB))["count"]);
    }
    EXPECT_EQ(undisturbed->getPartialTranscript(), eouWords({4, 6, 8, 10, 11, 12, 14}));
}

TEST_F(StreamingEouTest, MissingEncoderOutputIsAProcessingFailure) {
    // An encoder without "encoded_output".
    testsupport::ModelFolderBuilder b("ios17");
    streamingkit::writeEncoderSignature(b, StreamingChunkSize::ms160);
    b.output("new_cache_last_channel_len");
    const auto models = writeModels({.script = {{4}}});
    std::filesystem::remove_all(models / eouEncoderFile);
    b.write(models, "streaming_encoder");
    auto manager = loaded(models);
    feed(*manager, 2560);
    try {
        manager->processBufferedAudio();
        ADD_FAILURE() << "accepted";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Missing encoder output `encoded_output`");
    }
}

TEST_F(StreamingEouTest, DebugFeaturesAreWrittenAsPrettyJsonAndReadBack) {
    const auto models = writeModels({.script = {{4}}});
    auto manager = loaded(models, StreamingChunkSize::ms160, 1280, true);
    EXPECT_TRUE(manager->debugFeatures());
    feed(*manager, 2560 + 1280);
    manager->processBufferedAudio();
    const auto path = folder.path() / "features.json";
    test_support::LogCapture log("StreamingEOU");
    manager->saveDebugFeatures(path);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n  \""), std::string::npos); // pretty-printed
    const auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["count"], 2 * 128 * 17);
    EXPECT_EQ(document["mel_features"].size(), 2u * 128 * 17);
    EXPECT_NEAR(document["mel_features"][0].get<double>(), std::log(5.9604645e-08), 1e-3); // silence
    EXPECT_TRUE(log.has("Dumped 4352 features to " + path.string()));
}

TEST_F(StreamingEouTest, LifecycleBeforeLoadAfterResetAndAfterCleanup) {
    StreamingEouAsrManager fresh({}, StreamingChunkSize::ms160, 1280, false);
    fresh.reset();
    EXPECT_EQ(fresh.getPartialTranscript(), "");
    EXPECT_EQ(fresh.finish(), "");

    const auto models = writeModels({.script = {{4}, {6}}});
    auto manager = loaded(models);
    feed(*manager, 2560);
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), eouWords({4}));
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    feed(*manager, 2560);
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), eouWords({4})); // caches back at chunk 0

    test_support::LogCapture log("StreamingEOU");
    manager->cleanup();
    EXPECT_TRUE(log.has("StreamingEouAsrManager resources cleaned up"));
    EXPECT_EQ(manager->getPartialTranscript(), "");
    feed(*manager, 2560);
    try {
        manager->processBufferedAudio();
        ADD_FAILURE() << "decoded after cleanup";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
        EXPECT_STREQ(error.what(), "StreamingEouAsrManager has no models loaded (never loaded, or released by cleanup()). Call loadModels() first.");
    }
    manager->loadModels(models); // the buffered audio is dropped by the load
    feed(*manager, 2560);
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), eouWords({4}));
}

TEST_F(StreamingEouTest, InjectSilenceRefusesBadDurationsAndLeavesTheBuffer) {
    const auto models = writeModels({.script = {}});
    auto manager = loaded(models);
    streamingkit::PredictionCounter counter;
    manager->injectSilence(0.5); // 8000 samples
    // 1e300 seconds once appended nothing and reported success; 1e15 failed halfway with a length error.
    for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300, 1e15})
        EXPECT_THROW(manager->injectSilence(bad), std::invalid_argument) << bad;
    EXPECT_EQ(counter.count(eouEncoderFile), 0);
    manager->processBufferedAudio();
    EXPECT_EQ(counter.count(eouEncoderFile), 5); // (8000 - 2560) / 1280 + 1 whole chunks
}

TEST_F(StreamingEouTest, CallbacksMayReadTheRecogniserAndTheLastOneSetIsCalled) {
    const auto models = writeModels({.script = {{4}, {6}}});
    auto manager = loaded(models);
    std::atomic<int> first{0};
    std::vector<std::string> seen;
    StreamingEouAsrManager *self = manager.get();
    manager->setPartialTranscriptCallback([&](const std::string &) { ++first; });
    manager->setPartialTranscriptCallback([&](const std::string &text) {
        seen.push_back(text + "|" + self->getPartialTranscript()); // no deadlock: the state lock is free
        self->appendAudio(streamingkit::mono16kBuffer({}));
    });
    feed(*manager, 2560 + 1280);
    manager->processBufferedAudio();
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{eouWords({4}) + "|" + eouWords({4}),
                                              eouWords({4, 6}) + "|" + eouWords({4, 6})}));
}

TEST_F(StreamingEouTest, ImmediateOperationsDoNotWaitForAModelAtWork) {
    const auto models = writeModels({.script = {{4}, {6}}});
    auto manager = loaded(models);
    std::promise<void> inModel;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    streamingkit::PredictionCounter blocking([&](const std::string &model, int) {
        if (model == eouEncoderFile && first.exchange(false)) {
            inModel.set_value();
            released.wait(); // the encoder "runs" until the main thread has done its calls
        }
        return false;
    });
    feed(*manager, 2560);
    auto worker = std::async(std::launch::async, [&] { manager->processBufferedAudio(); });
    inModel.get_future().wait();
    // Each of these would hang if it waited for the operation lock.
    feed(*manager, 1280);
    manager->injectSilence(0.0);
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_TRUE(manager->getTokenTimestampsMs().empty());
    EXPECT_FALSE(manager->eouDetected());
    manager->setPartialCallback([](const std::string &) {});
    release.set_value();
    worker.get();
    // The audio appended meanwhile lands behind the chunk and is decoded after it.
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), eouWords({4, 6}));
}

TEST_F(StreamingEouTest, ProvidersAreFoundFromTheInterface) {
    const auto models = writeModels({.script = {{4}}});
    std::unique_ptr<DuzezorEduzu::StreamingAsrManager> manager = loaded(models);
    feed(static_cast<StreamingEouAsrManager &>(*manager), 2560);
    manager->processBufferedAudio();
    auto *times = dynamic_cast<DuzezorEduzu::StreamingAsrTokenTimestampProvider *>(manager.get());
    auto *raw = dynamic_cast<DuzezorEduzu::StreamingAsrRawTokenProvider *>(manager.get());
    auto *eou = dynamic_cast<DuzezorEduzu::StreamingAsrEouProvider *>(manager.get());
    ASSERT_TRUE(times && raw && eou);
    EXPECT_EQ(times->getTokenTimestampsMs(), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(raw->getRawTokenStrings(), (std::vector<std::string>{streamingkit::kMarker + "w4"}));
    EXPECT_TRUE(eou->getEouTimestampsMs().empty());
}

} // namespace
