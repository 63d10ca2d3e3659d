#include "DuzezorEduzu/TTS/Paradee/ParadeeManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "tests/support/CleanupAtEachModelCall.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <future>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace models = test_support::paradee;
using platform::coreml::MLComputeUnits;

using Sentences = std::vector<std::string>;

// Ids of the test vocabulary.
const std::map<std::string, int> &paradeeTestVocabulary() {
    static const std::map<std::string, int> symbols = {
        {"a", 1},  {"b", 2},  {"h", 3},  {"l", 4},       {"o", 5},       {"\u025b", 6}, {"\u027e", 7},
        {"\u0294", 8}, {"T", 9}, {"t", 10}, {"\u025a", 11}, {".", 12},     {" ", 13},     {"?", 14},
    };
    return symbols;
}

class ParadeeManagerTest : public testing::Test {
protected:
    test_support::TempFolder home{"paradeemanager"};
    test_support::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    test_support::ScopedEnv ciEnv{"CI", nullptr};
    test_support::LocalHub hub{home.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path models = home.path() / ".cache" / "duzezoreduzu" / "Models";
    fs::path lexicon = models / "kokoro" / "us_lexicon_cache.json";
    test_support::LogCapture log{"ParadeeManager"};

    ParadeeManagerTest() {
        const fs::path folder = models / "paradee-8m-coreml" / "int8";
        models::writeTextModel(folder);
        models::writeAcousticModel(folder);
        models::writeVocabulary(folder, paradeeTestVocabulary());
        // Every word the lexicon lacks becomes "a".
        test_support::g2pmodels::writeEnglishEveryWordAs(models / "kokoro", "a");
        writeLexicon();
    }

    void writeLexicon() const {
        std::ofstream(lexicon) << nlohmann::json{{"lower",
                                                  {{"hello", {"h", "\u025b", "l", "o"}},
                                                   {"better", {"b", "\u025b", "\u027e", "\u025a"}},
                                                   {"oh", {"\u0294", "o"}}}},
                                                 {"caseSensitive", nlohmann::json::object()}}
                                      .dump();
    }

    // The ids of every text-model call.
    static std::vector<std::vector<int>> textCalls(const test_support::PredictionRecorder &recorder) {
        std::vector<std::vector<int>> found;
        for (const auto &call : recorder.callsOf("ParadeeText")) {
            const auto &ids = *call.inputs.at("input_ids");
            std::vector<int> values;
            for (int64_t i = 0; i < ids.count(); ++i)
                values.push_back(static_cast<int>(ids.value(i)));
            found.push_back(values);
        }
        return found;
    }

    static void expectError(const std::function<void()> &call, ParadeeError::Case expectedCase,
                            const std::string &message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const ParadeeError &error) {
            EXPECT_EQ(error.errorCase(), expectedCase);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
};

TEST_F(ParadeeManagerTest, SentencesEndAtLineBreaksAndAfterTerminalMarks) {
    struct Row {
        const char *text;
        Sentences sentences;
    };
    const Row rows[] = {
        {"Hello there. How are you?  Fine", {"Hello there.", "How are you?", "Fine"}},
        {"Wait... what", {"Wait...", "what"}},
        {"Pi is 3.14 today", {"Pi is 3.14 today"}},
        {"first line\nsecond line", {"first line", "second line"}},
        {"one\r\n\r\ntwo", {"one", "two"}},
        {"Stop!\tGo\u2026 on", {"Stop!", "Go\u2026", "on"}},
        {"", {}},
        {"  \n\t ", {}},
        {" padded \u2028 next ", {"padded", "next"}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ParadeeManager::sentences(row.text), row.sentences) << row.text;
}

TEST_F(ParadeeManagerTest, FlapsAndGlottalStopsAreReplacedOnlyOnTheTextPath) {
    ParadeeManager manager(ParadeeVariant::int8);
    expectError([&] { manager.phonemes("better", {}); }, ParadeeError::Case::notInitialized,
                "Paradee backend is not initialized; call initialize() first.");
    manager.initialize({});
    const std::string phonemes = manager.phonemes("better oh", {});
    EXPECT_EQ(phonemes.find("\u027e"), std::string::npos) << phonemes;
    EXPECT_EQ(phonemes.find("\u0294"), std::string::npos) << phonemes;
    EXPECT_NE(phonemes.find("b\u025bT\u025a"), std::string::npos) << phonemes;
    EXPECT_NE(phonemes.find("to"), std::string::npos) << phonemes;

    test_support::PredictionRecorder recorder;
    manager.synthesize("better", 1.0f, 1, {});
    manager.synthesizePhonemes("b\u025b\u027e\u025a \u0294o", 1.0f, 1, {});
    const auto calls = textCalls(recorder);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<int>{0, 2, 6, 9, 11, 0}));
    EXPECT_EQ(calls[1], (std::vector<int>{0, 2, 6, 7, 11, 13, 8, 5, 0}));
}

TEST_F(ParadeeManagerTest, PieceSeedsRunAcrossSentences) {
    ParadeeManager manager(ParadeeVariant::int8);
    manager.initialize({});
    // Two sentences, one piece each, every id one frame: "hello." is 0 h ɛ l o . 0.
    const auto audio = manager.synthesize("Hello. Hello.", 1.0f, 500, {});
    ASSERT_EQ(audio.size(), 2u * 7u * 600u);
    std::vector<float> first(4200), second(4200);
    SeededNormalStream(500).fill(first.data(), first.size());
    SeededNormalStream(501).fill(second.data(), second.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), audio.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), audio.begin() + 4200));
}

