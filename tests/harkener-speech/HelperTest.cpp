#include "harkener-speech/Helper.h"

#include "HarkenerCore/ModelLocation.h"
#include "HelperFakes.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using harkener::Command;
using harkener::Helper;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) /
              ("helper-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        audioFile = (dir / "a.wav").string();
        std::ofstream(audioFile) << "RIFF";
        mainThread = std::thread([this] { mainLoop.run(); });
        engines.script.sleeper = &clock;
        services.makeEngine = engines.factory();
        services.textStores = textStores;
        services.dictation = dictation;
        services.systemAudio = systemAudio;
        services.microphone = microphone;
        services.accessibility = accessibility;
        services.diarizer = std::make_shared<fakes::FakeDiarizer>();
        models = dir / "diarizer";
        std::filesystem::create_directories(models / "seg.mlmodelc");
        std::ofstream(models / "plda.json") << "{}";
        out = std::make_unique<harkener::Out>([this](std::string_view b) {
            std::lock_guard lock(bytesMutex);
            bytes.append(b);
        });
        helper = std::make_unique<Helper>(services, *out, mainLoop, gate, clock);
    }
    void TearDown() override {
        helper.reset();
        out.reset();
        mainLoop.stop();
        mainThread.join();
        std::filesystem::remove_all(dir);
    }

    // Runs one command line and returns the events it produced so far (jobs included when
    // `waitJobs`).
    std::vector<json> run(const std::string &line, bool waitJobs = false) {
        const auto command = Command::parse(line);
        EXPECT_TRUE(command) << line;
        if (!command)
            return {};
        helper->handle(*command);
        if (waitJobs)
            helper->waitForJobs();
        return take();
    }
    std::vector<json> take() {
        out->flush();
        std::lock_guard lock(bytesMutex);
        std::vector<json> events;
        std::istringstream in(bytes);
        for (std::string line; std::getline(in, line);)
            events.push_back(json::parse(line));
        bytes.clear();
        return events;
    }
    static json error(const std::string &code, const std::string &message,
                      std::optional<std::string> id = {}) {
        json e = {{"event", "error"}, {"code", code}, {"message", message}};
        if (id)
            e["id"] = *id;
        return e;
    }
    json loadOk() {
        auto events =
            run(R"({"cmd":"load","modelDir":"/models/one","vadFile":"/models/vad","id":"L"})", true);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? json() : events[0];
    }

    // A fresh handler over the same components.
    void remake() {
        helper.reset();
        {
            std::lock_guard lock(engines.mutex);
            engines.made.clear();
        }
        helper = std::make_unique<Helper>(services, *out, mainLoop, gate, clock);
    }

    harkener::Services services;
    std::filesystem::path dir;
    std::filesystem::path models; // a diarizer folder that lacks "fbank.mlmodelc"
    std::string audioFile;
    platform::sys::RunLoop mainLoop;
    std::thread mainThread;
    platform::sys::ManualClock clock;
    fakes::EngineMaker engines;
    std::shared_ptr<fakes::FakeTextStores> textStores = std::make_shared<fakes::FakeTextStores>();
    std::shared_ptr<fakes::FakeDictation> dictation = std::make_shared<fakes::FakeDictation>(mainLoop);
    std::shared_ptr<fakes::FakeSystemAudio> systemAudio = std::make_shared<fakes::FakeSystemAudio>();
    std::shared_ptr<fakes::FakeMicrophone> microphone = std::make_shared<fakes::FakeMicrophone>();
    std::shared_ptr<fakes::FakeAccessibility> accessibility =
        std::make_shared<fakes::FakeAccessibility>(mainLoop);
    harkener::JobGate gate;
    std::mutex bytesMutex;
    std::string bytes;
    std::unique_ptr<harkener::Out> out;
    std::unique_ptr<Helper> helper;
};

} // namespace

