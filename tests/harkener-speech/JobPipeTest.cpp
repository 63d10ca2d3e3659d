// The job commands through the real binary, over a generated model folder.
#include "ServiceProcess.h"

#include "harkener-speech/EngineAdapter.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/TokenCodedModels.h"

#include <gtest/gtest.h>

#include <cmath>

using nlohmann::json;

namespace {

class JobPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        models = testsupport::writeEngineFolder(folder / "models");
        detector = testsupport::writeEngineDetector(folder.path());
        std::vector<float> audio;
        for (int sentence = 0; sentence < 3; ++sentence) {
            for (const int symbol : {1, 2, 3}) {
                tokencoded::appendSyllable(audio, symbol, 4, 0.3f);
                tokencoded::appendSilence(audio, 2);
            }
            tokencoded::appendSilence(audio, 20);
        }
        speech = (folder / "speech.wav").string();
        testsupport::encodeAudioFile(speech, {audio}, 16000, testsupport::AudioEncoding::wav16);
    }
    // A started service with the model loaded.
    std::unique_ptr<ServiceProcess> loadedService(std::map<std::string, std::string> env = {}) {
        env["XDG_DATA_HOME"] = (folder / "data").string();
        auto service = std::make_unique<ServiceProcess>(env);
        EXPECT_EQ(service->readEvent().value()["event"], "hello");
        service->writeLine(
            json(
                {{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", detector.string()}})
                .dump());
        EXPECT_EQ(service->readEvent().value()["event"], "loaded");
        return service;
    }
    // The next events up to and including the first that is not "progress".
    static std::vector<json> jobEvents(ServiceProcess &service) {
        std::vector<json> events;
        while (auto event = service.readEvent()) {
            events.push_back(*event);
            if ((*event)["event"] != "progress")
                break;
        }
        return events;
    }

    // A job's task frees its slot just after its last event: asks until it has.
    static json idleStatus(ServiceProcess &service) {
        while (true) {
            service.writeLine(R"({"cmd":"status","id":"idle"})");
            json status = service.readEvent().value();
            if (status["fileJob"] == false)
                return status;
        }
    }

    testsupport::AudioFixtureFolder folder;
    std::filesystem::path models, detector;
    std::string speech;
};

} // namespace

TEST_F(JobPipeTest, FileJobsGiveTheEnginesTextWholeAndReplayed) {
    harkener::EngineAdapter engine(models, detector);
    engine.load();
    const std::string expected = engine.transcribe(std::filesystem::path(speech)).text;
    ASSERT_FALSE(expected.empty());

    auto service = loadedService();
    service->writeLine(json({{"cmd", "transcribeFile"}, {"id", "w"}, {"path", speech}}).dump());
    auto events = jobEvents(*service);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], json({{"event", "progress"}, {"id", "w"}, {"phase", "transcribing"}}));
    EXPECT_EQ(events[1]["event"], "fileResult") << events[1].dump();
    EXPECT_EQ(events[1]["raw"], expected);
    idleStatus(*service);

    service->writeLine(
        json({{"cmd", "transcribeFile"}, {"id", "d"}, {"mode", "dictation"}, {"speed", 40}, {"path", speech}})
            .dump());
    events = jobEvents(*service);
    ASSERT_GE(events.size(), 2u) << events.back().dump();
    EXPECT_EQ(events[events.size() - 2],
              json({{"event", "progress"}, {"id", "d"}, {"phase", "transcribing"}, {"fraction", 1}}));
    EXPECT_EQ(events.back()["event"], "fileResult") << events.back().dump();
    EXPECT_EQ(events.back()["raw"], expected);
    idleStatus(*service);

    service->writeLine(json({{"cmd", "transcribeMeeting"}, {"id", "m"}, {"path", speech}}).dump());
    events = jobEvents(*service);
    EXPECT_EQ(events.back()["event"], "meetingResult") << events.back().dump();
    EXPECT_EQ(events.back()["raw"], expected);
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(JobPipeTest, WithoutASoundServerStartFailsAndMissingComponentsAnswerNotImplemented) {
    auto service = loadedService({{"PULSE_SERVER", "unix:" + (folder / "nobody").string()}});
    service->writeLine(R"({"cmd":"start","id":"s"})");
    const json refused = service->readEvent().value();
    EXPECT_EQ(refused["code"], "microphoneUnavailable") << refused.dump();
    EXPECT_EQ(refused["id"], "s");
    for (const std::string cmd : {"diarize", "meetingLive.start"}) {
        service->writeLine(json({{"cmd", cmd}, {"id", "n"}, {"path", speech}}).dump());
        const json answer = service->readEvent().value();
        EXPECT_EQ(answer["code"], "notImplemented") << answer.dump();
        EXPECT_EQ(answer["id"], "n");
    }
    service->writeLine(
        json({{"cmd", "meetingLive.replay"}, {"id", "r"}, {"ticks", {16000}}, {"path", speech}}).dump());
    const json replay = service->readEvent().value();
    EXPECT_EQ(replay["code"], "notImplemented") << replay.dump();
    EXPECT_EQ(replay["id"], "r");
    const json status = idleStatus(*service);
    EXPECT_EQ(status["recording"], false);
    EXPECT_EQ(status["fileJob"], false);
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(JobPipeTest, ADictationRecordsTheMicrophoneReportsLevelsAndAnswersTheResult) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    auto service = loadedService({{"PULSE_SERVER", pulse.serverAddress()}});
    const std::string recording = (folder / "dictation.wav").string();
    service->writeLine(json({{"cmd", "start"}, {"id", "s"}, {"recordingPath", recording}}).dump());
    const json started = service->readEvent().value();
    ASSERT_EQ(started, json({{"event", "started"}, {"id", "s"}, {"recordingPath", recording}}))
        << started.dump();

    std::vector<float> speech;
    for (const int symbol : {1, 2, 3}) {
        tokencoded::appendSyllable(speech, symbol, 4, 0.3f);
        tokencoded::appendSilence(speech, 2);
    }
    tokencoded::appendSilence(speech, 20);
    pulse.writeFrames(speech);
    // Levels come with every buffer that completed a 10 ms slice, rounded to four decimals.
    json levels;
    do
        levels = service->readEvent().value();
    while (levels["event"] != "levels");
    EXPECT_FALSE(levels.contains("id"));
    for (const json &value : levels["peaks"]) {
        const double scaled = value.get<double>() * 10000;
        EXPECT_NEAR(scaled, std::round(scaled), 1e-6) << levels.dump();
    }

    service->writeLine(R"({"cmd":"stop","id":"t"})");
    json answer;
    do
        answer = service->readEvent().value();
    while (answer["event"] == "levels");
    EXPECT_EQ(answer, json({{"event", "stopping"}, {"id", "t"}}));
    do
        answer = service->readEvent().value();
    while (answer["event"] == "levels");
    EXPECT_EQ(answer["event"], "result") << answer.dump();
    EXPECT_EQ(answer["id"], "t");
    EXPECT_EQ(answer["startedId"], "s");
    EXPECT_EQ(answer["recordingPath"], recording);
    EXPECT_GT(answer["seconds"].get<double>(), 0);
    EXPECT_TRUE(std::filesystem::exists(recording));
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}
