// The handler's jobs (dictation, files, meetings) over scripted loops, sources and engines.
#include "harkener-speech/Commands/FileJobCommands.h"
#include "harkener-speech/Helper.h"
#include "harkener-speech/NotAvailable.h"

#include "JobFakes.h"
#include "platform/sys/ManualClock.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

using harkener::Command;
using harkener::Helper;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class HelperJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = folder.path();
        audioFile = (dir / "a.wav").string();
        std::ofstream(audioFile) << "RIFF";
        mono16k = (dir / "mono16k.wav").string();
        testsupport::encodeAudioFile(mono16k, {std::vector<float>(16000, 0.0f)}, 16000,
                                     testsupport::AudioEncoding::wav16);
        mainThread = std::thread([this] { mainLoop.run(); });
        services.makeEngine = engines.factory();
        services.textStores = textStores;
        services.dictation = std::make_shared<fakes::FakeDictation>(mainLoop);
        services.systemAudio = std::make_shared<fakes::FakeSystemAudio>();
        services.microphone = microphone;
        services.accessibility = std::make_shared<fakes::FakeAccessibility>(mainLoop);
        services.diarizer = diarizer;
        services.sleeper = &clock;
        services.beforeTask = [this] {
            if (refuseThreads)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        jobs.install(services);
        meetings.install(services);
        diarizerModels = dir / "diarizer";
        std::filesystem::create_directories(diarizerModels);
        for (const auto &name : diarizer->requiredFiles())
            std::ofstream(diarizerModels / name) << "x";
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
    }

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
    static json event(const std::string &name, const std::string &id, json fields = json::object()) {
        fields["event"] = name;
        fields["id"] = id;
        return fields;
    }
    void load() {
        const auto events = run(R"({"cmd":"load","modelDir":"/m","vadFile":"/v","id":"L"})", true);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0]["event"], "loaded");
    }
    json status() { return run(R"({"cmd":"status"})").at(0); }
    std::string pathJson(const std::string &path) { return json(path).dump(); }

    testsupport::AudioFixtureFolder folder;
    std::filesystem::path dir, diarizerModels;
    std::string audioFile, mono16k;
    harkener::Services services;
    platform::sys::RunLoop mainLoop;
    std::thread mainThread;
    platform::sys::ManualClock clock;
    fakes::EngineMaker engines;
    fakes::JobMaker jobs;
    fakes::MeetingMaker meetings;
    std::shared_ptr<fakes::FakeTextStores> textStores = std::make_shared<fakes::FakeTextStores>();
    std::shared_ptr<fakes::FakeMicrophone> microphone = std::make_shared<fakes::FakeMicrophone>();
    std::shared_ptr<fakes::ScriptedDiarizer> diarizer = std::make_shared<fakes::ScriptedDiarizer>();
    std::atomic<bool> refuseThreads{false};
    harkener::JobGate gate;
    std::mutex bytesMutex;
    std::string bytes;
    std::unique_ptr<harkener::Out> out;
    std::unique_ptr<Helper> helper;
};

// A microphone whose status read fails: the failure reaches the handler's last resort.
class HelperJobsBrokenMicrophone final : public harkener::Microphone {
public:
    std::string status() override { throw std::runtime_error("audio server gone"); }
    bool requestPermission() override { return false; }
};

class HelperJobsBrokenSystemAudio final : public harkener::SystemAudioCommands {
public:
    void handle(const harkener::Command &) override { throw std::runtime_error("tap lost"); }
    void stopAll() override {}
};

const json helperJobsChanges = {{{"from", "a"}, {"to", "b"}}};

} // namespace

// ---- Failures the handler itself must answer.

TEST_F(HelperJobsTest, AStrayFailureIsAnsweredToItsCommand) {
    services.microphone = std::make_shared<HelperJobsBrokenMicrophone>();
    services.systemAudio = std::make_shared<HelperJobsBrokenSystemAudio>();
    helper = std::make_unique<Helper>(services, *out, mainLoop, gate, clock);
    EXPECT_EQ(run(R"({"cmd":"status","id":"q"})"),
              std::vector<json>{error("badCommand", "command status failed: audio server gone", "q")});
    EXPECT_EQ(run(R"({"cmd":"systemAudio.start","id":"a"})"),
              std::vector<json>{error("badCommand", "command systemAudio.start failed: tap lost", "a")});
    EXPECT_EQ(run(R"({"cmd":"ping","id":"p"})"), std::vector<json>{event("pong", "p", {{"protocol", 2}})});
}

TEST_F(HelperJobsTest, ALoadWhoseTaskCannotStartFailsAndCanBeRetried) {
    refuseThreads = true;
    const auto refused = run(R"({"cmd":"load","modelDir":"/m","id":"L"})");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["code"], "modelMissing");
    EXPECT_EQ(refused[0]["id"], "L");
    EXPECT_EQ(status()["loading"], false);
    EXPECT_FALSE(status()["loadError"].is_null());

    // A job task that cannot start does not keep the job slot.
    refuseThreads = false;
    load();
    refuseThreads = true;
    const auto job = run(R"({"cmd":"transcribeFile","id":"f","path":)" + pathJson(audioFile) + "}");
    ASSERT_EQ(job.size(), 1u);
    EXPECT_EQ(job[0]["code"], "transcriptionFailed");
    EXPECT_EQ(status()["fileJob"], false);
    EXPECT_FALSE(gate.helper());
    refuseThreads = false;
    EXPECT_EQ(run(R"({"cmd":"load","id":"again"})")[0]["event"], "loaded");
}

TEST_F(HelperJobsTest, ANotAvailableComponentInsideAJobAnswersNotImplemented) {
    services.makeFileSource =
        [](const std::filesystem::path &, double, int,
           std::optional<std::filesystem::path>) -> std::shared_ptr<harkener::FileAudioSource> {
        throw harkener::NotAvailable("file replay");
    };
    helper = std::make_unique<Helper>(services, *out, mainLoop, gate, clock);
    load();
    EXPECT_EQ(
        run(R"({"cmd":"transcribeFile","id":"f","mode":"dictation","path":)" + pathJson(mono16k) + "}", true),
        std::vector<json>{error("notImplemented", "file replay is not available in this build", "f")});
    EXPECT_EQ(status()["fileJob"], false);
}

