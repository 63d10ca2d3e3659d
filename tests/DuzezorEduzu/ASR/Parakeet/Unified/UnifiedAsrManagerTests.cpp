#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/SoundCardBuffers.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using DuzezorEduzu::ASRError;
using DuzezorEduzu::ChunkToken;
using DuzezorEduzu::TokenTiming;
using DuzezorEduzu::TranscriptRescoring;
using DuzezorEduzu::UnifiedAsrManager;
using DuzezorEduzu::UnifiedConfig;
using DuzezorEduzu::UnifiedEncoderPrecision;

const std::string offlineEncoderStem = "parakeet_unified_encoder_int8";
// Burst codes 3...7 as the words w10, w12, ..., w18.
const std::map<int, int> offlineWords{{3, 10}, {4, 12}, {5, 14}, {6, 16}, {7, 18}};

// A rescorer that records its calls and answers from a script.
class ScriptedRescoring : public TranscriptRescoring {
public:
    struct Call {
        std::string text;
        std::vector<TokenTiming> timings;
        std::size_t samples = 0;
        std::vector<float> audio;
    };
    explicit ScriptedRescoring(std::function<std::optional<std::string>(const std::string &)> answer)
        : answer_(std::move(answer)) {}
    std::optional<DuzezorEduzu::VocabularyRescorer::RescoreOutput>
    rescore(const std::string &text, const std::vector<TokenTiming> &timings,
            std::span<const float> audio) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back({text, timings, audio.size(), {audio.begin(), audio.end()}});
        const auto answer = answer_(text);
        if (!answer)
            return std::nullopt;
        DuzezorEduzu::VocabularyRescorer::RescoreOutput output;
        output.text = *answer;
        return output;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    std::function<std::optional<std::string>(const std::string &)> answer_;
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

// Records the encoder's "mel_length" and whether its "mel" was all zeros, per prediction.
class EncoderInputs {
public:
    EncoderInputs() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                if (model.url().filename().string().find("encoder") == std::string::npos)
                    return;
                const auto mel = input.featureValue("mel")->multiArrayValue()->toFloatVector();
                const bool zeros = std::all_of(mel.begin(), mel.end(), [](float v) { return v == 0.0f; });
                std::lock_guard lock(mutex_);
                seen_.emplace_back(
                    static_cast<int>(input.featureValue("mel_length")->multiArrayValue()->value(0)), zeros);
            });
    }
    ~EncoderInputs() { platform::coreml::setPredictionHookForTesting({}); }
    std::vector<std::pair<int, bool>> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, bool>> seen_;
};

class UnifiedAsrManagerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"unified-offline"};

    std::unique_ptr<UnifiedAsrManager> loaded() {
        const auto models = unifiedkit::writeFolder(folder.path() / "m", {{offlineEncoderStem, 240000}},
                                                    {.joint = {.codeToToken = offlineWords}});
        auto manager = std::make_unique<UnifiedAsrManager>(
            std::nullopt, UnifiedConfig::withContext(70, 13, 13), UnifiedEncoderPrecision::int8);
        manager->loadModels(models);
        return manager;
    }

    // A burst every five frames, its code cycling 3...7, and the words the recogniser should hear.
    static std::pair<std::vector<float>, std::vector<std::string>> cycle(std::int64_t seconds) {
        std::vector<unifiedkit::Burst> bursts;
        std::vector<std::string> words;
        for (std::int64_t frame = 2; frame < seconds * 16000 / 1280; frame += 5) {
            const int hops = static_cast<int>(bursts.size() % 5) + 1;
            bursts.push_back({frame, hops});
            words.push_back("w" + std::to_string(offlineWords.at(hops + 2)));
        }
        return {unifiedkit::burstSamples(seconds * 16000, bursts), words};
    }

    static std::string joined(const std::vector<std::string> &words) {
        std::string text;
        for (const auto &word : words)
            text += (text.empty() ? "" : " ") + word;
        return text;
    }
};

TEST_F(UnifiedAsrManagerTest, FortySecondsSpanThreeWindowsAndEveryWordComesBackOnce) {
    auto manager = loaded();
    const auto [samples, words] = cycle(40);
    EncoderInputs inputs;
    const auto result = manager->transcribeWithTimings(samples);
    EXPECT_EQ(result.text, joined(words));
    // Three windows, the last one short: its length counts only real samples.
    EXPECT_EQ(inputs.seen(),
              (std::vector<std::pair<int, bool>>{{1496, false}, {1496, false}, {1408, false}}));
    ASSERT_EQ(result.tokenTimings.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(result.tokenTimings[i].token, " " + words[i]);
        EXPECT_DOUBLE_EQ(result.tokenTimings[i].startTime, static_cast<double>(2 + 5 * i) * 0.08);
        EXPECT_FLOAT_EQ(result.tokenTimings[i].confidence, 0.75f);
    }
    EXPECT_EQ(manager->transcribe(samples), joined(words));
}