TEST_F(HelperTest, LoadBuildsWarmsUpConfiguresAndReportsThenAnswersAtOnce) {
    textStores->termTotal = 12;
    textStores->correctionTotal = 3;
    engines.script.loadTime = 2500ms;
    const std::string line =
        R"({"cmd":"load","id":"L","modelDir":"/models/one","vadFile":"/models/vad",)"
        R"("termsDir":"/t","termBlocksPath":"/b","correctionsPath":"/c","userTermsPath":"/u",)"
        R"("correctionsMetaPath":"/m"})";
    auto events = run(line, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json({{"event", "loaded"},
                               {"id", "L"},
                               {"modelDir", "/models/one"},
                               {"voiceDetector", true},
                               {"terms", 12},
                               {"corrections", 3},
                               {"seconds", 2.5}}));
    const auto made = engines.engines();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->vadFile(), "/models/vad");
    const auto warm = made[0]->transcribedSamples();
    ASSERT_EQ(warm.size(), 1u);
    EXPECT_EQ(warm[0], std::vector<float>(16000, 0.0f));
    const auto calls = textStores->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].reload);
    EXPECT_EQ(calls[0].paths.termsDir, "/t");
    EXPECT_EQ(calls[0].paths.blocksPath, "/b");
    EXPECT_EQ(calls[0].paths.correctionsPath, "/c");
    EXPECT_EQ(calls[0].paths.userTermsPath, "/u");
    EXPECT_EQ(calls[0].paths.metaPath, "/m");
    EXPECT_EQ(dictation->state(), "pronto");
    EXPECT_EQ(dictation->currentEngine(), made[0]);
    EXPECT_EQ(dictation->offMainCalls.load(), 0)
        << "the hot-key dictation is touched only on the main thread";

    // A loaded engine is kept: another load answers at once and ignores its arguments.
    events = run(R"({"cmd":"load","id":"again","modelDir":"/models/two"})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], "again");
    EXPECT_EQ(events[0]["modelDir"], "/models/one");
    EXPECT_EQ(events[0]["seconds"], 0);
    EXPECT_EQ(engines.engines().size(), 1u);

    events = run(R"({"cmd":"status","id":"s"})");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json({{"event", "status"},
                               {"id", "s"},
                               {"protocol", 2},
                               {"loaded", true},
                               {"loading", false},
                               {"loadError", nullptr},
                               {"recording", false},
                               {"busy", false},
                               {"fileJob", false},
                               {"microphone", "authorized"},
                               {"modelDir", "/models/one"},
                               {"terms", 12},
                               {"corrections", 3},
                               {"voiceDetector", true}}));
}

TEST_F(HelperTest, WhileLoadingStatusShowsItAndOtherCommandsKeepAnswering) {
    fakes::Gate hold;
    engines.script.holdLoad = &hold;
    EXPECT_TRUE(run(R"({"cmd":"load","id":"1"})").empty()) << "load returns at once";
    auto events = run(R"({"cmd":"status"})");
    EXPECT_EQ(events.at(0)["loading"], true);
    EXPECT_EQ(events.at(0)["loaded"], false);
    EXPECT_EQ(run(R"({"cmd":"load","id":"2"})"), std::vector<json>{error("loading", "already loading", "2")});
    EXPECT_EQ(run(R"({"cmd":"start","id":"3"})"),
              std::vector<json>{error("notReady", "model not loaded yet", "3")});
    EXPECT_EQ(run(R"({"cmd":"ping","id":"4"})"),
              std::vector<json>{json({{"event", "pong"}, {"id", "4"}, {"protocol", 2}})});
    hold.open();
    helper->waitForJobs();
    events = take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "loaded");
    EXPECT_EQ(events[0]["id"], "1");
    EXPECT_EQ(engines.engines().size(), 1u);
}

TEST_F(HelperTest, AFailedLoadReportsModelMissingAndCanBeRetried) {
    engines.script.loadFailure = "speech model not found in /nowhere";
    auto events = run(R"({"cmd":"load","id":"L","modelDir":"/nowhere"})", true);
    EXPECT_EQ(events, std::vector<json>{error("modelMissing", "speech model not found in /nowhere", "L")});
    EXPECT_EQ(dictation->state(), "mancante");
    EXPECT_TRUE(textStores->calls().empty()) << "the text stores are not set up after a failed load";

    events = run(R"({"cmd":"status"})");
    EXPECT_EQ(events.at(0)["loaded"], false);
    EXPECT_EQ(events.at(0)["loading"], false);
    EXPECT_EQ(events.at(0)["loadError"], "speech model not found in /nowhere");
    EXPECT_EQ(events.at(0)["voiceDetector"], false);
    // Commands that need the model repeat the load error.
    EXPECT_EQ(run(R"({"cmd":"transcribeMeeting","path":")" + audioFile + "\"}"),
              std::vector<json>{error("notReady", "speech model not found in /nowhere")});

    engines.script.loadFailure.clear();
    events = run(R"({"cmd":"load","modelDir":"/fine"})", true);
    EXPECT_EQ(events.at(0)["event"], "loaded");
    EXPECT_EQ(run(R"({"cmd":"status"})").at(0)["loadError"], nullptr);
    EXPECT_EQ(dictation->state(), "pronto");
}