// ---- Front-end dictation.

TEST_F(HelperJobsTest, DictationRecordsReportsLevelsAndAnswersTheResult) {
    fakes::Gate finishing;
    jobs.loop.holdFinish = &finishing;
    load();
    EXPECT_EQ(run(R"({"cmd":"start","id":"s"})"),
              std::vector<json>{event("started", "s", {{"recordingPath", nullptr}})});
    EXPECT_EQ(jobs.recordingFiles, std::vector<std::optional<std::filesystem::path>>{std::nullopt});
    EXPECT_TRUE(gate.helper());
    EXPECT_EQ(run(R"({"cmd":"start","id":"s2"})"),
              std::vector<json>{error("busy", "another job is running", "s2")});

    // Levels: four decimals, halves away from zero, widened from single precision.
    jobs.onLevel(0.123456f);
    jobs.onPeaks({0.5f, 0.03125f, -0.03125f, 0.0f});
    EXPECT_EQ(take(), std::vector<json>{json(
                          {{"event", "levels"}, {"level", 0.1235}, {"peaks", {0.5, 0.0313, -0.0313, 0}}})});

    EXPECT_EQ(run(R"({"cmd":"stop","id":"t"})"), std::vector<json>{event("stopping", "t")});
    EXPECT_EQ(run(R"({"cmd":"stop","id":"t2"})"),
              std::vector<json>{error("notRecording", "no dictation is recording", "t2")});
    EXPECT_EQ(run(R"({"cmd":"start","id":"s3"})"),
              std::vector<json>{error("busy", "another job is running", "s3")})
        << "refused until the result";
    finishing.open();
    helper->waitForJobs();
    EXPECT_EQ(take(), std::vector<json>{event("result", "t",
                                              {{"raw", "raw words"},
                                               {"text", "raw words!"},
                                               {"termChanges", helperJobsChanges},
                                               {"seconds", 1.5},
                                               {"readyAfterStop", 0.0},
                                               {"tooShort", false},
                                               {"recordingPath", nullptr},
                                               {"startedId", "s"},
                                               {"failure", nullptr}})});
    EXPECT_FALSE(gate.helper());
    EXPECT_EQ(status()["busy"], false);
}

TEST_F(HelperJobsTest, AnUnwritableRecordingIsRefusedAtStartAndALostCaptureComesWithTheResult) {
    load();
    jobs.recordingFailure = "Failed to write audio file /d: creating the file (Is a directory)";
    EXPECT_EQ(run(R"({"cmd":"start","id":"s","recordingPath":"/d"})"),
              std::vector<json>{error("fileMissing", jobs.recordingFailure, "s")});
    EXPECT_EQ(jobs.lastLoop()->cancels, 1) << "the microphone it had started is stopped";
    EXPECT_EQ(status()["recording"], false);
    EXPECT_FALSE(gate.helper());

    jobs.recordingFailure.clear();
    EXPECT_EQ(run(R"({"cmd":"start","id":"s2"})")[0]["event"], "started");
    jobs.recorders.back()->fail("Cannot record from the audio server: Connection terminated");
    const auto events = run(R"({"cmd":"stop","id":"t"})", true);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["event"], "result");
    EXPECT_EQ(events[1]["raw"], "raw words") << "the text before the loss is kept";
    EXPECT_EQ(events[1]["failure"], "Cannot record from the audio server: Connection terminated");
    EXPECT_EQ(status()["busy"], false);
}

// The members of the `stop` answer as the reference's table lists them.
std::set<std::string> documentedResultMembers() {
    std::ifstream in(std::filesystem::path(HARKENER_SOURCE_ROOT) / "docs" / "protocol.md");
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = doc.find("\n### `stop`\n");
    const auto end = doc.find("\n### ", start + 1);
    std::istringstream lines(doc.substr(start, end - start));
    std::set<std::string> members;
    const std::regex row(R"re(^\| `([A-Za-z]+)` \|)re");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, row))
            members.insert(m[1].str());
    return members;
}

// A recording file that can no longer be written while it records (a full disk) is the file's
// fault: told at once as `fileMissing`, once, while the capture goes on; a later loss of the
// microphone is still told as the microphone's, and the result carries what went wrong.
TEST_F(HelperJobsTest, ARecordingFileThatFailsWhileItRecordsIsTheFilesFaultAndHidesNoLaterLoss) {
    load();
    const std::string full = "Failed to write audio file /r.m4a: writing a packet (File too large)";
    const std::string gone = "Cannot record from the audio server: Connection terminated";
    EXPECT_EQ(run(R"({"cmd":"start","id":"s","recordingPath":"/r.m4a"})")[0]["event"], "started");
    const auto tell = [&](const std::string &what) {
        std::function<void(const std::string &)> told;
        {
            std::lock_guard lock(jobs.mutex);
            told = jobs.onFailure;
        }
        std::thread([&] { told(what); }).join(); // from the capture's thread, as the recorder does
    };
    {
        std::lock_guard lock(jobs.mutex);
        jobs.recorders.back()->failRecording(full);
    }
    tell(full);
    EXPECT_EQ(take(), std::vector<json>{error("fileMissing", full)});
    tell(full);
    EXPECT_TRUE(take().empty()) << "told twice";
    {
        std::lock_guard lock(jobs.mutex);
        jobs.recorders.back()->fail(gone + "; " + full);
    }
    tell(gone + "; " + full);
    EXPECT_EQ(take(), std::vector<json>{error("microphoneUnavailable", gone + "; " + full)});
    const auto events = run(R"({"cmd":"stop","id":"t"})", true);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["event"], "result");
    EXPECT_EQ(events[1]["raw"], "raw words") << "the text before the failures is kept";
    EXPECT_EQ(events[1]["failure"], gone + "; " + full);
    std::set<std::string> members;
    for (const auto &[key, value] : events[1].items())
        if (key != "event" && key != "id")
            members.insert(key);
    EXPECT_EQ(members, documentedResultMembers()) << "the answer as the reference lists it";
}