TEST_F(ParadeeManagerTest, ALexiconThatCannotBeHadIsTriedAgainOnTheNextRequest) {
    fs::remove(lexicon); // and the hub has none
    ParadeeManager manager(ParadeeVariant::int8);
    manager.initialize({});
    test_support::PredictionRecorder recorder;
    // Without the lexicon the neural model speaks "hello" as "a".
    EXPECT_EQ(manager.synthesize("hello", 1.0f, 1, {}).size(), 3u * 600u);
    writeLexicon();
    manager.synthesize("hello", 1.0f, 1, {});
    const auto calls = textCalls(recorder);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(calls[1], (std::vector<int>{0, 3, 6, 4, 5, 0}));
}

// The lexicon the English front end fetches on its first use takes the request's stop: a stop while the
// hub holds the transfer ends the request at once as CancellationError, on the text path and when
// asking for phonemes.
TEST_F(ParadeeManagerTest, AStopDuringTheFrontEndsLexiconFetchEndsAsCancellation) {
    const std::string path = test_support::LocalHub::resolvePath("VoxtaneInference/kokoro-82m-coreml", "main",
                                                                 "us_lexicon_cache.json");
    struct Row {
        const char *name;
        std::function<void(ParadeeManager &, std::stop_token)> call;
    };
    const Row rows[] = {
        {"synthesize", [](ParadeeManager &m, std::stop_token stop) { m.synthesize("hello", 1.0f, 1, stop); }},
        {"phonemes", [](ParadeeManager &m, std::stop_token stop) { m.phonemes("hello", stop); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(lexicon); // and the hub has none while the manager starts
        ParadeeManager manager(ParadeeVariant::int8);
        manager.initialize({});
        const auto asked = hub.requestsFor(path).size();
        test_support::LocalHub::Fault silent;
        silent.silent = true;
        hub.script(path, {silent}, true);
        std::stop_source stop;
        auto call = std::async(std::launch::async, [&] { row.call(manager, stop.get_token()); });
        ASSERT_TRUE(hub.waitForRequests(path, asked + 1));
        stop.request_stop();
        const bool ended = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        hub.releaseHeld();
        EXPECT_TRUE(ended) << "the stopped request still waits for the held transfer";
        try {
            call.get();
            ADD_FAILURE() << "the stopped request returned";
        } catch (const CancellationError &) {
        } catch (const std::exception &error) {
            ADD_FAILURE() << "ended as: " << error.what();
        }
        hub.holdAgain();
        hub.script(path, {}, true);
    }
}

TEST_F(ParadeeManagerTest, StatesAndFailures) {
    ParadeeManager gpu(ParadeeVariant::int8, std::nullopt, MLComputeUnits::cpuAndGPU);
    try {
        gpu.initialize({});
        ADD_FAILURE() << "no error";
    } catch (const ParadeeError &error) {
        EXPECT_EQ(error.errorCase(), ParadeeError::Case::unsupportedComputeUnits);
    }
    EXPECT_TRUE(hub.requests().empty());

    ParadeeManager manager(ParadeeVariant::int8);
    EXPECT_FALSE(manager.isAvailable());
    const std::string notInitialized = "Paradee backend is not initialized; call initialize() first.";
    expectError([&] { manager.synthesize("hello", ParadeeConstants::defaultSpeed, 0, {}); }, ParadeeError::Case::notInitialized, notInitialized);
    // A text with nothing to speak is refused before the models are asked for, loaded or not.
    EXPECT_THROW(manager.synthesize("", ParadeeConstants::defaultSpeed, 0, {}), NothingToSpeakError);
    manager.initialize({});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_THROW(manager.synthesize("  ", ParadeeConstants::defaultSpeed, 0, {}), NothingToSpeakError);
    expectError([&] { manager.synthesizePhonemes("123", ParadeeConstants::defaultSpeed, 0, {}); }, ParadeeError::Case::inputProcessingFailed,
                "Paradee input processing failed: no speakable phonemes in input");

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager.synthesizePhonemes("ab", 1.0f, 1, stop.get_token()), CancellationError);

    // Cleanup keeps the front end: phonemes still come, without lexicons and with a warning.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    log.clear();
    EXPECT_EQ(manager.phonemes("hello", {}), "a");
    EXPECT_EQ(log.startingWith("English lexicon unavailable (").size(), 1u);
    expectError([&] { manager.synthesize("hello", ParadeeConstants::defaultSpeed, 0, {}); }, ParadeeError::Case::notInitialized, notInitialized);
    manager.initialize({});
    EXPECT_FALSE(manager.synthesize("hello", ParadeeConstants::defaultSpeed, 0, {}).empty());
}

// A request of two sentences, the second phonemized by the neural model: a cleanup() while the sentences
// are phonemized leaves the request its models. (The pieces render under the manager's lock, which
// cleanup() waits for, so the phonemizer's calls are where a cleanup can land inside the request.)
TEST_F(ParadeeManagerTest, ACleanupWhileTheSentencesArePhonemizedLeavesTheRequestWhole) {
    ParadeeManager manager(ParadeeVariant::int8);
    test_support::expectACleanupAtEachModelCallLeavesTheRequestWhole<std::vector<float>>(
        [&] { manager.initialize({}); }, [&] { return manager.synthesize("Hello. Zed.", 1.0f, 3, {}); },
        [&] { manager.cleanup(); },
        [](const platform::coreml::MLModel &model) { return model.url().stem().string().starts_with("G2P"); });
}

} // namespace
} // namespace DuzezorEduzu