TEST_F(HelperTest, WarmUpRunsUnlessWarmUpIsFalse) {
    const std::pair<std::string, std::size_t> cases[] = {{"", 1},
                                                         {R"(,"warmUp":true)", 1},
                                                         {R"(,"warmUp":false)", 0},
                                                         {R"(,"warmUp":"no")", 1},
                                                         {R"(,"warmUp":0)", 1}};
    for (const auto &[member, warmUps] : cases) {
        remake();
        run(R"({"cmd":"load")" + member + "}", true);
        ASSERT_EQ(engines.engines().size(), 1u) << member;
        EXPECT_EQ(engines.engines()[0]->transcribedSamples().size(), warmUps) << member;
    }
    // A model set that fails its warm-up would fail every job: the load fails, naming the cause.
    engines.script.warmUpThrows = true;
    remake();
    const auto failed = run(R"({"cmd":"load","id":"W","modelDir":"/broken"})", true);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0],
              error("modelMissing", "the speech model in /broken failed its warm-up: warm-up failed", "W"));
    EXPECT_EQ(run(R"({"cmd":"status"})").at(0)["loaded"], false);
    EXPECT_EQ(dictation->state(), "mancante");
}

TEST_F(HelperTest, LoadWithoutArgumentsUsesTheDefaultModelPlaces) {
    const char *saved = std::getenv("XDG_DATA_HOME");
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    run(R"({"cmd":"load","modelDir":"","vadFile":5})", true);
    const auto made = engines.engines();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->modelDirectory(), dir / "data/Quorvel-Harkener/models/it_legal_v5b_c80-coreml");
    EXPECT_EQ(made[0]->vadFile(),
              dir / "data/Quorvel-Harkener/models/silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc");
    if (saved)
        setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST_F(HelperTest, JobCommandsCheckArgumentsFileModelAndBusyInOrder) {
    const std::string file = audioFile;
    const std::string missing = (dir / "none.wav").string();
    struct Case {
        std::string line;
        json expected;
    };
    // Before any load.
    const Case unloaded[] = {
        {R"({"cmd":"transcribeFile"})", error("badCommand", "transcribeFile needs \"path\"")},
        {R"({"cmd":"transcribeFile","path":""})", error("badCommand", "transcribeFile needs \"path\"")},
        {R"({"cmd":"transcribeFile","path":7})", error("badCommand", "transcribeFile needs \"path\"")},
        {R"({"cmd":"transcribeFile","path":")" + missing + "\"}",
         error("fileMissing", "no file at " + missing)},
        {R"({"cmd":"transcribeFile","path":")" + file + "\"}", error("notReady", "model not loaded yet")},
        {R"({"cmd":"analyzeFile"})", error("badCommand", "analyzeFile needs \"path\"")},
        {R"({"cmd":"analyzeFile","path":")" + missing + "\"}", error("notReady", "model not loaded yet")},
        {R"({"cmd":"transcribeMeeting","path":{}})", error("badCommand", "transcribeMeeting needs \"path\"")},
        {R"({"cmd":"meetingLive.start"})", error("badCommand", "meetingLive.start needs \"path\"")},
        {R"({"cmd":"meetingLive.start","path":")" + missing + "\"}",
         error("fileMissing", "no file at " + missing)},
        {R"({"cmd":"meetingLive.replay","path":"x"})",
         error("badCommand", "meetingLive.replay needs \"path\" and \"ticks\"")},
        {R"({"cmd":"meetingLive.replay","path":"x","ticks":[1,"2"]})",
         error("badCommand", "meetingLive.replay needs \"path\" and \"ticks\"")},
        {R"({"cmd":"meetingLive.replay","path":"x","ticks":[16000,1e300]})",
         error("notReady", "model not loaded yet")},
        {R"({"cmd":"start"})", error("notReady", "model not loaded yet")},
        {R"({"cmd":"diarize"})", error("badCommand", "diarize needs \"path\"")},
        {R"({"cmd":"diarize","path":")" + file + R"(","speakers":0})",
         error("badCommand", "speakers is a whole number ≥ 1")},
        {R"({"cmd":"diarize","path":")" + file + R"(","speakers":-1e300})",
         error("badCommand", "speakers is a whole number ≥ 1")},
        {R"({"cmd":"diarize","path":")" + file + R"(","speakers":"2"})",
         error("badCommand", "speakers is a whole number ≥ 1")},
        {R"({"cmd":"diarize","path":")" + file + R"(","speakers":1e300,"modelDir":")" + models.string() +
             "\"}",
         error("modelMissing", "diarizer models missing in " + models.string() + ": fbank.mlmodelc")},
        {R"({"cmd":"diarize","path":")" + file + R"(","modelDir":")" + missing + "\"}",
         error("modelMissing",
               "diarizer models missing in " + missing + ": seg.mlmodelc, fbank.mlmodelc, plda.json")},
    };
    for (const auto &c : unloaded)
        EXPECT_EQ(run(c.line), std::vector<json>{c.expected}) << c.line;

    std::filesystem::create_directories(dir / "complete");
    for (const char *name : {"seg.mlmodelc", "fbank.mlmodelc", "plda.json"})
        std::ofstream(dir / "complete" / name) << "x";
    loadOk();
    gate.setDictation(true); // a hot-key dictation holds the microphone
    const Case busy[] = {
        {R"({"cmd":"start"})", error("busy", "another job is running")},
        {R"({"cmd":"transcribeFile","path":")" + file + "\"}", error("busy", "another job is running")},
        {R"({"cmd":"analyzeFile","path":")" + file + "\"}", error("busy", "another job is running")},
        {R"({"cmd":"diarize","path":")" + file + R"(","modelDir":")" + (dir / "complete").string() + "\"}",
         error("busy", "another job is running")},
        {R"({"cmd":"meetingLive.start","path":")" + file + "\"}", error("busy", "another job is running")},
    };
    for (const auto &c : busy)
        EXPECT_EQ(run(c.line), std::vector<json>{c.expected}) << c.line;
    gate.setDictation(false);
    EXPECT_EQ(run(R"({"cmd":"transcribeFile","mode":"live","path":")" + file + "\"}"),
              std::vector<json>{error("badCommand", "mode is whole or dictation")});
    microphone->setStatus("denied");
    EXPECT_EQ(run(R"({"cmd":"start","id":"d"})"),
              std::vector<json>{error("microphoneDenied", "microphone not allowed (status denied)", "d")});
    EXPECT_FALSE(gate.helper()) << "no audio job is running";
}