// A capture that ends on its own is told at once, as an error without id, once per dictation;
// the result still carries it. Told after a stop or a cancel (it raced them), it says nothing.
TEST_F(HelperJobsTest, ALostCaptureIsToldAsItHappensOnceAndNotAfterAStopOrCancel) {
    load();
    const std::string gone = "Cannot record from the audio server: Connection terminated";
    const auto lose = [&] {
        std::function<void(const std::string &)> told;
        {
            std::lock_guard lock(jobs.mutex);
            jobs.recorders.back()->fail(gone);
            told = jobs.onFailure;
        }
        std::thread([&] { told(gone); }).join(); // from the capture's thread, as the recorder does
    };
    EXPECT_EQ(run(R"({"cmd":"start","id":"s"})")[0]["event"], "started");
    lose();
    EXPECT_EQ(take(), std::vector<json>{error("microphoneUnavailable", gone)});
    lose();
    EXPECT_TRUE(take().empty()) << "told twice";
    const auto events = run(R"({"cmd":"stop","id":"t"})", true);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["event"], "result");
    EXPECT_EQ(events[1]["raw"], "raw words") << "the text before the loss is kept";
    EXPECT_EQ(events[1]["failure"], gone);

    for (const std::string end : {"stop", "cancel"}) {
        EXPECT_EQ(run(R"({"cmd":"start","id":"s2"})")[0]["event"], "started");
        EXPECT_FALSE(run(json({{"cmd", end}, {"id", "e"}}).dump(), true).empty());
        lose();
        EXPECT_TRUE(take().empty()) << "told after the " << end;
    }
}

// A hot-key dictation takes the gate on another thread while the service starts and cancels
// dictations: the two must never record at once, whatever the interleaving.
TEST_F(HelperJobsTest, AServiceDictationAndAHotKeyDictationRacingNeverRecordTogether) {
    std::atomic<bool> serviceRecords{false}, hotKeyRecords{false}, done{false};
    std::atomic<int> overlaps{0}, hotKeyStarts{0}, serviceRounds{0};
    class RacingLoop final : public harkener::LiveLoop {
    public:
        RacingLoop(std::atomic<bool> &mine, std::atomic<bool> &theirs, std::atomic<int> &overlaps)
            : mine_(mine), theirs_(theirs), overlaps_(overlaps) {}
        void start() override {
            mine_ = true;
            if (theirs_)
                ++overlaps_;
        }
        Result finish() override { return {}; }
        void cancel() override { mine_ = false; }

    private:
        std::atomic<bool> &mine_, &theirs_;
        std::atomic<int> &overlaps_;
    };
    services.makeLiveLoop = [&](std::shared_ptr<harkener::Engine>,
                                std::shared_ptr<HarkenerCore::LiveAudioSource>) {
        return std::make_shared<RacingLoop>(serviceRecords, hotKeyRecords, overlaps);
    };
    helper = std::make_unique<Helper>(services, *out, mainLoop, gate, clock);
    load();
    // The hot-key side as HotKeyDictation::start and its end take and give back the gate.
    std::thread hotKey([&] {
        while (!done) {
            if (!gate.tryTakeDictation()) {
                std::this_thread::yield();
                continue;
            }
            hotKeyRecords = true;
            if (serviceRecords)
                ++overlaps;
            ++hotKeyStarts;
            std::this_thread::yield();
            hotKeyRecords = false;
            gate.setDictation(false);
            // On two cores this thread could take the gate back every time: it tries again only once
            // the service has had its next round, and that round still races this thread's attempts.
            const int seen = serviceRounds;
            while (!done && serviceRounds == seen)
                std::this_thread::yield();
        }
    });
    int serviceStarts = 0;
    for (int round = 0; round < 3000; ++round) {
        const auto answer = run(R"({"cmd":"start","id":"s"})");
        ASSERT_EQ(answer.size(), 1u);
        if (answer[0]["event"] == "started") {
            ++serviceStarts;
            run(R"({"cmd":"cancel","id":"c"})");
        } else {
            ASSERT_EQ(answer[0], error("busy", "another job is running", "s"));
        }
        ++serviceRounds;
    }
    done = true;
    hotKey.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(serviceStarts, 0);
    EXPECT_GT(hotKeyStarts.load(), 0);
}

TEST_F(HelperJobsTest, AShortDictationStillGetsItsResultAndKeepsTheRecordingPath) {
    jobs.loop.result = {"hm", 0.3};
    load();
    const std::string recording = (dir / "rec.wav").string();
    EXPECT_EQ(run(R"({"cmd":"start","id":"s","recordingPath":)" + pathJson(recording) + "}"),
              std::vector<json>{event("started", "s", {{"recordingPath", recording}})});
    EXPECT_EQ(jobs.recordingFiles.at(0), std::filesystem::path(recording));
    const auto events = run(R"({"cmd":"stop","id":"t","finalize":{"terms":false}})", true);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["tooShort"], true);
    EXPECT_EQ(events[1]["seconds"], 0.3);
    EXPECT_EQ(events[1]["recordingPath"], recording);
    EXPECT_FALSE(textStores->lastOptions.terms);
    EXPECT_TRUE(textStores->lastOptions.cleanup && textStores->lastOptions.corrections);
}

TEST_F(HelperJobsTest, CancelDuringFinishingDropsTheResultForGood) {
    fakes::Gate finishing;
    jobs.loop.holdFinish = &finishing;
    load();
    run(R"({"cmd":"start","id":"s","recordingPath":"/r.wav"})");
    EXPECT_EQ(run(R"({"cmd":"stop","id":"t"})"), std::vector<json>{event("stopping", "t")});
    EXPECT_EQ(
        run(R"({"cmd":"cancel","id":"c"})"),
        std::vector<json>{event("cancelled", "c", {{"what", "dictation"}, {"recordingPath", "/r.wav"}})});
    EXPECT_EQ(run(R"({"cmd":"cancel","id":"c2"})"),
              std::vector<json>{event("cancelled", "c2", {{"what", "nothing"}})});
    finishing.open();
    helper->waitForJobs();
    EXPECT_EQ(take(), std::vector<json>{});
    EXPECT_FALSE(gate.helper());
    EXPECT_EQ(run(R"({"cmd":"start","id":"s3"})")[0]["event"], "started");
}