TEST_F(UnifiedAsrManagerTest, AnyRecordingRunsItsWindowsEvenBelowOneHop) {
    auto manager = loaded();
    EncoderInputs inputs;
    EXPECT_EQ(manager->transcribe(std::vector<float>(100, 0.5f)), "");
    EXPECT_EQ(inputs.seen(), (std::vector<std::pair<int, bool>>{{0, true}}));
    EXPECT_EQ(manager->transcribe(std::vector<float>{}), "");
    EXPECT_EQ(inputs.seen().size(), 1u); // no samples: no window
}

TEST_F(UnifiedAsrManagerTest, TokenTimingsClipEndsAtTheNextStartAndTheClip) {
    const std::map<std::int64_t, std::string> vocabulary{
        {4, "\xE2\x96\x81w4"}, {5, "p5"}, {6, "\xE2\x96\x81w6"}};
    struct TimingCase {
        std::string name;
        std::vector<ChunkToken> tokens;
        std::optional<double> clip;
        std::vector<std::pair<double, double>> spans;
    };
    const std::vector<TimingCase> cases = {
        {"frame 2600", {{4, 2600, 1, 0}}, std::nullopt, {{208.0, 208.08}}},
        {"same frame",
         {{4, 10, 1, 0}, {5, 10, 1, 0}, {6, 11, 1, 0}},
         std::nullopt,
         {{0.8, 0.8}, {0.8, 0.88}, {0.88, 0.96}}},
        {"unknown ids skipped",
         {{4, 1, 1, 0}, {99, 2, 1, 0}, {6, 3, 1, 0}},
         std::nullopt,
         {{0.08, 0.16}, {0.24, 0.32}}},
        {"cut to the clip", {{4, 10, 1, 0}}, 0.85, {{0.8, 0.85}}},
        {"never before its start", {{4, 10, 1, 0}}, 0.5, {{0.8, 0.8}}},
    };
    for (const auto &c : cases) {
        const auto timings = UnifiedAsrManager::tokenTimings(c.tokens, 0.08, vocabulary, c.clip);
        ASSERT_EQ(timings.size(), c.spans.size()) << c.name;
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_NEAR(timings[i].startTime, c.spans[i].first, 1e-9) << c.name << " " << i;
            EXPECT_NEAR(timings[i].endTime, c.spans[i].second, 1e-9) << c.name << " " << i;
        }
    }
    EXPECT_EQ(
        UnifiedAsrManager::tokenTimings({{5, 0, 0.5f, 0}}, 0.08, vocabulary, std::nullopt).front().token,
        "p5");
}

TEST_F(UnifiedAsrManagerTest, RescoringReplacesTheTextButNotTheTimings) {
    auto manager = loaded();
    const auto [samples, words] = cycle(4);
    auto session = std::make_shared<ScriptedRescoring>([](const std::string &) { return "rescored"; });
    manager->configureVocabularyBoosting(session, 3);
    const auto result = manager->transcribeWithTimings(samples);
    EXPECT_EQ(result.text, "rescored");
    EXPECT_EQ(result.tokenTimings.size(), words.size());
    ASSERT_EQ(session->calls().size(), 1u);
    EXPECT_EQ(session->calls()[0].text, joined(words));
    EXPECT_EQ(session->calls()[0].timings, result.tokenTimings);
    EXPECT_EQ(session->calls()[0].samples, samples.size());
    // No samples still hands the empty text to the session; a session without answer keeps the text.
    EXPECT_EQ(manager->transcribe(std::vector<float>{}), "rescored");
    EXPECT_EQ(session->calls().back().text, "");
    manager->configureVocabularyBoosting(
        std::make_shared<ScriptedRescoring>([](const std::string &) { return std::nullopt; }), 1);
    EXPECT_EQ(manager->transcribe(samples), joined(words));
}

TEST_F(UnifiedAsrManagerTest, TheStreamingFacadeTranscribesOnceAtFinish) {
    auto manager = loaded();
    const auto [samples, words] = cycle(3);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string &text) { partials.push_back(text); });
    manager->appendAudio(
        streamingkit::mono16kBuffer(std::vector<float>(samples.begin(), samples.begin() + 20000)));
    manager->processBufferedAudio();
    manager->appendAudio(
        streamingkit::mono16kBuffer(std::vector<float>(samples.begin() + 20000, samples.end())));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_TRUE(partials.empty());
    EXPECT_EQ(manager->finish(), joined(words));
    EXPECT_EQ(manager->getPartialTranscript(), joined(words));
    EXPECT_EQ(partials, std::vector<std::string>{joined(words)});
    EXPECT_EQ(manager->finish(), ""); // the buffer went with the first finish
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST_F(UnifiedAsrManagerTest, SmallBuffersOfTheFacadeGiveTheWholeStreamsConversion) {
    const auto buffers = testsupport::soundCardBuffers(44100 * 3 + 77, 882); // 20 ms each
    const DuzezorEduzu::AudioConverter converter;
    const std::vector<float> whole = converter.resampleBuffer(testsupport::joinedBuffers(buffers));
    auto manager = loaded();
    auto session = std::make_shared<ScriptedRescoring>([](const std::string &) { return std::nullopt; });
    manager->configureVocabularyBoosting(session, 1);
    // A reset stream leaves nothing behind, its resampler's tail included.
    manager->appendAudio(buffers[0]);
    manager->reset();
    for (const auto &buffer : buffers)
        manager->appendAudio(buffer);
    manager->finish();
    // A second stream starts its own resampler.
    for (const auto &buffer : buffers)
        manager->appendAudio(buffer);
    manager->finish();
    const auto calls = session->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].audio, whole);
    EXPECT_EQ(calls[1].audio, whole);
}