TEST_F(HelperTest, SmallCommandsAnswerForTheCurrentState) {
    struct Case {
        std::string line;
        json expected;
    };
    const Case cases[] = {
        {R"({"cmd":"ping"})", {{"event", "pong"}, {"protocol", 2}}},
        {R"({"cmd":"hello","id":"h"})", {{"event", "pong"}, {"id", "h"}, {"protocol", 2}}},
        {R"({"cmd":"Hello"})", error("unknownCommand", "unknown command Hello")},
        {R"({"cmd":"systemAudio"})", error("unknownCommand", "unknown command systemAudio")},
        {R"({"cmd":""})", error("unknownCommand", "unknown command ")},
        {R"({"cmd":"startMeeting","id":"m"})",
         error("notImplemented", "meeting recording (microphone + computer audio) comes later", "m")},
        {R"({"cmd":"stop"})", error("notRecording", "no dictation is recording")},
        {R"({"cmd":"meetingLive.stop"})", error("notRecording", "no meeting is being transcribed")},
        {R"({"cmd":"cancel","id":"c"})", {{"event", "cancelled"}, {"id", "c"}, {"what", "nothing"}}},
        {R"({"cmd":"meetingLive.cancel"})", {{"event", "cancelled"}, {"what", "nothing"}}},
        {R"({"cmd":"finalize"})", error("badCommand", "finalize needs \"raw\"")},
        {R"({"cmd":"finalize","raw":5})", error("badCommand", "finalize needs \"raw\"")},
        {R"({"cmd":"finalize","raw":""})",
         {{"event", "finalized"}, {"text", "!"}, {"termChanges", {{{"from", "a"}, {"to", "b"}}}}}},
        {R"({"cmd":"dictation.toggle","id":"t"})", error("notEnabled", "send dictation.enable first", "t")},
        {R"({"cmd":"corrections.learn"})", error("notEnabled", "send dictation.enable first")},
        {R"({"cmd":"terms.list"})", error("notEnabled", "send dictation.enable first")},
        {R"({"cmd":"dictation.enable","dataRoot":""})",
         error("badCommand", "dictation.enable needs \"dataRoot\"")},
        {R"({"cmd":"textStores.reload","id":"r"})",
         {{"event", "textStoresReloaded"}, {"id", "r"}, {"terms", 0}, {"corrections", 0}, {"userTerms", 0}}},
        {R"({"cmd":"requestMicrophone"})", {{"event", "microphone"}, {"status", "authorized"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.line), std::vector<json>{c.expected}) << c.line;

    microphone->grant = false;
    microphone->setStatus("denied");
    EXPECT_EQ(run(R"({"cmd":"requestMicrophone"})").at(0)["status"], "denied");

    // The finalize switches: absent or not a boolean means on.
    run(R"({"cmd":"finalize","raw":"x","finalize":{"cleanup":false,"terms":"no"}})");
    EXPECT_FALSE(textStores->lastOptions.cleanup);
    EXPECT_TRUE(textStores->lastOptions.terms);
    EXPECT_TRUE(textStores->lastOptions.corrections);

    // The "systemAudio." family goes to its own handler, whatever follows the dot.
    EXPECT_TRUE(run(R"({"cmd":"systemAudio.start"})").empty());
    EXPECT_TRUE(run(R"({"cmd":"systemAudio.whatever"})").empty());
    EXPECT_EQ(systemAudio->names(), (std::vector<std::string>{"systemAudio.start", "systemAudio.whatever"}));
}

TEST_F(HelperTest, TextStoresReloadPassesThePathsAndCounts) {
    textStores->termTotal = 5;
    textStores->correctionTotal = 2;
    textStores->userTermTotal = 9;
    auto events = run(R"({"cmd":"textStores.reload","termBlocksPath":"/b","correctionsPath":"",)"
                      R"("userTermsPath":"/u","correctionsMetaPath":"/m","termsDir":"/ignored"})");
    EXPECT_EQ(events,
              std::vector<json>{json(
                  {{"event", "textStoresReloaded"}, {"terms", 5}, {"corrections", 2}, {"userTerms", 9}})});
    const auto calls = textStores->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].reload);
    EXPECT_EQ(calls[0].paths.termsDir, std::nullopt);
    EXPECT_EQ(calls[0].paths.blocksPath, "/b");
    EXPECT_EQ(calls[0].paths.correctionsPath, std::nullopt);
    EXPECT_EQ(calls[0].paths.userTermsPath, "/u");
    EXPECT_EQ(calls[0].paths.metaPath, "/m");
    // Once the user terms have a file, the terms commands get past their precondition.
    EXPECT_EQ(run(R"({"cmd":"terms.add","term":""})"),
              std::vector<json>{error("badCommand", "terms.add needs a \"term\" with letters")});
    EXPECT_EQ(run(R"({"cmd":"terms.remove","term":3})"),
              std::vector<json>{error("badCommand", "terms.remove needs \"term\"")});
}