TEST_F(HelperJobsTest, ADictationThatCannotRecordOrFinishReturnsToIdle) {
    load();
    jobs.loop.startFailure = "no input device";
    EXPECT_EQ(run(R"({"cmd":"start","id":"s"})"),
              std::vector<json>{error("microphoneUnavailable", "no input device", "s")});
    EXPECT_EQ(status()["recording"], false);
    jobs.loop.startFailure.clear();
    jobs.recorderFailure = "no such device";
    EXPECT_EQ(run(R"({"cmd":"start","id":"s"})"),
              std::vector<json>{error("microphoneUnavailable", "no such device", "s")});
    jobs.recorderFailure.clear();
    jobs.loop.finishFailure = "decoder broke";
    run(R"({"cmd":"start","id":"s"})");
    EXPECT_EQ(
        run(R"({"cmd":"stop","id":"t"})", true),
        (std::vector<json>{event("stopping", "t"), error("transcriptionFailed", "decoder broke", "t")}));
    EXPECT_EQ(status()["busy"], false);
    microphone->setStatus("notDetermined");
    EXPECT_EQ(
        run(R"({"cmd":"start","id":"s"})"),
        std::vector<json>{error("microphoneDenied", "microphone not allowed (status notDetermined)", "s")});
}

// ---- File jobs.

TEST_F(HelperJobsTest, WholeFileJobsTranscribeAnyFormatAndDictationJobsNeed16kMono) {
    engines.script.fileTranscript = {"hello", 2.0, 0.5};
    const std::string stereo = (dir / "stereo.wav").string(), rate44 = (dir / "r44.wav").string();
    testsupport::encodeAudioFile(stereo, {std::vector<float>(1600, 0.0f), std::vector<float>(1600, 0.0f)},
                                 16000, testsupport::AudioEncoding::wav16);
    testsupport::encodeAudioFile(rate44, {std::vector<float>(4410, 0.0f)}, 44100,
                                 testsupport::AudioEncoding::wav16);
    load();
    const json fileResult = event("fileResult", "f",
                                  {{"raw", "hello"},
                                   {"text", "hello!"},
                                   {"termChanges", helperJobsChanges},
                                   {"audioSeconds", 2.0},
                                   {"processingSeconds", 0.5}});
    for (const auto &file : {stereo, rate44}) {
        EXPECT_EQ(run(R"({"cmd":"transcribeFile","id":"f","path":)" + pathJson(file) + "}", true),
                  (std::vector<json>{event("progress", "f", {{"phase", "transcribing"}}), fileResult}))
            << file;
        EXPECT_EQ(run(R"({"cmd":"transcribeFile","id":"f","mode":"dictation","path":)" + pathJson(file) + "}",
                      true),
                  std::vector<json>{error("badFormat", "dictation mode needs a 16 kHz mono file", "f")})
            << file;
    }
    EXPECT_EQ(
        run(R"({"cmd":"transcribeFile","id":"f","mode":"dictation","path":)" + pathJson(audioFile) + "}",
            true)
            .at(0)["code"],
        "transcriptionFailed")
        << "a file that cannot be decoded";
    EXPECT_EQ(status()["fileJob"], false);
    EXPECT_FALSE(gate.helper());
}

TEST_F(HelperJobsTest, AFileReplayReportsPlayingAtMostFourTimesASecondThenTheResult) {
    load();
    // The fake source is done after 12 polls of 50 ms: reports at 0.05, 0.3 and 0.55 s.
    const auto events = run(R"({"cmd":"transcribeFile","id":"f","mode":"dictation","speed":1,"path":)" +
                                pathJson(mono16k) + "}",
                            true);
    ASSERT_EQ(events.size(), 5u);
    const double expected[] = {0.05, 0.3, 0.55};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i]["phase"], "playing");
        EXPECT_NEAR(events[i]["fraction"].get<double>(), expected[i], 1e-9);
    }
    EXPECT_EQ(events[3], event("progress", "f", {{"phase", "transcribing"}, {"fraction", 1}}));
    EXPECT_TRUE(events[3]["fraction"].is_number_integer());
    EXPECT_EQ(events[4]["event"], "fileResult");
    EXPECT_EQ(events[4]["raw"], "raw words");
    EXPECT_EQ(events[4]["audioSeconds"], 1.5);
    EXPECT_NEAR(events[4]["processingSeconds"].get<double>(), 0.6, 1e-9);

    // At the default speed the file is fed at once: every fraction is capped at 1.
    for (const auto &event :
         run(R"({"cmd":"transcribeFile","id":"g","mode":"dictation","path":)" + pathJson(mono16k) + "}",
             true))
        if (event.contains("fraction")) {
            EXPECT_EQ(event["fraction"], 1);
        }
}

TEST_F(HelperJobsTest, ReplaySpeedFallsBackTo20WhenItCouldNeverEnd) {
    const struct {
        std::optional<double> given;
        double used;
    } helperJobsSpeeds[] = {{std::nullopt, 20}, {0.0, 20},  {-3.0, 20}, {std::nan(""), 20},
                            {INFINITY, 20},     {0.5, 0.5}, {40.0, 40}};
    for (const auto &c : helperJobsSpeeds)
        EXPECT_EQ(harkener::FileJobCommands::replaySpeed(c.given), c.used) << c.given.value_or(-1);
    load();
    for (const char *speed : {R"("fast")", "0", "-2"})
        run(R"({"cmd":"transcribeFile","mode":"dictation","speed":)" + std::string(speed) + R"(,"path":)" +
                pathJson(mono16k) + "}",
            true);
    EXPECT_EQ(jobs.speeds, (std::vector<double>{20, 20, 20}));
}

