// The job commands through the real binary, over a generated model folder.
#include "ServiceProcess.h"

#include "harkener-speech/EngineAdapter.h"
#include "platform/audio/AudioFileReader.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/stat.h>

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
    // With `stderrFile` the service's standard error goes there.
    std::unique_ptr<ServiceProcess>
    loadedService(std::map<std::string, std::string> env = {},
                  const std::optional<std::filesystem::path> &stderrFile = std::nullopt) {
        env["XDG_DATA_HOME"] = (folder / "data").string();
        auto service = std::make_unique<ServiceProcess>(env, stderrFile);
        EXPECT_EQ(service->readEvent().value()["event"], "hello");
        service->writeLine(
            json(
                {{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", detector.string()}})
                .dump());
        EXPECT_EQ(service->readEvent().value()["event"], "loaded");
        return service;
    }
    // Ten sentences of about 3 s, each ending in a pause.
    static std::vector<float> meetingSpeech() {
        std::vector<float> meeting;
        for (int sentence = 0; sentence < 10; ++sentence) {
            for (const int symbol : {1, 2, 3}) {
                tokencoded::appendSyllable(meeting, symbol, 4, 0.3f);
                tokencoded::appendSilence(meeting, 2);
            }
            tokencoded::appendSilence(meeting, 20);
        }
        return meeting;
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

    // Speech into the private server, then waits until the recorder has taken in nearly all of
    // its 10 ms slices (levels events), so the recording holds it however slowly the machine runs.
    static void speak(testsupport::PrivatePulse &pulse, ServiceProcess &service) {
        std::vector<float> speech;
        for (const int symbol : {1, 2, 3}) {
            tokencoded::appendSyllable(speech, symbol, 4, 0.3f);
            tokencoded::appendSilence(speech, 2);
        }
        tokencoded::appendSilence(speech, 20);
        pulse.writeFrames(speech);
        const size_t slicesWritten = speech.size() / 160 * 9 / 10;
        size_t slicesSeen = 0;
        while (slicesSeen < slicesWritten) {
            const json levels = service.readEvent().value();
            ASSERT_EQ(levels["event"], "levels") << levels.dump();
            slicesSeen += levels["peaks"].size();
        }
    }
    // The next event that is not "levels".
    static json nextEvent(ServiceProcess &service) {
        json event;
        do
            event = service.readEvent().value();
        while (event["event"] == "levels");
        return event;
    }
    // Frames a recording file holds, as the platform's reader decodes it.
    static size_t recordedFrames(const std::filesystem::path &path) {
        platform::audio::AudioFileReader reader(path);
        auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 65536);
        size_t frames = 0;
        while (const uint32_t got = reader.read(*buffer, buffer->frameCapacity()))
            frames += got;
        return frames;
    }

    // The status once no job holds the slot (a job frees it before its last event).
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
    const std::string expected = engine.transcribe(std::filesystem::path(speech), {}).text;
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

// The file of a replay cut short under it (a sync client replacing it, a disk that fills): reads fail
// for good, and the job ends with the read error instead of waiting for a "done" that never comes.
TEST_F(JobPipeTest, AReplayWhoseFileIsCutShortWhileItPlaysFailsAndFreesTheSlot) {
    const std::filesystem::path file = folder / "long.wav";
    testsupport::writeBytes(file,
                            testsupport::wavBytes16({testsupport::makeNoise(60 * 16000, 3, 0.1f)}, 16000));
    auto service = loadedService();
    service->writeLine(json({{"cmd", "transcribeFile"},
                             {"id", "r"},
                             {"mode", "dictation"},
                             {"speed", 10},
                             {"path", file.string()}})
                           .dump());
    std::optional<json> event = service->readEvent();
    ASSERT_TRUE(event && (*event)["event"] == "progress" && (*event)["phase"] == "playing")
        << (event ? event->dump() : "no event");
    std::filesystem::resize_file(file, 44 + 2 * 16000); // the header and one second of its 60

    std::vector<json> events = jobEvents(*service);
    const json &answer = events.back();
    EXPECT_EQ(answer["event"], "error") << answer.dump();
    EXPECT_EQ(answer["code"], "transcriptionFailed") << answer.dump();
    EXPECT_NE(answer.value("message", "").find(file.string()), std::string::npos) << answer.dump();
    idleStatus(*service);
    service->writeLine(R"({"cmd":"ping","id":"p"})");
    EXPECT_EQ(service->readEvent().value()["event"], "pong") << "one answer only";
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(JobPipeTest, WithoutASoundServerStartFails) {
    auto service = loadedService({{"PULSE_SERVER", "unix:" + (folder / "nobody").string()}});
    service->writeLine(R"({"cmd":"start","id":"s"})");
    const json refused = service->readEvent().value();
    EXPECT_EQ(refused["code"], "microphoneUnavailable") << refused.dump();
    EXPECT_EQ(refused["id"], "s");
    const json status = idleStatus(*service);
    EXPECT_EQ(status["recording"], false);
    EXPECT_EQ(status["fileJob"], false);
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(JobPipeTest, DiarizeAnswersWithTheTurnsOfTheModelFolder) {
    const auto diarizerModels = folder / "diarizer";
    testsupport::writeOfflineDiarizerFolder(diarizerModels);
    // A 0-8 s, B 8-16 s, A 16-24 s.
    const auto turns = (folder / "turns.wav").string();
    testsupport::writeBytes(
        turns,
        testsupport::wavBytes16({testsupport::makeSpeakerTurns({{1, 8.0}, {2, 8.0}, {1, 8.0}})}, 16000));
    auto service = loadedService();
    service->writeLine(
        json({{"cmd", "diarize"}, {"id", "d"}, {"path", turns}, {"modelDir", diarizerModels.string()}})
            .dump());
    const auto events = jobEvents(*service);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(),
              json({{"event", "progress"}, {"id", "d"}, {"phase", "diarizing"}, {"fraction", 0}}));
    const json &answer = events.back();
    ASSERT_EQ(answer["event"], "diarization") << answer.dump();
    EXPECT_EQ(answer["speakers"], 2);
    EXPECT_EQ(answer["audioSeconds"], 24.0);
    ASSERT_FALSE(answer["segments"].empty());
    EXPECT_EQ(answer["segments"][0]["speaker"], "S1");
    bool second = false;
    for (const json &segment : answer["segments"])
        second = second || (segment["speaker"] == "S2" && segment["start"].get<double>() < 12 &&
                            segment["end"].get<double>() > 12);
    EXPECT_TRUE(second) << answer.dump();
    idleStatus(*service);

    std::filesystem::remove(diarizerModels / "plda-parameters.json");
    service->writeLine(
        json({{"cmd", "diarize"}, {"id", "m"}, {"path", turns}, {"modelDir", diarizerModels.string()}})
            .dump());
    const json missing = service->readEvent().value();
    EXPECT_EQ(missing["code"], "modelMissing") << missing.dump();
    EXPECT_EQ(missing["message"],
              "diarizer models missing in " + diarizerModels.string() + ": plda-parameters.json");
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(JobPipeTest, ALiveMeetingCutsAGrowingWavIntoOrderedPieces) {
    const std::vector<float> meeting = meetingSpeech();
    const auto bytes = testsupport::wavBytes16({meeting}, 16000);
    const auto wav = folder / "meeting.wav";
    const std::size_t firstHalf = 44 + meeting.size(); // header and half the samples
    testsupport::writeBytes(wav, std::vector<uint8_t>(bytes.begin(), bytes.begin() + firstHalf));

    auto service = loadedService({{"HARKENER_ALL_AT_ONCE_UP_TO", "0"}});
    service->writeLine(
        json({{"cmd", "meetingLive.start"}, {"id", "m"}, {"path", wav.string()}, {"record", true}}).dump());
    EXPECT_EQ(service->readEvent().value(),
              json({{"event", "meetingLiveStarted"}, {"id", "m"}, {"path", wav.string()}}));
    std::ofstream(wav, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char *>(bytes.data() + firstHalf),
               static_cast<std::streamsize>(bytes.size() - firstHalf));

    // Pieces cut while the meeting runs arrive on their own.
    std::vector<json> pieces;
    while (pieces.size() < 2) {
        const json event = service->readEvent().value();
        ASSERT_EQ(event["event"], "meetingPiece") << event.dump();
        EXPECT_EQ(event["id"], "m");
        pieces.push_back(event);
    }
    service->writeLine(R"({"cmd":"meetingLive.stop","id":"s"})");
    json result;
    while (true) {
        const json event = service->readEvent().value();
        if (event["event"] != "meetingPiece") {
            result = event;
            break;
        }
        pieces.push_back(event);
    }
    ASSERT_EQ(result["event"], "meetingLiveResult") << result.dump();
    EXPECT_EQ(result["startedId"], "m");
    EXPECT_EQ(result["audioSeconds"], static_cast<double>(meeting.size()) / 16000);
    ASSERT_EQ(result["pieces"].size(), pieces.size()) << result.dump();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        json expected = pieces[i];
        expected.erase("event");
        expected.erase("id");
        EXPECT_EQ(result["pieces"][i], expected) << i;
        EXPECT_FALSE(pieces[i]["raw"].get<std::string>().empty()) << i;
        if (i > 0) {
            EXPECT_EQ(pieces[i]["start"], pieces[i - 1]["end"]) << i;
        }
    }
    EXPECT_GE(result["cuts"].size(), 2u) << result.dump();
    EXPECT_FALSE(result["ticks"].empty());
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(JobPipeTest, AReplayReportsItsCutsAndThatTheHeaderSkippingReaderAgrees) {
    const std::vector<float> meeting = meetingSpeech();
    const auto wav = (folder / "replay.wav").string();
    testsupport::writeBytes(wav, testsupport::wavBytes16({meeting}, 16000));
    auto service = loadedService({{"HARKENER_ALL_AT_ONCE_UP_TO", "0"}});
    const auto total = static_cast<int64_t>(meeting.size());
    service->writeLine(
        json(
            {{"cmd", "meetingLive.replay"}, {"id", "r"}, {"path", wav}, {"ticks", {total / 2, total, total}}})
            .dump());
    const json replay = service->readEvent().value();
    ASSERT_EQ(replay["event"], "liveReplay") << replay.dump();
    EXPECT_EQ(replay["id"], "r");
    EXPECT_EQ(replay["readerMatchesAVAudioFile"], true);
    EXPECT_FALSE(replay["cuts"].empty()) << replay.dump();
    EXPECT_FALSE(replay["raw"].get<std::string>().empty());
    EXPECT_EQ(replay["allAtOnceUpTo"], 0.0);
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
    // Stop only once the recorder has taken in nearly all the 10 ms slices written, so the
    // recording holds the whole utterance however slowly a loaded machine runs.
    const size_t slicesWritten = speech.size() / 160 * 9 / 10;
    size_t slicesSeen = 0;
    while (slicesSeen < slicesWritten) {
        const json levels = service->readEvent().value();
        if (levels["event"] != "levels")
            continue;
        EXPECT_FALSE(levels.contains("id"));
        for (const json &value : levels["peaks"]) {
            const double scaled = value.get<double>() * 10000;
            EXPECT_NEAR(scaled, std::round(scaled), 1e-6) << levels.dump();
        }
        slicesSeen += levels["peaks"].size();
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

// Recordings cut off by a crash, or still being written (sizes left at their maximum), are read by every
// command up to the last whole frame the file holds, with a log line saying so, and give what the whole
// recording gives; a header without a whole frame after it stays an error. The service answers a ping
// after every row.
TEST_F(JobPipeTest, CutOffAndStillGrowingWavsAreReadAlikeByEveryCommand) {
    const auto diarizerModels = folder / "diarizer";
    testsupport::writeOfflineDiarizerFolder(diarizerModels);
    const std::vector<float> hello = tokencoded::speak({1, 2, 3, 4, 5}, 0.3f, 8, 20);
    const std::vector<float> turns = testsupport::makeSpeakerTurns({{1, 8.0}, {2, 8.0}});
    testsupport::writeBytes(folder / "hello.wav", testsupport::wavBytes16({hello}, 16000));
    harkener::EngineAdapter engine(models, detector);
    engine.load();
    const std::string helloText = engine.transcribe(folder / "hello.wav", {}).text;
    ASSERT_FALSE(helloText.empty());

    // The recording as a crash leaves it (the sizes of ten times the audio, the file cut one byte into
    // the frame after it), as a recorder still writing leaves it, and before its first whole frame.
    enum class Variant { cutOff, stillWriting, noFrameYet };
    const auto variant = [](const std::vector<float> &audio, Variant kind) {
        auto bytes = testsupport::wavBytes16({audio}, 16000);
        const auto data = static_cast<uint32_t>(2 * audio.size());
        const uint32_t riff = kind == Variant::cutOff ? 36 + 10 * data : 0xFFFFFFFF;
        const uint32_t declared = kind == Variant::cutOff ? 10 * data : 0xFFFFFFFF;
        for (int i = 0; i < 4; ++i) {
            bytes[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
            bytes[40 + i] = static_cast<uint8_t>(declared >> (8 * i));
        }
        if (kind == Variant::cutOff)
            bytes.push_back(0x7F);
        if (kind == Variant::noFrameYet)
            bytes.resize(45);
        return bytes;
    };
    struct File {
        Variant kind;
        const char *name;
        const char *logged; // part of the log line, or of the error when no frame is there
    };
    const File files[] = {
        {Variant::cutOff, "cut-off.wav", "the header announces"},
        {Variant::stillWriting, "still-writing.wav", "data size unknown"},
        {Variant::noFrameYet, "no-frame-yet.wav", "holds no whole frame"},
    };

    struct Command {
        json line;
        const std::vector<float> *audio;
        std::string answer;
        std::function<void(const json &)> check;
    };
    const auto seconds = [](const std::vector<float> &audio) {
        return static_cast<double>(audio.size()) / 16000;
    };
    const auto helloResult = [&](const json &answer) {
        EXPECT_EQ(answer["raw"], helloText);
        EXPECT_NEAR(answer["audioSeconds"].get<double>(), seconds(hello), 1e-6);
    };
    const auto frames = static_cast<int64_t>(hello.size());
    const std::vector<Command> commands = {
        {{{"cmd", "transcribeFile"}}, &hello, "fileResult", helloResult},
        {{{"cmd", "transcribeFile"}, {"mode", "dictation"}, {"speed", 40}},
         &hello,
         "fileResult",
         helloResult},
        {{{"cmd", "transcribeMeeting"}}, &hello, "meetingResult", helloResult},
        {{{"cmd", "analyzeFile"}},
         &hello,
         "analysis",
         [&](const json &a) { EXPECT_EQ(a["samples"], frames); }},
        {{{"cmd", "meetingLive.replay"}, {"ticks", {frames / 2, frames, frames}}},
         &hello,
         "liveReplay",
         [&](const json &a) {
             EXPECT_EQ(a["raw"], helloText);
             EXPECT_EQ(a["readerMatchesAVAudioFile"], true);
         }},
        {{{"cmd", "diarize"}, {"modelDir", diarizerModels.string()}},
         &turns,
         "diarization",
         [&](const json &a) {
             EXPECT_EQ(a["speakers"], 2);
             EXPECT_EQ(a["audioSeconds"], seconds(turns));
         }},
    };

    const std::filesystem::path log = folder / "stderr.txt";
    auto service = loadedService({}, log);
    for (const File &file : files) {
        const std::filesystem::path path = folder / file.name;
        for (const Command &command : commands) {
            testsupport::writeBytes(path, variant(*command.audio, file.kind));
            json line = command.line;
            line["id"] = "j";
            line["path"] = path.string();
            SCOPED_TRACE(std::string(file.name) + " " + line.dump());
            service->writeLine(line.dump());
            const json answer = jobEvents(*service).back();
            if (file.kind != Variant::noFrameYet) {
                EXPECT_EQ(answer["event"], command.answer) << answer.dump();
                command.check(answer);
            } else {
                EXPECT_EQ(answer["event"], "error") << answer.dump();
                EXPECT_NE(answer.value("message", "").find(file.logged), std::string::npos) << answer.dump();
            }
            service->writeLine(R"({"cmd":"ping","id":"p"})");
            EXPECT_EQ(service->readEvent().value()["event"], "pong");
            idleStatus(*service);
        }
        if (file.kind != Variant::noFrameYet) {
            std::stringstream written;
            written << std::ifstream(log).rdbuf();
            EXPECT_NE(written.str().find("[harkener-speech] reading " + path.string() +
                                         " up to its last whole frame: "),
                      std::string::npos)
                << written.str();
            EXPECT_NE(written.str().find(file.logged), std::string::npos) << written.str();
        }
    }
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(JobPipeTest, AJobSentTheMomentTheLastResultArrivesIsNeverRefusedBusy) {
    std::vector<float> audio;
    for (const int symbol : {1, 2})
        tokencoded::appendSyllable(audio, symbol, 4, 0.3f);
    tokencoded::appendSilence(audio, 4);
    const std::string shortSpeech = (folder / "short.wav").string();
    testsupport::encodeAudioFile(shortSpeech, {audio}, 16000, testsupport::AudioEncoding::wav16);
    auto service = loadedService();
    const std::pair<const char *, const char *> jobs[] = {{"transcribeFile", "fileResult"},
                                                          {"transcribeMeeting", "meetingResult"}};
    for (int round = 0; round < 40; ++round) {
        const auto &[command, answer] = jobs[round % 2];
        const std::string id = "j" + std::to_string(round);
        service->writeLine(json({{"cmd", command}, {"id", id}, {"path", shortSpeech}}).dump());
        const json last = jobEvents(*service).back();
        ASSERT_EQ(last["event"], answer) << "round " << round << ": " << last.dump();
        ASSERT_EQ(last["id"], id);
    }
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

TEST_F(JobPipeTest, ARecordingPathThatCannotBeWrittenIsRefusedAtStart) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    const auto plainFile = folder / "plain";
    testsupport::writeBytes(plainFile, {1, 2, 3});
    std::filesystem::create_directories(folder / "a-folder");
    // Opening a named pipe to write waits for a reader: the start would hold the command loop.
    const auto pipe = folder / "pipe.m4a";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_symlink(pipe, folder / "pipe-link.m4a");
    auto service = loadedService({{"PULSE_SERVER", pulse.serverAddress()}});
    // Read-only places are left out: the tests run as root, whom permission bits do not stop.
    for (const auto &path : {(folder / "a-folder").string(), (plainFile / "rec.m4a").string(),
                             std::string("/proc/harkener-no-such/rec.m4a"), pipe.string(),
                             (folder / "pipe-link.m4a").string()}) {
        service->writeLine(json({{"cmd", "start"}, {"id", "s"}, {"recordingPath", path}}).dump());
        const json refused = nextEvent(*service);
        EXPECT_EQ(refused["event"], "error") << path << ": " << refused.dump();
        EXPECT_EQ(refused["code"], "fileMissing")
            << "the file's fault, not the microphone's: " << refused.dump();
        EXPECT_EQ(refused["id"], "s");
        EXPECT_NE(refused["message"].get<std::string>().find(path), std::string::npos) << refused.dump();
        service->writeLine(R"({"cmd":"status","id":"q"})");
        const json status = nextEvent(*service);
        EXPECT_EQ(status["recording"], false) << status.dump();
    }
    const std::string good = (folder / "good.m4a").string();
    service->writeLine(json({{"cmd", "start"}, {"id", "s"}, {"recordingPath", good}}).dump());
    EXPECT_EQ(nextEvent(*service), json({{"event", "started"}, {"id", "s"}, {"recordingPath", good}}));
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

// A WAV that is not 16 kHz mono would be read as 16 kHz mono samples (a 12.6 s 44.1 kHz stereo file
// became a 69.7 s meeting of the wrong words): every road that reads a file as it stands refuses it
// by its header, the growing meeting file and its replay as the dictation replay and the test
// microphone do.
TEST_F(JobPipeTest, EveryRoadThatReadsAWavAsItStandsRefusesOneThatIsNot16kHzMono) {
    const auto words = tokencoded::speak({1, 2, 3}, 0.5f, 8, 8);
    struct Row {
        const char *name;
        std::vector<std::vector<float>> channels;
        uint32_t rate;
        const char *holds;
    };
    const Row rows[] = {{"stereo-44k.wav", {words, words}, 44100, "2 channel(s) at 44100 Hz"},
                        {"mono-44k.wav", {words}, 44100, "1 channel(s) at 44100 Hz"},
                        {"stereo-16k.wav", {words, words}, 16000, "2 channel(s) at 16000 Hz"},
                        {"mono-8k.wav", {words}, 8000, "1 channel(s) at 8000 Hz"}};
    auto service = loadedService();
    for (const Row &row : rows) {
        const auto file = (folder / row.name).string();
        testsupport::writeBytes(file, testsupport::wavBytes16(row.channels, row.rate));
        service->writeLine(json({{"cmd", "meetingLive.start"}, {"id", "m"}, {"path", file}}).dump());
        EXPECT_EQ(service->readEvent().value(),
                  json({{"event", "error"},
                        {"id", "m"},
                        {"code", "badFormat"},
                        {"message", std::string("meetingLive.start needs a 16 kHz mono WAV file: it holds ") +
                                        row.holds}}))
            << row.name;
        service->writeLine(
            json({{"cmd", "meetingLive.replay"}, {"id", "r"}, {"path", file}, {"ticks", {8000}}}).dump());
        EXPECT_EQ(jobEvents(*service).back(),
                  json({{"event", "error"},
                        {"id", "r"},
                        {"code", "badFormat"},
                        {"message", "meetingLive.replay needs a 16 kHz mono file"}}))
            << row.name;
        idleStatus(*service);
        service->writeLine(
            json({{"cmd", "transcribeFile"}, {"id", "d"}, {"mode", "dictation"}, {"path", file}}).dump());
        EXPECT_EQ(jobEvents(*service).back()["code"], "badFormat") << row.name;
        idleStatus(*service);
        service->writeLine(json({{"cmd", "dictation.enable"},
                                 {"id", "e"},
                                 {"dataRoot", (folder / "root").string()},
                                 {"test", {{"micFile", file}}}})
                               .dump());
        EXPECT_EQ(service->readEvent().value()["code"], "badFormat") << row.name;
    }
    // A live meeting reads the samples as the file grows: a 16 kHz mono file of another kind is
    // refused too, where a whole-file road decodes it.
    for (const auto encoding : {testsupport::AudioEncoding::flac, testsupport::AudioEncoding::mp3}) {
        const auto file = folder / ("mono-16k" + testsupport::extensionFor(encoding));
        testsupport::encodeAudioFile(file, {words}, 16000, encoding);
        service->writeLine(json({{"cmd", "meetingLive.start"}, {"id", "m"}, {"path", file.string()}}).dump());
        EXPECT_EQ(
            service->readEvent().value(),
            json({{"event", "error"},
                  {"id", "m"},
                  {"code", "badFormat"},
                  {"message", "meetingLive.start needs a 16 kHz mono WAV file: it is no RIFF/WAVE file"}}))
            << file;
    }
    // A 16 kHz mono file, and one that holds no header yet (the front end has only made it), start.
    const auto empty = folder / "not-yet.wav";
    testsupport::writeBytes(empty, {});
    for (const std::string &file : {speech, empty.string()}) {
        service->writeLine(json({{"cmd", "meetingLive.start"}, {"id", "m"}, {"path", file}}).dump());
        EXPECT_EQ(service->readEvent().value(),
                  json({{"event", "meetingLiveStarted"}, {"id", "m"}, {"path", file}}));
        service->writeLine(R"({"cmd":"meetingLive.cancel","id":"c"})");
        EXPECT_EQ(service->readEvent().value()["what"], "meetingLive");
    }
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

// The recording is AAC in an MP4 audio file whatever the name's extension: a ".wav" name does not
// get a RIFF file holding AAC, and a name without a known extension does not fail the start.
TEST_F(JobPipeTest, ARecordingIsAnMP4FileWhateverItsName) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    auto service = loadedService({{"PULSE_SERVER", pulse.serverAddress()}});
    for (const char *name : {"rec.wav", "rec", "rec.mp3", "rec.flac", "rec.ogg", "rec.audio"}) {
        const auto recording = folder / name;
        service->writeLine(
            json({{"cmd", "start"}, {"id", "s"}, {"recordingPath", recording.string()}}).dump());
        const json started = nextEvent(*service);
        ASSERT_EQ(started["event"], "started") << name << ": " << started.dump();
        speak(pulse, *service);
        service->writeLine(R"({"cmd":"stop","id":"t"})");
        EXPECT_EQ(nextEvent(*service)["event"], "stopping");
        const json result = nextEvent(*service);
        ASSERT_EQ(result["event"], "result") << result.dump();
        std::ifstream in(recording, std::ios::binary);
        char head[8] = {};
        in.read(head, sizeof head);
        EXPECT_EQ(std::string(head + 4, 4), "ftyp") << name << " is not an MP4 file";
        EXPECT_GT(recordedFrames(recording), 16000u) << name;
    }
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

// The front end learns of the loss as it happens, once, with a log line; the stop still gives
// the text so far and the failure with it.
TEST_F(JobPipeTest, AnAudioServerThatDiesMidDictationIsReportedAtOnceAndWithTheResult) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    const auto stderrFile = folder / "stderr.log";
    auto service = loadedService({{"PULSE_SERVER", pulse.serverAddress()}}, stderrFile);
    service->writeLine(R"({"cmd":"start","id":"s"})");
    ASSERT_EQ(nextEvent(*service)["event"], "started");
    speak(pulse, *service);
    pulse.kill();
    // Nothing is sent until the loss is told: it must come on its own.
    const json lost = nextEvent(*service);
    ASSERT_EQ(lost["event"], "error") << lost.dump();
    EXPECT_FALSE(lost.contains("id")) << lost.dump();
    EXPECT_EQ(lost["code"], "microphoneUnavailable") << lost.dump();
    EXPECT_NE(lost["message"].get<std::string>().find("Cannot record from the audio server"),
              std::string::npos)
        << lost.dump();

    service->writeLine(R"({"cmd":"stop","id":"t"})");
    EXPECT_EQ(nextEvent(*service), json({{"event", "stopping"}, {"id", "t"}}));
    const json result = nextEvent(*service);
    ASSERT_EQ(result["event"], "result") << result.dump();
    EXPECT_FALSE(result["raw"].get<std::string>().empty()) << "what was said before the loss is kept";
    ASSERT_TRUE(result["failure"].is_string()) << result.dump();
    EXPECT_EQ(result["failure"], lost["message"]) << result.dump();
    service->writeLine(R"({"cmd":"status","id":"q"})");
    EXPECT_EQ(nextEvent(*service)["event"], "status") << "the loss is told once";
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
    std::ifstream log(stderrFile);
    const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("microphone failed: " + lost["message"].get<std::string>()), std::string::npos)
        << logged;
}

// A recording file removed while the dictation records would be written on unseen: the front end
// learns it at once, as the file's fault (fileMissing, naming it), the dictation goes on, and the
// stop gives the text with the same failure.
TEST_F(JobPipeTest, ARecordingFileRemovedWhileItRecordsIsToldAtOnceAsTheFilesFault) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    auto service = loadedService({{"PULSE_SERVER", pulse.serverAddress()}});
    const auto recording = folder / "removed.m4a";
    service->writeLine(json({{"cmd", "start"}, {"id", "s"}, {"recordingPath", recording.string()}}).dump());
    ASSERT_EQ(nextEvent(*service)["event"], "started");
    speak(pulse, *service);
    std::filesystem::remove(recording);
    // Speech goes on until the error comes: the file's writer finds its file gone within a second of
    // audio, on its own queue, and the recorder tells it with a later buffer.
    std::vector<float> more;
    for (const int symbol : {1, 2, 3}) {
        tokencoded::appendSyllable(more, symbol, 4, 0.3f);
        tokencoded::appendSilence(more, 6);
    }
    std::atomic<bool> toldYet{false};
    std::jthread talk([&] {
        for (int round = 0; round < 25 && !toldYet; ++round)
            pulse.writeFrames(more);
    });
    const json told = nextEvent(*service);
    toldYet = true;
    // All of it taken in while recording: a source nobody records from would not drain the pipe.
    talk.join();
    ASSERT_EQ(told["event"], "error") << told.dump();
    EXPECT_FALSE(told.contains("id")) << told.dump();
    EXPECT_EQ(told["code"], "fileMissing") << told.dump();
    EXPECT_NE(told["message"].get<std::string>().find(recording.string()), std::string::npos) << told.dump();

    service->writeLine(R"({"cmd":"stop","id":"t"})");
    EXPECT_EQ(nextEvent(*service), json({{"event", "stopping"}, {"id", "t"}}));
    const json result = nextEvent(*service);
    ASSERT_EQ(result["event"], "result") << result.dump();
    EXPECT_FALSE(result["raw"].get<std::string>().empty()) << "the dictation went on";
    EXPECT_EQ(result["failure"], told["message"]) << result.dump();
    service->writeLine(R"({"cmd":"status","id":"q"})");
    EXPECT_EQ(nextEvent(*service)["event"], "status") << "told once";
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

// "quit" or the end of input right behind "stop": the process ends while the dictation is being
// finished, and its recording must still be a whole file.
TEST_F(JobPipeTest, AQuitRightAfterStopLeavesTheRecordingWhole) {
    for (const bool quit : {true, false}) {
        testsupport::PrivatePulse pulse(16000, 1);
        if (!pulse.started())
            GTEST_SKIP() << pulse.failure();
        auto service = loadedService({{"PULSE_SERVER", pulse.serverAddress()}});
        const auto recording = folder / (quit ? "quit.m4a" : "end.m4a");
        service->writeLine(
            json({{"cmd", "start"}, {"id", "s"}, {"recordingPath", recording.string()}}).dump());
        ASSERT_EQ(nextEvent(*service)["event"], "started");
        speak(pulse, *service);
        service->write(quit ? "{\"cmd\":\"stop\",\"id\":\"t\"}\n{\"cmd\":\"quit\"}\n"
                            : "{\"cmd\":\"stop\",\"id\":\"t\"}\n");
        if (!quit)
            service->closeInput();
        while (service->readEvent()) {
        }
        EXPECT_EQ(service->wait(), 0);
        ASSERT_TRUE(std::filesystem::exists(recording)) << recording;
        // The speech lasted about 3 s; a stub or a file without its end holds nothing readable.
        EXPECT_GT(recordedFrames(recording), 16000u) << recording;
    }
}

// Each long-lived thing of the service through start, stop, start and a quit in the middle, on
// the real pieces: nothing stays stuck, nothing is refused busy, every result is whole, and the
// service ends with status 0 whatever still runs.
TEST_F(JobPipeTest, EveryLongLivedJobStartsAgainAfterItsStopAndAQuitInTheMiddleEndsCleanly) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    auto service = loadedService({{"PULSE_SERVER", pulse.serverAddress()}});
    // The model loaded again: the second load answers like the first.
    service->writeLine(
        json({{"cmd", "load"}, {"id", "L2"}, {"modelDir", models.string()}, {"vadFile", detector.string()}})
            .dump());
    EXPECT_EQ(nextEvent(*service)["event"], "loaded");

    for (const std::string round : {"1", "2"}) {
        const std::string recording = (folder / ("dictation" + round + ".m4a")).string();
        service->writeLine(
            json({{"cmd", "start"}, {"id", "s" + round}, {"recordingPath", recording}}).dump());
        ASSERT_EQ(nextEvent(*service)["event"], "started") << round;
        speak(pulse, *service);
        service->writeLine(json({{"cmd", "stop"}, {"id", "t" + round}}).dump());
        EXPECT_EQ(nextEvent(*service)["event"], "stopping");
        const json result = nextEvent(*service);
        ASSERT_EQ(result["event"], "result") << result.dump();
        EXPECT_FALSE(result["raw"].get<std::string>().empty()) << round;
        EXPECT_TRUE(result["failure"].is_null()) << result.dump();
        EXPECT_GT(recordedFrames(recording), 16000u) << recording;
    }

    const std::vector<float> meeting = meetingSpeech();
    const auto wav = folder / "meeting.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({meeting}, 16000));
    for (const std::string round : {"1", "2"}) {
        service->writeLine(
            json({{"cmd", "meetingLive.start"}, {"id", "m" + round}, {"path", wav.string()}}).dump());
        ASSERT_EQ(nextEvent(*service)["event"], "meetingLiveStarted") << round;
        if (round == "2")
            break; // left running for the quit
        service->writeLine(json({{"cmd", "meetingLive.stop"}, {"id", "e" + round}}).dump());
        json result;
        do
            result = nextEvent(*service);
        while (result["event"] == "meetingPiece");
        ASSERT_EQ(result["event"], "meetingLiveResult") << result.dump();
        EXPECT_EQ(result["audioSeconds"], static_cast<double>(meeting.size()) / 16000);
    }

    // A dictation now is refused while the meeting holds the job slot, and nothing is left
    // half-started by the refusal.
    service->writeLine(R"({"cmd":"start","id":"busy"})");
    EXPECT_EQ(nextEvent(*service)["code"], "busy");

    service->writeLine(R"({"cmd":"quit"})");
    while (service->readEvent()) {
    }
    EXPECT_EQ(service->wait(), 0);
}

// A quit while a dictation records or a load runs ends the service at once with status 0, and
// the recording is a whole file.
TEST_F(JobPipeTest, AQuitWhileADictationRecordsOrAModelLoadsEndsCleanly) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    auto service = loadedService({{"PULSE_SERVER", pulse.serverAddress()}});
    const auto recording = folder / "recording.m4a";
    service->writeLine(json({{"cmd", "start"}, {"id", "s"}, {"recordingPath", recording.string()}}).dump());
    ASSERT_EQ(nextEvent(*service)["event"], "started");
    speak(pulse, *service);
    service->writeLine(
        json({{"cmd", "load"}, {"id", "L2"}, {"modelDir", models.string()}, {"vadFile", detector.string()}})
            .dump());
    service->writeLine(R"({"cmd":"quit"})");
    while (service->readEvent()) {
    }
    EXPECT_EQ(service->wait(), 0);
    EXPECT_GT(recordedFrames(recording), 16000u);
}

TEST_F(JobPipeTest, AnalyzeFileAnswersFilesWithSamplesThatAreNotFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first non-zero sample feeds the gain; one infinite sample elsewhere once silenced the levelling.
    const std::pair<std::size_t, float> poisons[] = {{0, nan}, {0, inf}, {3, -inf}, {20000, inf}};
    const std::vector<float> clean = meetingSpeech();
    auto service = loadedService();
    for (const auto &[at, value] : poisons) {
        std::vector<float> samples = clean;
        std::fill(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), 0.0f);
        samples[at] = value;
        const std::filesystem::path path = folder / "poisoned.wav";
        testsupport::writeFloatWav(path, samples);
        SCOPED_TRACE(std::to_string(at) + " " + std::to_string(value));
        service->writeLine(json({{"cmd", "analyzeFile"}, {"id", "a"}, {"path", path.string()}}).dump());
        const json analysis = service->readEvent().value();
        service->writeLine(json({{"cmd", "transcribeFile"}, {"id", "t"}, {"path", path.string()}}).dump());
        const json transcription = jobEvents(*service).back();
        EXPECT_EQ(transcription["code"], "transcriptionFailed") << transcription.dump();
        EXPECT_EQ(analysis, json({{"event", "error"},
                                  {"id", "a"},
                                  {"code", "transcriptionFailed"},
                                  {"message", transcription["message"]}}));
        idleStatus(*service);
    }
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

// A "cancel" while a stopped meeting is being finished drops the whole meeting: the piece that the
// finishing transcribes is no more sent than its result.
TEST_F(JobPipeTest, ACancelWhileAMeetingFinishesLetsNoPieceOfItThrough) {
    std::vector<float> meeting;
    for (int copy = 0; copy < 3; ++copy) {
        const std::vector<float> part = meetingSpeech();
        meeting.insert(meeting.end(), part.begin(), part.end());
    }
    const auto wav = folder / "finishing.wav";
    testsupport::writeBytes(wav, testsupport::wavBytes16({meeting}, 16000));
    auto service = loadedService();
    service->writeLine(json({{"cmd", "meetingLive.start"}, {"id", "m"}, {"path", wav.string()}}).dump());
    ASSERT_EQ(service->readEvent().value()["event"], "meetingLiveStarted");
    // Within the all-at-once limit: the stop transcribes the whole file as one piece.
    service->writeLine(R"({"cmd":"meetingLive.stop","id":"s"})");
    service->writeLine(R"({"cmd":"cancel","id":"c"})");
    const json cancelled = service->readEvent().value();
    ASSERT_EQ(cancelled, json({{"event", "cancelled"}, {"id", "c"}, {"what", "file"}, {"jobId", "m"}}));
    while (true) {
        service->writeLine(R"({"cmd":"status","id":"idle"})");
        const json event = service->readEvent().value();
        ASSERT_EQ(event["event"], "status") << event.dump();
        if (event["fileJob"] == false)
            break;
    }
    service->closeInput();
    while (const auto event = service->readEvent())
        EXPECT_NE((*event)["event"], "meetingPiece") << event->dump();
    EXPECT_EQ(service->wait(), 0);
}

// A job that fails at once, with the next command right behind it: the failure frees the slot and is
// answered in one step, so a job admitted in between cannot make the service forget the answer.
// Every admitted job ends with exactly one answer.
TEST_F(JobPipeTest, EveryAdmittedJobThatFailsIsAnsweredThoughTheNextIsAdmittedAtOnce) {
    const std::string notAudio = (folder / "not-audio.wav").string();
    std::ofstream(notAudio) << "no audio in here";
    auto service = loadedService();
    // Commands keep coming while each job runs, so one is being handled whenever a job fails; each
    // admitted job is one more chance for the next to slip in between the failure and its answer.
    constexpr int wantedJobs = 1000;
    constexpr int mostCommands = 400000;
    std::atomic<bool> enough = false;
    std::atomic<int> written = 0, firstAnswers = 0;
    std::mutex mutex;
    std::condition_variable answered;
    std::thread writer([&] {
        while (!enough && written < mostCommands) {
            {
                // A short backlog: the commands are spread over the jobs' whole run.
                std::unique_lock lock(mutex);
                answered.wait(lock, [&] { return enough || written - firstAnswers < 400; });
            }
            std::string lines;
            for (int k = 0; k < 200; ++k, ++written)
                lines += json({{"cmd", written % 2 ? "transcribeMeeting" : "transcribeFile"},
                               {"id", std::to_string(written.load())},
                               {"path", notAudio}})
                             .dump() +
                         "\n";
            service->write(lines);
        }
        enough = true;
    });
    std::map<std::string, std::vector<json>> events; // by command id
    int started = 0;
    while (!enough || firstAnswers < written) {
        const json event = service->readEvent().value();
        auto &ofCommand = events[event.value("id", "")];
        if (ofCommand.empty()) {
            std::lock_guard lock(mutex);
            ++firstAnswers;
            started += event["event"] == "progress";
            enough = enough || started >= wantedJobs;
            answered.notify_one();
        }
        ofCommand.push_back(event);
    }
    writer.join();
    // Once no job holds the slot, every admitted job has had its answer.
    while (true) {
        service->writeLine(R"({"cmd":"status","id":"idle"})");
        const json event = service->readEvent().value();
        if (event["event"] == "status" && event["fileJob"] == false)
            break;
        if (event["event"] != "status")
            events[event.value("id", "")].push_back(event);
    }
    int admitted = 0, unanswered = 0;
    for (const auto &[id, ofCommand] : events) {
        if (ofCommand.front()["event"] == "error") {
            EXPECT_EQ(ofCommand.front()["code"], "busy") << ofCommand.front().dump();
            EXPECT_EQ(ofCommand.size(), 1u) << id;
            continue;
        }
        ++admitted;
        ASSERT_EQ(ofCommand.front()["event"], "progress") << ofCommand.front().dump();
        const json &last = ofCommand.back();
        if (last["event"] != "error") {
            ++unanswered;
            continue;
        }
        EXPECT_EQ(last["code"], "transcriptionFailed") << last.dump();
        EXPECT_EQ(ofCommand.size(), 2u) << id;
    }
    EXPECT_GT(admitted, 0);
    EXPECT_EQ(unanswered, 0) << "of " << admitted << " admitted jobs";
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

// A "cancel" sent the moment a meeting's transcription is done, while its final text is made (a
// meeting file, or a live meeting being finished after its stop): it is answered "cancelled" and no
// result follows, or it comes after the result and finds nothing.
TEST_F(JobPipeTest, ACancelAsAMeetingResultIsMadeEitherDropsItOrFindsNothing) {
    struct Row {
        bool live;
        const char *trigger; // the event after which only the final text is left
        const char *result;
    };
    const Row rows[] = {{false, "progress", "meetingResult"}, {true, "meetingPiece", "meetingLiveResult"}};
    auto service = loadedService();
    for (const Row &row : rows) {
        int cancelled = 0, finished = 0;
        for (int round = 0; round < 150; ++round) {
            const std::string id = "m" + std::to_string(round);
            SCOPED_TRACE(std::string(row.result) + " round " + std::to_string(round));
            if (row.live) {
                service->writeLine(json({{"cmd", "meetingLive.start"}, {"id", id}, {"path", speech}}).dump());
                ASSERT_EQ(service->readEvent().value()["event"], "meetingLiveStarted");
                service->writeLine(json({{"cmd", "meetingLive.stop"}, {"id", id}}).dump());
            } else {
                service->writeLine(json({{"cmd", "transcribeMeeting"}, {"id", id}, {"path", speech}}).dump());
            }
            std::vector<json> events;
            while (true) {
                events.push_back(service->readEvent().value());
                const json &event = events.back();
                // The last piece's progress, or the piece of the stop.
                if (event["event"] != "progress" || event.value("fraction", 0.0) == 1.0)
                    break;
            }
            ASSERT_EQ(events.back()["event"], row.trigger) << events.back().dump();
            service->writeLine(R"({"cmd":"cancel","id":"c"})");
            bool answered = false;
            while (!answered) {
                events.push_back(service->readEvent().value());
                answered = events.back()["id"] == "c";
            }
            while (true) {
                service->writeLine(R"({"cmd":"status","id":"idle"})");
                const json event = service->readEvent().value();
                if (event["event"] != "status")
                    events.push_back(event);
                else if (event["fileJob"] == false)
                    break;
            }
            service->writeLine(R"({"cmd":"ping","id":"p"})");
            for (json event = service->readEvent().value(); event["event"] != "pong";
                 event = service->readEvent().value())
                events.push_back(event);
            std::optional<std::size_t> cancelAt, resultAt;
            for (std::size_t k = 0; k < events.size(); ++k) {
                if (events[k]["event"] == "cancelled" && events[k]["what"] == "file")
                    cancelAt = k;
                if (events[k]["event"] == row.result)
                    resultAt = k;
            }
            ASSERT_NE(cancelAt.has_value(), resultAt.has_value()) << json(events).dump();
            cancelled += cancelAt.has_value();
            finished += resultAt.has_value();
        }
        RecordProperty(std::string(row.result) + " cancelled", cancelled);
        RecordProperty(std::string(row.result) + " finished", finished);
    }
    service->closeInput();
    EXPECT_EQ(service->wait(), 0);
}

// A replay holds the slot for one loop tick (700 ms) per count: a "cancel" ends it at once, frees
// the slot for the next job, and no report follows.
TEST_F(JobPipeTest, ACancelledReplayEndsFreesTheSlotAndSendsNoReport) {
    const std::vector<float> meeting = meetingSpeech();
    const auto wav = (folder / "replay.wav").string();
    testsupport::writeBytes(wav, testsupport::wavBytes16({meeting}, 16000));
    auto service = loadedService();
    json ticks = json::array();
    for (int k = 1; k <= 200; ++k) // more than two minutes of ticks
        ticks.push_back(static_cast<int64_t>(meeting.size()) * k / 200);
    service->writeLine(
        json({{"cmd", "meetingLive.replay"}, {"id", "r"}, {"path", wav}, {"ticks", ticks}}).dump());
    service->writeLine(R"({"cmd":"cancel","id":"c"})");
    EXPECT_EQ(service->readEvent().value(),
              json({{"event", "cancelled"}, {"id", "c"}, {"what", "file"}, {"jobId", "r"}}));
    // The limit only catches a replay that goes on: a cancelled one frees the slot within a poll.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the cancelled replay still holds the slot";
        service->writeLine(R"({"cmd":"status","id":"idle"})");
        const json event = service->readEvent().value();
        ASSERT_EQ(event["event"], "status") << event.dump();
        if (event["fileJob"] == false)
            break;
    }
    service->writeLine(json({{"cmd", "transcribeFile"}, {"id", "w"}, {"path", speech}}).dump());
    EXPECT_EQ(jobEvents(*service).back()["event"], "fileResult");
    service->closeInput();
    while (const auto event = service->readEvent())
        EXPECT_NE((*event)["event"], "liveReplay") << event->dump();
    EXPECT_EQ(service->wait(), 0);
}