TEST_F(HelperTest, AccessibilityAsksOnTheMainThreadAndPromptsOnlyWhenTold) {
    const std::pair<std::string, bool> cases[] = {
        {R"({"cmd":"accessibility"})", false},
        {R"({"cmd":"accessibility","prompt":"yes"})", false},
        {R"({"cmd":"accessibility","prompt":1})", false},
        {R"({"cmd":"accessibility","prompt":true})", true},
    };
    for (const auto &[line, prompt] : cases)
        EXPECT_EQ(run(line), std::vector<json>{json({{"event", "accessibility"}, {"trusted", true}})})
            << line;
    EXPECT_EQ(accessibility->promptsSeen(), (std::vector<bool>{false, false, false, true}));
    EXPECT_TRUE(accessibility->onMain);
}

TEST_F(HelperTest, QuitStopsCaptureAndLiveDictationAndFlushes) {
    dictation->enabledFlag = true;
    for (int i = 0; i < 200; ++i)
        helper->handle(*Command::parse(R"({"cmd":"ping"})"));
    const auto next = helper->handle(*Command::parse(R"({"cmd":"quit"})"));
    EXPECT_EQ(next, Helper::Next::quit);
    EXPECT_EQ(systemAudio->stops.load(), 1);
    EXPECT_EQ(dictation->liveCancels.load(), 1);
    EXPECT_EQ(dictation->offMainCalls.load(), 0);
    std::lock_guard lock(bytesMutex);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 200)
        << "every event is written before quit returns";
}