TEST_F(HelperJobsTest, CancelEndsAReplayQuietlyAndTheSlotFreesWhenItsTaskEnds) {
    load();
    clock.setAutoAdvance(false);
    run(R"({"cmd":"transcribeFile","id":"f","mode":"dictation","path":)" + pathJson(mono16k) + "}");
    clock.waitForSleepers(1);
    EXPECT_EQ(run(R"({"cmd":"cancel","id":"c"})"),
              std::vector<json>{event("cancelled", "c", {{"what", "file"}, {"jobId", "f"}})});
    EXPECT_EQ(jobs.lastLoop()->cancels, 1);
    EXPECT_EQ(run(R"({"cmd":"cancel","id":"c2"})"),
              std::vector<json>{event("cancelled", "c2", {{"what", "nothing"}})});
    EXPECT_EQ(run(R"({"cmd":"transcribeFile","id":"g","path":)" + pathJson(mono16k) + "}"),
              std::vector<json>{error("busy", "another job is running", "g")});
    clock.advance(50ms);
    helper->waitForJobs();
    EXPECT_EQ(take(), std::vector<json>{}) << "no fileResult after a cancel";
    EXPECT_EQ(jobs.lastLoop()->finishes, 0);
    clock.setAutoAdvance(true);
    EXPECT_EQ(
        run(R"({"cmd":"transcribeFile","id":"g","path":)" + pathJson(mono16k) + "}", true).back()["event"],
        "fileResult");
}

// A whole file is transcribed by the engine in one call: a "cancel" ends that call, so the slot is
// not held for the transcription of a file whose text nobody will see.
TEST_F(HelperJobsTest, CancelEndsTheTranscriptionOfAWholeFile) {
    engines.script.holdFile = true;
    load();
    const auto engine = engines.engines().back();
    // The progress line goes out from the job's thread: either run may take it.
    auto events = run(R"({"cmd":"transcribeFile","id":"f","path":)" + pathJson(mono16k) + "}");
    engine->waitFileStarted();
    const auto cancelEvents = run(R"({"cmd":"cancel","id":"c"})");
    events.insert(events.end(), cancelEvents.begin(), cancelEvents.end());
    EXPECT_EQ(events, (std::vector<json>{event("progress", "f", {{"phase", "transcribing"}}),
                                         event("cancelled", "c", {{"what", "file"}, {"jobId", "f"}})}));
    EXPECT_TRUE(engine->fileStopRequested()) << "the transcription of the cancelled file goes on";
    engine->releaseFile(); // a transcription that was not stopped may end now
    helper->waitForJobs();
    EXPECT_EQ(take(), std::vector<json>{}) << "no fileResult and no error after a cancel";
    EXPECT_EQ(status()["fileJob"], false);
}

TEST_F(HelperJobsTest, AReplayWhoseLoopCannotStartOrFinishFails) {
    load();
    for (auto [start, finish] : {std::pair{"source refused", ""}, {"", "decoder broke"}}) {
        jobs.loop.startFailure = start;
        jobs.loop.finishFailure = finish;
        const auto events = run(
            R"({"cmd":"transcribeFile","id":"f","mode":"dictation","path":)" + pathJson(mono16k) + "}", true);
        EXPECT_EQ(events.back(), error("transcriptionFailed", *start ? start : finish, "f"));
        EXPECT_EQ(status()["fileJob"], false);
    }
}

TEST_F(HelperJobsTest, AnalyzeFileReportsGainSpeechAndPieces) {
    const std::string quiet = (dir / "quiet.wav").string();
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.01f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
    testsupport::encodeAudioFile(quiet, {tone}, 16000, testsupport::AudioEncoding::wav16);
    load();
    EXPECT_EQ(
        run(R"({"cmd":"analyzeFile","id":"a","path":)" + pathJson(mono16k) + "}"),
        std::vector<json>{event(
            "analysis", "a", {{"samples", 16000}, {"gain", 1}, {"speech", nullptr}, {"pieces", {16000}}})});

    const auto loud = run(R"({"cmd":"analyzeFile","id":"a","path":)" + pathJson(quiet) + "}");
    ASSERT_EQ(loud.size(), 1u);
    EXPECT_NEAR(loud[0]["gain"].get<double>(), 10, 1e-4) << "a quiet file is raised at most tenfold";

    engines.script.speech = std::vector<std::pair<int64_t, int64_t>>{{1000, 9000}};
    helper = std::make_unique<Helper>(services, *out, mainLoop, gate, clock); // a model with a voice detector
    load();
    const auto withSpeech = run(R"({"cmd":"analyzeFile","id":"a","path":)" + pathJson(mono16k) + "}");
    ASSERT_EQ(withSpeech.size(), 1u);
    EXPECT_EQ(withSpeech[0]["speech"], json({{1000, 9000}}));
    EXPECT_EQ(withSpeech[0]["pieces"], json({8000}));

    EXPECT_EQ(run(R"({"cmd":"analyzeFile","id":"a","path":)" + pathJson((dir / "none.wav").string()) + "}")
                  .at(0)["code"],
              "transcriptionFailed");
}

TEST_F(HelperJobsTest, AnalyzeFileReportsThePiecesTheEngineRecognises) {
    // Loud 20 ms frames between silent ones, two silent frames before sample 232000: cut by length
    // alone, 3000 samples would be left after the cut, and the engine joins them onto the piece before.
    std::vector<float> frames(231680 + 3000);
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (i / 320 % 2 == 0 && i / 320 != 724)
            frames[i] = (i / 40) % 2 ? 0.3f : -0.3f;
    const std::string file = (dir / "tail.wav").string();
    testsupport::encodeAudioFile(file, {frames}, 16000, testsupport::AudioEncoding::wav16);
    load();
    const auto events = run(R"({"cmd":"analyzeFile","id":"a","path":)" + pathJson(file) + "}");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["pieces"], json({234680}));
}

// ---- Meeting files and diarization.