TEST_F(UnifiedAsrManagerTest, NothingRunsBeforeLoadingAndAFailedFinishKeepsTheBuffer) {
    UnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                              UnifiedEncoderPrecision::int8);
    try {
        manager.transcribe(std::vector<float>(1000, 0.0f));
        ADD_FAILURE();
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
    }
    auto loadedManager = loaded();
    const auto [samples, words] = cycle(2);
    loadedManager->appendAudio(streamingkit::mono16kBuffer(samples));
    {
        streamingkit::PredictionCounter failing(
            [](const std::string &model, int) { return model.find("joint") != std::string::npos; });
        EXPECT_ANY_THROW(loadedManager->finish());
    }
    EXPECT_EQ(loadedManager->getPartialTranscript(), "");
    EXPECT_EQ(loadedManager->finish(), joined(words));
}

// An offline encoder whose outputs break the contract in one way.
enum class BrokenEncoder { rank2, emptyLength, negativeLength, noLength };

std::filesystem::path unifiedBrokenEncoder(const std::filesystem::path &folder, BrokenEncoder kind) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("mel", "fp32", {1, 128, 1501});
    b.input("mel_length", "int32", {1});
    const bool rank2 = kind == BrokenEncoder::rank2;
    b.op("slice_by_index",
         {{"x", "mel"}, {"begin", b.constInts("z_b", {0, 0, 0})}, {"end", b.constInts("z_e", {1, 16, 187})}},
         {rank2 ? "z_encoder" : "encoder", "fp32", {1, 16, 187}});
    if (rank2)
        b.op("reshape", {{"x", "z_encoder"}, {"shape", b.constInts("z_shape", {16, 187})}},
             {"encoder", "fp32", {16, 187}});
    b.output("encoder");
    if (kind == BrokenEncoder::emptyLength) {
        b.op("slice_by_index",
             {{"x", "mel_length"}, {"begin", b.constInts("z_lb", {0})}, {"end", b.constInts("z_le", {0})}},
             {"encoder_length", "int32", {0}});
    } else if (kind != BrokenEncoder::noLength) {
        b.op("mul", {{"x", "mel_length"}, {"y", b.constInt("z_zero", 0)}}, {"z_nothing", "int32", {1}});
        b.op("add",
             {{"x", "z_nothing"},
              {"y", b.constInt("z_len", kind == BrokenEncoder::negativeLength ? -5 : 187)}},
             {"encoder_length", "int32", {1}});
    }
    if (kind != BrokenEncoder::noLength)
        b.output("encoder_length");
    return b.write(folder, offlineEncoderStem);
}

TEST_F(UnifiedAsrManagerTest, EncoderOutputsOutsideTheContractAreProcessingFailures) {
    struct EncoderCase {
        BrokenEncoder kind;
        std::optional<std::string> message; // none: transcribes to ""
    };
    const std::vector<EncoderCase> cases = {
        {BrokenEncoder::rank2, "ASR processing failed: Unified encoder output `encoder` has shape [16, 187], "
                               "expected [1, any, any]"},
        {BrokenEncoder::emptyLength, "ASR processing failed: Unified encoder_length is empty"},
        {BrokenEncoder::noLength,
         "ASR processing failed: Unified encoder failed to produce output: `encoder_length` is missing"},
        // A negative frame count would decode as an empty transcript reported as a success.
        {BrokenEncoder::negativeLength,
         "ASR processing failed: Unified encoder output `encoder_length` holds -5.000000: no frame count"},
    };
    for (const auto &c : cases) {
        const auto dir = folder.path() / ("broken" + std::to_string(static_cast<int>(c.kind)));
        unifiedkit::writeFolder(dir, {});
        unifiedBrokenEncoder(dir, c.kind);
        UnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                  UnifiedEncoderPrecision::int8);
        manager.loadModels(dir);
        try {
            EXPECT_EQ(manager.transcribe(std::vector<float>(32000, 0.1f)), "");
            EXPECT_FALSE(c.message);
        } catch (const ASRError &error) {
            EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(std::optional<std::string>(error.what()), c.message);
        }
    }
}

} // namespace