TEST_F(HelperJobsTest, AMeetingFileIsTranscribedIntoRoundedPieces) {
    engines.script.timed.transcript = {"one piece", 2.0, 0.25};
    engines.script.timed.timelineVerified = true;
    engines.script.timed.pieces = {
        {0.0005, 2.0004, "one piece", {{"one", 0.0005, 1.0}, {"piece", 1.0, 2.0004}}, true}};
    EXPECT_EQ(run(R"({"cmd":"transcribeMeeting","id":"m","path":)" + pathJson(mono16k) + "}"),
              std::vector<json>{error("notReady", "model not loaded yet", "m")});
    load();
    EXPECT_EQ(run(R"({"cmd":"transcribeMeeting","id":"m","path":)" + pathJson(mono16k) + "}", true),
              (std::vector<json>{event("progress", "m", {{"phase", "transcribing"}}),
                                 event("progress", "m", {{"phase", "transcribing"}, {"fraction", 1.0}}),
                                 event("meetingResult", "m",
                                       {{"raw", "one piece"},
                                        {"text", "one piece!"},
                                        {"termChanges", helperJobsChanges},
                                        {"audioSeconds", 2.0},
                                        {"processingSeconds", 0.25},
                                        {"timelineVerified", true},
                                        {"pieces",
                                         {{{"start", 0.001},
                                           {"end", 2.0},
                                           {"raw", "one piece"},
                                           {"tokenTimed", true},
                                           {"words",
                                            {{{"w", "one"}, {"start", 0.001}, {"end", 1.0}},
                                             {{"w", "piece"}, {"start", 1.0}, {"end", 2.0}}}}}}}})}));
    EXPECT_EQ(run(R"({"cmd":"transcribeMeeting","id":"m","path":)" + pathJson(audioFile) + "}", true)
                  .back()["code"],
              "transcriptionFailed");
    EXPECT_EQ(status()["fileJob"], false);
}

TEST_F(HelperJobsTest, CancelStopsAMeetingTranscriptionSilently) {
    fakes::Gate pieces;
    engines.script.timedTotal = 3;
    engines.script.holdTimed = &pieces;
    load();
    run(R"({"cmd":"transcribeMeeting","id":"m","path":)" + pathJson(mono16k) + "}");
    // The job holds the slot until its engine returns.
    const json busy = error("busy", "another job is running", "d");
    const json cancelled = event("cancelled", "c", {{"what", "file"}, {"jobId", "m"}});
    std::vector<json> events = run(R"({"cmd":"diarize","id":"d","path":)" + pathJson(mono16k) +
                                   R"(,"modelDir":)" + pathJson(diarizerModels.string()) + "}");
    EXPECT_NE(std::find(events.begin(), events.end(), busy), events.end());
    events = run(R"({"cmd":"cancel","id":"c"})");
    EXPECT_NE(std::find(events.begin(), events.end(), cancelled), events.end());
    pieces.open();
    helper->waitForJobs();
    for (const auto &e : take())
        EXPECT_EQ(e["event"], "progress") << "nothing but progress of pieces done before the cancel";
    EXPECT_EQ(status()["fileJob"], false);
}

TEST_F(HelperJobsTest, DiarizeTakesTheSpeakerArgumentsAndReportsProgressAndTurns) {
    const std::string args =
        R"("path":)" + pathJson(mono16k) + R"(,"modelDir":)" + pathJson(diarizerModels.string());
    // No speech model needed.
    EXPECT_EQ(run(R"({"cmd":"diarize","id":"d",)" + args +
                      R"(,"speakers":2.9,"minSpeakers":"3","maxSpeakers":4.7,"threshold":0.5})",
                  true),
              (std::vector<json>{event("progress", "d", {{"phase", "diarizing"}, {"fraction", 0}}),
                                 event("progress", "d", {{"phase", "diarizing"}, {"fraction", 0.5}}),
                                 event("progress", "d", {{"phase", "diarizing"}, {"fraction", 1.0}}),
                                 event("diarization", "d",
                                       {{"segments",
                                         {{{"start", 0}, {"end", 1.5}, {"speaker", "S1"}},
                                          {{"start", 1.5}, {"end", 2.25}, {"speaker", "S2"}}}},
                                        {"speakers", 2},
                                        {"seconds", 0.0},
                                        {"audioSeconds", 3.0}})}));
    run(R"({"cmd":"diarize",)" + args + R"(,"speakers":null,"minSpeakers":2,"maxSpeakers":1e300})", true);
    run(R"({"cmd":"diarize",)" + args + R"(,"speakers":-3})", true);
    const auto calls = diarizer->calls();
    ASSERT_EQ(calls.size(), 2u) << "speakers -3 is refused";
    EXPECT_EQ(calls[0].speakers, 2);
    EXPECT_EQ(calls[0].minSpeakers, std::nullopt);
    EXPECT_EQ(calls[0].maxSpeakers, 4);
    EXPECT_EQ(calls[0].threshold, 0.5);
    EXPECT_EQ(calls[1].speakers, std::nullopt);
    EXPECT_EQ(calls[1].minSpeakers, 2);
    EXPECT_EQ(calls[1].maxSpeakers, INT64_MAX);

    std::filesystem::remove(diarizerModels / "fbank.mlmodelc");
    std::filesystem::remove(diarizerModels / "plda.json");
    EXPECT_EQ(
        run(R"({"cmd":"diarize","id":"d",)" + args + "}"),
        std::vector<json>{error(
            "modelMissing",
            "diarizer models missing in " + diarizerModels.string() + ": fbank.mlmodelc, plda.json", "d")});
}

TEST_F(HelperJobsTest, ACancelledDiarizationSendsNothingMoreNeitherProgressNorItsResult) {
    fakes::Gate chunks;
    diarizer->hold = &chunks;
    load();
    const std::string line = R"({"cmd":"diarize","id":"d","path":)" + pathJson(mono16k) + R"(,"modelDir":)" +
                             pathJson(diarizerModels.string()) + "}";
    run(line);
    const json busy = error("busy", "another job is running", "m");
    const json cancelled = event("cancelled", "c", {{"what", "file"}, {"jobId", "d"}});
    std::vector<json> events =
        run(R"({"cmd":"transcribeMeeting","id":"m","path":)" + pathJson(mono16k) + "}");
    EXPECT_NE(std::find(events.begin(), events.end(), busy), events.end());
    events = run(R"({"cmd":"cancel","id":"c"})");
    EXPECT_NE(std::find(events.begin(), events.end(), cancelled), events.end());
    chunks.open();
    helper->waitForJobs();
    // The diarizer ran on to its end meanwhile: nothing of it follows the "cancelled".
    EXPECT_EQ(take(), std::vector<json>{});
    diarizer->failure = "bad threshold";
    EXPECT_EQ(run(line, true).back(), error("diarizationFailed", "bad threshold", "d"));
}

// A "cancel" ends the diarizer's run (its model load and its windows), so the slot is not held for
// turns nobody will see.
TEST_F(HelperJobsTest, CancelEndsTheDiarizersRun) {
    diarizer->holdRun = true;
    load();
    auto events = run(R"({"cmd":"diarize","id":"d","path":)" + pathJson(mono16k) + R"(,"modelDir":)" +
                      pathJson(diarizerModels.string()) + "}");
    diarizer->waitRunStarted();
    const auto cancelEvents = run(R"({"cmd":"cancel","id":"c"})");
    events.insert(events.end(), cancelEvents.begin(), cancelEvents.end());
    EXPECT_NE(
        std::find(events.begin(), events.end(), event("cancelled", "c", {{"what", "file"}, {"jobId", "d"}})),
        events.end());
    EXPECT_TRUE(diarizer->runStopRequested()) << "the diarization of the cancelled job goes on";
    diarizer->releaseRun(); // a run that was not stopped may end now
    helper->waitForJobs();
    for (const auto &later : take())
        EXPECT_EQ(later["event"], "progress") << "a result or an error after the cancel: " << later.dump();
    EXPECT_EQ(status()["fileJob"], false);
}

// ---- Live meetings.

TEST_F(HelperJobsTest, ALiveMeetingSendsItsPiecesAndOneResultAtTheStop) {
    harkener::LivePiece last{
        32000, 16000, {{"last words", 1, 0.1}, {{0, 1, "last words", {{"last", 0.0, 0.5}}, true}}, true}};
    harkener::LivePiece empty{48000, 8000, {}};
    meetings.result = {"first last words", 3.0, {last, empty}};
    load();
    EXPECT_EQ(
        run(R"({"cmd":"meetingLive.start","id":"ms","record":true,"path":)" + pathJson(audioFile) + "}"),
        std::vector<json>{event("meetingLiveStarted", "ms", {{"path", audioFile}})});
    EXPECT_TRUE(gate.helper());
    for (const std::string &line :
         {R"({"cmd":"meetingLive.start","id":"x","path":)" + pathJson(audioFile) + "}",
          std::string(R"({"cmd":"start","id":"x"})"),
          R"({"cmd":"transcribeFile","id":"x","path":)" + pathJson(audioFile) + "}"})
        EXPECT_EQ(run(line), std::vector<json>{error("busy", "another job is running", "x")}) << line;

    meetings.last()->piece_(empty);
    EXPECT_EQ(take(), std::vector<json>{}) << "a piece without text is not sent";
    meetings.last()->piece_({0, 16000, {{"first", 1, 0.1}, {}, true}});
    EXPECT_EQ(take(), std::vector<json>{
                          event("meetingPiece", "ms",
                                {{"start", 0.0}, {"end", 1.0}, {"raw", "first"}, {"words", json::array()}})});

    std::vector<json> events = run(R"({"cmd":"meetingLive.stop","id":"st"})");
    for (const auto &e : run(R"({"cmd":"meetingLive.stop","id":"st2"})", true))
        events.push_back(e);
    const json again = error("notRecording", "no meeting is being transcribed", "st2");
    const auto refused = std::find(events.begin(), events.end(), again);
    ASSERT_NE(refused, events.end()) << "a second stop finds no meeting";
    events.erase(refused);
    const json lastJson = {{"start", 2.0},
                           {"end", 3.0},
                           {"raw", "last words"},
                           {"words", {{{"w", "last"}, {"start", 2.0}, {"end", 2.5}}}}};
    EXPECT_EQ(events, (std::vector<json>{event("meetingPiece", "ms", lastJson),
                                         event("meetingLiveResult", "st",
                                               {{"raw", "first last words"},
                                                {"text", "first last words!"},
                                                {"termChanges", helperJobsChanges},
                                                {"audioSeconds", 3.0},
                                                {"readyAfterStop", 0.0},
                                                {"pieces", {lastJson}},
                                                {"startedId", "ms"},
                                                {"ticks", {16000, 32000}},
                                                {"cuts", {24000}}})}));
    EXPECT_FALSE(gate.helper());

    // "record" that is not the boolean true leaves ticks and cuts out.
    run(R"({"cmd":"meetingLive.start","id":"ms","record":"yes","path":)" + pathJson(audioFile) + "}");
    const auto result = run(R"({"cmd":"meetingLive.stop","id":"st"})", true).back();
    EXPECT_EQ(result["event"], "meetingLiveResult");
    EXPECT_FALSE(result.contains("ticks") || result.contains("cuts"));
}

TEST_F(HelperJobsTest, ALiveMeetingThatCannotStartOrIsCancelledLeavesNothingBehind) {
    load();
    meetings.startFailure = "permission denied";
    EXPECT_EQ(
        run(R"({"cmd":"meetingLive.start","id":"ms","path":)" + pathJson(audioFile) + "}"),
        std::vector<json>{error("fileMissing", "cannot read " + audioFile + ": permission denied", "ms")});
    meetings.startFailure.clear();
    EXPECT_EQ(
        run(R"({"cmd":"meetingLive.start","id":"ms","path":)" + pathJson(audioFile) + "}").at(0)["event"],
        "meetingLiveStarted");
    const auto meeting = meetings.last();
    EXPECT_EQ(run(R"({"cmd":"meetingLive.cancel","id":"c"})"),
              std::vector<json>{event("cancelled", "c", {{"what", "meetingLive"}})});
    EXPECT_EQ(meeting->cancels, 1);
    meeting->piece_({0, 16000, {{"late", 1, 0.1}, {}, true}});
    EXPECT_EQ(take(), std::vector<json>{}) << "nothing of a cancelled meeting appears";
    EXPECT_EQ(run(R"({"cmd":"meetingLive.cancel","id":"c"})"),
              std::vector<json>{event("cancelled", "c", {{"what", "nothing"}})});
    EXPECT_FALSE(gate.helper());
    // "cancel" reaches a live meeting too.
    run(R"({"cmd":"meetingLive.start","id":"ms","path":)" + pathJson(audioFile) + "}");
    EXPECT_EQ(run(R"({"cmd":"cancel","id":"c"})"),
              std::vector<json>{event("cancelled", "c", {{"what", "meetingLive"}})});
    EXPECT_EQ(status()["fileJob"], false);
}

// After its stop the meeting is no longer running but still finishing: a "cancel" then ends the
// transcription of the rest, not only its result, and the slot is free once the job has ended.
TEST_F(HelperJobsTest, ACancelWhileALiveMeetingFinishesEndsItsTranscription) {
    meetings.holdFinish = true;
    load();
    run(R"({"cmd":"meetingLive.start","id":"ms","path":)" + pathJson(audioFile) + "}");
    const auto meeting = meetings.last();
    // Whatever the outcome, the held transcription ends with the test.
    const std::unique_ptr<fakes::FakeMeetingLive, void (*)(fakes::FakeMeetingLive *)> release(
        meeting.get(), [](fakes::FakeMeetingLive *m) { m->release(); });
    EXPECT_EQ(run(R"({"cmd":"meetingLive.stop","id":"st"})"), std::vector<json>{});
    EXPECT_EQ(run(R"({"cmd":"cancel","id":"c"})"),
              std::vector<json>{event("cancelled", "c", {{"what", "file"}, {"jobId", "ms"}})});
    ASSERT_EQ(meeting->cancels, 1) << "the transcription after the stop goes on";
    helper->waitForJobs();
    EXPECT_EQ(take(), std::vector<json>{}) << "no result and no error of a cancelled meeting";
    EXPECT_EQ(status()["fileJob"], false);
    EXPECT_FALSE(gate.helper());
}

TEST_F(HelperJobsTest, ALiveMeetingWhoseLoopFailsEndsWithItsErrorAndFreesTheSlot) {
    load();
    run(R"({"cmd":"meetingLive.start","id":"ms","path":)" + pathJson(audioFile) + "}");
    const auto meeting = meetings.last();
    meeting->fail_("the file holds 9 bytes, more than a WAV file can (4)");
    EXPECT_EQ(take(), std::vector<json>{error("transcriptionFailed",
                                              "the file holds 9 bytes, more than a WAV file can (4)", "ms")});
    EXPECT_EQ(meeting->cancels, 1);
    EXPECT_FALSE(gate.helper());
    EXPECT_EQ(status()["fileJob"], false);
    meeting->fail_("again");
    EXPECT_EQ(take(), std::vector<json>{}) << "a meeting ends once";
    EXPECT_EQ(run(R"({"cmd":"meetingLive.stop","id":"st"})"),
              std::vector<json>{error("notRecording", "no meeting is being transcribed", "st")});
    EXPECT_EQ(
        run(R"({"cmd":"meetingLive.start","id":"m2","path":)" + pathJson(audioFile) + "}").at(0)["event"],
        "meetingLiveStarted");
}

// ---- Live-cutting replay.

TEST_F(HelperJobsTest, AReplayReportsTheCutsAndWhetherBothReadersAgree) {
    std::vector<float> ramp(16000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(static_cast<int>(i % 2000) - 1000) / 32768.0f;
    const auto bytes = testsupport::wavBytes16({ramp}, 16000);
    const std::string plain = (dir / "plain.wav").string(), longer = (dir / "longer.wav").string();
    testsupport::writeBytes(plain, bytes);
    // The same audio behind an extra chunk: the header is no longer 44 bytes, and the live meeting's
    // reader still finds the samples.
    std::vector<uint8_t> withChunk(bytes.begin(), bytes.begin() + 36);
    for (const uint8_t b : std::initializer_list<uint8_t>{'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'})
        withChunk.push_back(b);
    withChunk.insert(withChunk.end(), bytes.begin() + 36, bytes.end());
    const uint32_t riffSize = static_cast<uint32_t>(withChunk.size() - 8);
    for (int i = 0; i < 4; ++i)
        withChunk[4 + i] = static_cast<uint8_t>(riffSize >> (8 * i));
    testsupport::writeBytes(longer, withChunk);
    load();

    jobs.loop.polls = 3;
    jobs.loop.discards = {4000};
    EXPECT_EQ(
        run(R"({"cmd":"meetingLive.replay","id":"r","ticks":[8000,20000.7],"path":)" + pathJson(plain) + "}",
            true),
        std::vector<json>{event("liveReplay", "r",
                                {{"raw", "raw words"},
                                 {"seconds", 1.5},
                                 {"cuts", {4000}},
                                 {"readerMatchesAVAudioFile", true},
                                 {"allAtOnceUpTo", 300.0}})});
    EXPECT_EQ(jobs.replays.at(0)->seen, (std::vector<int64_t>{8000, 16000, 4000}));
    EXPECT_EQ(jobs.replays.at(0)->allSamples(), ramp) << "the platform reader's first channel";

    jobs.loop.polls = 1;
    jobs.loop.discards = {};
    const auto events =
        run(R"({"cmd":"meetingLive.replay","id":"r","ticks":[],"path":)" + pathJson(longer) + "}", true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["cuts"], json::array());
    EXPECT_EQ(events[0]["raw"], "raw words");
    EXPECT_EQ(events[0]["readerMatchesAVAudioFile"], true) << "the meeting's reader follows the chunks";
    EXPECT_EQ(status()["fileJob"], false);
}

TEST_F(HelperJobsTest, AReplayThatCannotReadOrStartEndsWithTranscriptionFailed) {
    load();
    const auto missing = run(R"({"cmd":"meetingLive.replay","id":"r","ticks":[1],"path":)" +
                                 pathJson((dir / "no.wav").string()) + "}",
                             true);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0]["code"], "transcriptionFailed");
    EXPECT_EQ(missing[0]["id"], "r");

    jobs.loop.startFailure = "engine gone";
    EXPECT_EQ(
        run(R"({"cmd":"meetingLive.replay","id":"r","ticks":[1],"path":)" + pathJson(mono16k) + "}", true),
        std::vector<json>{error("transcriptionFailed", "engine gone", "r")});
    EXPECT_EQ(status()["fileJob"], false) << "the slot is free again";
}
