// How every job of the service ends, through the real binary: each command that starts a job, ended
// by "quit", the end of input, "cancel", a kill and a restart, or a second command beside it. After
// each: nothing is left in the temporary folder or the data folder, every answered write is kept,
// nothing of a job follows its "cancelled", and the first job's result is as if it had run alone.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

enum class End { quit, endOfInput, cancel, killAndRestart, second };

const char *endName(End end) {
    switch (end) {
    case End::quit:
        return "quit";
    case End::endOfInput:
        return "end of input";
    case End::cancel:
        return "cancel";
    case End::killAndRestart:
        return "kill and restart";
    case End::second:
        return "second";
    }
    return "?";
}

// A kind of job: the command that starts it, the event that shows it runs (with the job's id), the
// command that gets its result when it does not end by itself, and what a second one is answered.
struct JobKind {
    std::string name;
    bool needsSound = false;
    std::function<json(const std::string &id)> command;
    std::function<bool(const json &event)> running;
    // Sent after the start when the job only ends on request (a dictation, a live meeting); its
    // answer carries the result.
    std::optional<json> stop;
    // What "cancel" answers while it runs: the job's kind, or "nothing" for a capture, which
    // "cancel" leaves running.
    std::string cancelledWhat;
    std::string secondRefusal; // the message of the "busy" a second one gets
    // Where the result is compared with a run alone, the members that must match.
    std::vector<std::string> sameAsAlone;
};

struct Row {
    std::string job;
    End end;
    // For End::second, the command sent while the job runs, when not another of the same kind.
    std::optional<json> other;
};

class JobEndsPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        models = testsupport::writeEngineFolder(folder / "models");
        detector = testsupport::writeEngineDetector(folder.path());
        diarizerModels = folder / "diarizer";
        testsupport::writeOfflineDiarizerFolder(diarizerModels);
        std::vector<float> speech;
        for (int sentence = 0; sentence < 12; ++sentence) {
            for (const int symbol : {1, 2, 3}) {
                tokencoded::appendSyllable(speech, symbol, 4, 0.3f);
                tokencoded::appendSilence(speech, 2);
            }
            tokencoded::appendSilence(speech, 20);
        }
        spoken = folder / "speech.wav";
        testsupport::writeBytes(spoken, testsupport::wavBytes16({speech}, 16000));
        turns = folder / "turns.wav";
        testsupport::writeBytes(
            turns, testsupport::wavBytes16(
                       {testsupport::makeSpeakerTurns({{1, 20.0}, {2, 20.0}, {1, 20.0}, {2, 20.0}})}, 16000));
        fs::create_directories(temporary);
        fs::create_directories(dataRoot);
    }

    std::map<std::string, JobKind> kinds() const {
        std::map<std::string, JobKind> all;
        const auto progress = [](const json &e) { return e["event"] == "progress"; };
        all["transcribeFile"] = {"transcribeFile",
                                 false,
                                 [this](const std::string &id) {
                                     return json{{"cmd", "transcribeFile"},
                                                 {"id", id},
                                                 {"path", spoken.string()},
                                                 {"mode", "dictation"},
                                                 {"speed", 8}};
                                 },
                                 progress,
                                 std::nullopt,
                                 "file",
                                 "another job is running",
                                 {"raw", "text"}};
        all["transcribeMeeting"] = {
            "transcribeMeeting",
            false,
            [this](const std::string &id) {
                return json{{"cmd", "transcribeMeeting"}, {"id", id}, {"path", spoken.string()}};
            },
            progress,
            std::nullopt,
            "file",
            "another job is running",
            {"raw", "text", "pieces"}};
        // Running once a chunk is done: its sample file is made by then.
        all["diarize"] = {"diarize",
                          false,
                          [this](const std::string &id) {
                              return json{{"cmd", "diarize"},
                                          {"id", id},
                                          {"path", turns.string()},
                                          {"modelDir", diarizerModels.string()}};
                          },
                          [](const json &e) { return e["event"] == "progress" && e["fraction"] > 0; },
                          std::nullopt,
                          "file",
                          "another job is running",
                          {"segments", "speakers"}};
        all["meetingLive"] = {
            "meetingLive",
            false,
            [this](const std::string &id) {
                return json{{"cmd", "meetingLive.start"}, {"id", id}, {"path", spoken.string()}};
            },
            [](const json &e) { return e["event"] == "meetingLiveStarted"; },
            json{{"cmd", "meetingLive.stop"}, {"id", "stop"}},
            "meetingLive",
            "another job is running",
            {"raw", "text"}};
        all["dictation"] = {"dictation",
                            true,
                            [](const std::string &id) {
                                return json{{"cmd", "start"}, {"id", id}};
                            },
                            [](const json &e) { return e["event"] == "started"; },
                            json{{"cmd", "stop"}, {"id", "stop"}},
                            "dictation",
                            "another job is running",
                            {}};
        all["systemAudio"] = {"systemAudio",
                              true,
                              [](const std::string &id) {
                                  return json{{"cmd", "systemAudio.start"}, {"id", id}};
                              },
                              [](const json &e) { return e["event"] == "systemAudioStarted"; },
                              json{{"cmd", "systemAudio.stop"}, {"id", "stop"}},
                              "nothing",
                              "system audio already running",
                              {}};
        return all;
    }

    std::map<std::string, std::string> environment(const testsupport::PrivatePulse *pulse) const {
        std::map<std::string, std::string> env{{"XDG_DATA_HOME", (folder / "data").string()},
                                               {"TMPDIR", temporary.string()}};
        if (pulse)
            env["PULSE_SERVER"] = pulse->serverAddress();
        return env;
    }

    // The answer to `command`; events of other commands before it are kept in `seen`.
    static json ask(ServiceProcess &service, const json &command, std::vector<json> *seen = nullptr) {
        service.writeLine(command.dump());
        while (auto event = service.readEvent()) {
            if (event->value("id", "") == command["id"].get<std::string>() && (*event)["event"] != "progress")
                return *event;
            if (seen)
                seen->push_back(*event);
        }
        ADD_FAILURE() << "the service ended before answering " << command.dump();
        return {};
    }

    // A service with the model loaded, the data folder enabled and one rule added (an answered write).
    std::unique_ptr<ServiceProcess> ready(const testsupport::PrivatePulse *pulse) {
        auto service = std::make_unique<ServiceProcess>(environment(pulse));
        EXPECT_EQ(service->readEvent().value()["event"], "hello");
        EXPECT_EQ(ask(*service, {{"cmd", "load"},
                                 {"id", "L"},
                                 {"modelDir", models.string()},
                                 {"vadFile", detector.string()}})["event"],
                  "loaded");
        EXPECT_EQ(ask(*service, {{"cmd", "dictation.enable"},
                                 {"id", "E"},
                                 {"dataRoot", dataRoot.string()},
                                 {"hotkey", false},
                                 {"sounds", false}})["event"],
                  "dictationReady");
        EXPECT_EQ(ask(*service, {{"cmd", "corrections.add"}, {"id", "A"}, {"from", "gatto"}, {"to", "cane"}})
                      .value("event", ""),
                  "corrections");
        return service;
    }

    // Starts the job and returns its events up to the one that shows it runs.
    static std::vector<json> startJob(ServiceProcess &service, const JobKind &kind) {
        service.writeLine(kind.command("job").dump());
        std::vector<json> events;
        while (auto event = service.readEvent()) {
            if (event->value("id", "") != "job")
                continue;
            events.push_back(*event);
            if (kind.running(*event) || (*event)["event"] == "error")
                break;
        }
        return events;
    }

    // The events of the job (id "job" or the stop command's) until its result or error.
    static std::vector<json> resultOf(ServiceProcess &service, const JobKind &kind) {
        if (kind.stop)
            service.writeLine(kind.stop->dump());
        std::vector<json> events;
        while (auto event = service.readEvent()) {
            const std::string id = event->value("id", "");
            if (id != "job" && id != "stop")
                continue;
            events.push_back(*event);
            const std::string name = (*event)["event"];
            if (name != "progress" && name != "meetingPiece" && name != "stopping" && !kind.running(*event))
                break;
        }
        return events;
    }

    static void drain(ServiceProcess &service) {
        while (service.readEvent()) {
        }
    }

    // What a job, a store write or an import left behind: anything in the temporary folder, and
    // temporary names in the data folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> left;
        for (const auto &entry : fs::recursive_directory_iterator(temporary))
            left.push_back(entry.path().string());
        for (const auto &entry : fs::recursive_directory_iterator(dataRoot)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".tmp-") != std::string::npos || name == ".history-import")
                left.push_back(entry.path().string());
        }
        return left;
    }

    testsupport::AudioFixtureFolder folder;
    fs::path models, detector, diarizerModels, spoken, turns;
    fs::path temporary = folder / "tmp";
    fs::path dataRoot = folder / "root";
};

} // namespace

TEST_F(JobEndsPipeTest, EveryJobEndsCleanlyWhateverEndsIt) {
    const json toggle = {{"cmd", "dictation.toggle"}, {"id", "2"}};
    std::vector<Row> rows;
    for (const char *job :
         {"transcribeFile", "transcribeMeeting", "diarize", "meetingLive", "dictation", "systemAudio"})
        for (const End end : {End::quit, End::endOfInput, End::cancel, End::killAndRestart, End::second})
            rows.push_back({job, end, std::nullopt});
    // A hot-key dictation asked for beside a service job is refused to its command.
    for (const char *job : {"transcribeFile", "diarize", "meetingLive", "dictation"})
        rows.push_back({job, End::second, toggle});

    testsupport::PrivatePulse pulse(16000, 1);
    const auto all = kinds();
    // Each result as the job gives it alone.
    std::map<std::string, json> alone;
    for (const auto &[name, kind] : all) {
        if (kind.needsSound || kind.sameAsAlone.empty())
            continue;
        auto service = ready(nullptr);
        ASSERT_FALSE(startJob(*service, kind).empty()) << name;
        alone[name] = resultOf(*service, kind).back();
        ASSERT_NE(alone[name]["event"], "error") << alone[name].dump();
        service->writeLine(R"({"cmd":"quit"})");
        drain(*service);
        EXPECT_EQ(service->wait(), 0);
    }

    for (const Row &row : rows) {
        const JobKind &kind = all.at(row.job);
        const std::string label = row.job + " × " + endName(row.end) + (row.other ? " (toggle)" : "");
        SCOPED_TRACE(label);
        if (kind.needsSound && !pulse.started()) {
            ADD_FAILURE() << "no sound server for " << label << ": " << pulse.failure();
            continue;
        }
        auto service = ready(kind.needsSound ? &pulse : nullptr);
        const auto started = startJob(*service, kind);
        ASSERT_FALSE(started.empty());
        ASSERT_TRUE(kind.running(started.back())) << started.back().dump();
        bool killed = false;
        switch (row.end) {
        case End::quit:
            service->writeLine(R"({"cmd":"quit"})");
            drain(*service);
            EXPECT_EQ(service->wait(), 0);
            break;
        case End::endOfInput:
            service->closeInput();
            drain(*service);
            EXPECT_EQ(service->wait(), 0);
            break;
        case End::cancel: {
            std::vector<json> before;
            const json cancelled = ask(*service, {{"cmd", "cancel"}, {"id", "c"}}, &before);
            bool resultFirst = false;
            for (const json &e : before)
                resultFirst = resultFirst || (e.value("id", "") == "job" && e["event"] != "progress" &&
                                              e["event"] != "meetingPiece");
            EXPECT_EQ(cancelled["what"], resultFirst ? "nothing" : kind.cancelledWhat) << cancelled.dump();
            // Nothing of the job after its "cancelled": the status answers, and then the quit ends all.
            if (kind.name == "systemAudio")
                ask(*service, {{"cmd", "systemAudio.stop"}, {"id", "s"}});
            service->writeLine(R"({"cmd":"status","id":"st"})");
            service->writeLine(R"({"cmd":"quit"})");
            while (auto event = service->readEvent())
                EXPECT_NE(event->value("id", ""), "job") << event->dump();
            EXPECT_EQ(service->wait(), 0);
            break;
        }
        case End::killAndRestart: {
            ASSERT_EQ(::kill(service->pid(), SIGKILL), 0);
            EXPECT_EQ(service->wait(), -SIGKILL);
            killed = true;
            service = ready(kind.needsSound ? &pulse : nullptr);
            const json rules = ask(*service, {{"cmd", "corrections.list"}, {"id", "l"}});
            ASSERT_EQ(rules["rules"].size(), 1u) << rules.dump();
            EXPECT_EQ(rules["rules"][0]["from"], "gatto");
            service->writeLine(R"({"cmd":"quit"})");
            drain(*service);
            EXPECT_EQ(service->wait(), 0);
            break;
        }
        case End::second: {
            const json second = row.other ? *row.other : kind.command("2");
            std::vector<json> before;
            const json refused = ask(*service, second, &before);
            EXPECT_EQ(refused["event"], "error") << refused.dump();
            EXPECT_EQ(refused["code"], "busy") << refused.dump();
            EXPECT_EQ(refused["message"], kind.secondRefusal) << refused.dump();
            const auto rest = resultOf(*service, kind);
            ASSERT_FALSE(rest.empty());
            EXPECT_NE(rest.back()["event"], "error") << rest.back().dump();
            // The first job's progress runs on undisturbed: forward, and to its end.
            double last = 0;
            for (const std::vector<json> *events :
                 std::initializer_list<const std::vector<json> *>{&started, &before, &rest})
                for (const json &e : *events)
                    if (e["event"] == "progress" && e.contains("fraction")) {
                        EXPECT_GE(e["fraction"].get<double>(), last) << e.dump();
                        last = e["fraction"];
                    }
            if (alone.count(row.job)) {
                for (const std::string &member : kind.sameAsAlone)
                    EXPECT_EQ(rest.back().value(member, json()), alone.at(row.job).value(member, json()))
                        << member;
            }
            // No unsolicited "busy" or dictation followed the refusal.
            service->writeLine(R"({"cmd":"quit"})");
            while (auto event = service->readEvent())
                EXPECT_NE(event->value("event", ""), "error") << event->dump();
            EXPECT_EQ(service->wait(), 0);
            break;
        }
        }
        const auto left = leftovers();
        // A kill during a diarization leaves the library's sample file: only the process that made it
        // could remove it.
        if (killed && row.job == "diarize")
            for (const auto &path : left)
                EXPECT_NE(fs::path(path).parent_path(), dataRoot) << path;
        else
            EXPECT_TRUE(left.empty()) << json(left).dump();
        fs::remove_all(temporary);
        fs::create_directories(temporary);
    }
}

// A dictation being finished holds the service until its answer: a "cancel" before the answer drops
// it, one after it finds nothing, and a "start" never comes between the two.
TEST_F(JobEndsPipeTest, ACancelAsADictationFinishesDropsItsResultOrFindsNothing) {
    testsupport::PrivatePulse pulse(16000, 1);
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    auto service = ready(&pulse);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The last round's dictations have ended.
        while (true) {
            const json status = ask(*service, {{"cmd", "status"}, {"id", "st"}});
            if (!status["busy"].get<bool>() && !status["recording"].get<bool>())
                break;
        }
        service->writeLine(json{{"cmd", "start"}, {"id", "s"}}.dump());
        json event;
        do
            event = service->readEvent().value();
        while (event.value("id", "") != "s");
        ASSERT_EQ(event["event"], "started") << event.dump();
        std::vector<float> speech;
        for (const int symbol : {1, 2, 3}) {
            tokencoded::appendSyllable(speech, symbol, 4, 0.3f);
            tokencoded::appendSilence(speech, 2);
        }
        pulse.writeFrames(speech);
        // The cancel lands at another point of the finishing each round.
        std::string lines = R"({"cmd":"stop","id":"t"})"
                            "\n";
        for (int k = 0; k < round * 50; ++k)
            lines += R"({"cmd":"ping","id":"p"})"
                     "\n";
        lines += R"({"cmd":"cancel","id":"c"})"
                 "\n"
                 R"({"cmd":"start","id":"n"})"
                 "\n";
        service->write(lines);
        std::vector<std::string> order;
        std::string what;
        while (true) {
            event = service->readEvent().value();
            const std::string id = event.value("id", "");
            if (id == "t" || id == "c" || id == "n")
                order.push_back(id + ":" + event["event"].get<std::string>());
            if (id == "c")
                what = event["what"];
            if (id == "n")
                break;
        }
        if (what == "dictation") {
            EXPECT_EQ(order,
                      (std::vector<std::string>{"t:stopping", "c:cancelled", "n:" + order.back().substr(2)}))
                << json(order).dump();
        } else {
            EXPECT_EQ(what, "nothing");
            EXPECT_EQ(order, (std::vector<std::string>{"t:stopping", "t:result", "c:cancelled", "n:started"}))
                << json(order).dump();
        }
        // Nothing of the cancelled dictation later; the new one (if it started) is stopped.
        service->writeLine(R"({"cmd":"cancel","id":"c2"})");
        do {
            event = service->readEvent().value();
            EXPECT_NE(event.value("id", ""), "t") << event.dump();
        } while (event.value("id", "") != "c2");
    }
    service->writeLine(R"({"cmd":"quit"})");
    drain(*service);
    EXPECT_EQ(service->wait(), 0);
}

// An edit of the last pasted text still watched at the end is learned then, so the next start of the
// service has the rule.
TEST_F(JobEndsPipeTest, AFieldEditPendingAtTheEndIsKeptForTheNextStart) {
    const auto micFile = folder / "mic.wav";
    testsupport::writeBytes(
        micFile,
        testsupport::wavBytes16({tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8)}, 16000));
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "quit" : "end of input");
        const fs::path root = folder / (quit ? "quit-root" : "eof-root");
        auto service = std::make_unique<ServiceProcess>(environment(nullptr));
        ASSERT_EQ(service->readEvent().value()["event"], "hello");
        ASSERT_EQ(ask(*service, {{"cmd", "load"},
                                 {"id", "L"},
                                 {"modelDir", models.string()},
                                 {"vadFile", detector.string()}})["event"],
                  "loaded");
        const json enable = {{"cmd", "dictation.enable"},
                             {"id", "E"},
                             {"dataRoot", root.string()},
                             {"test", {{"micFile", micFile.string()}}}};
        ASSERT_EQ(ask(*service, enable)["event"], "dictationReady");
        service->writeLine(json{{"cmd", "dictation.toggle"}, {"id", "on"}}.dump());
        int levels = 0;
        std::string pasted;
        bool stopSent = false;
        while (auto event = service->readEvent()) {
            if ((*event)["event"] == "levels" && ++levels == 14 && !stopSent) {
                service->writeLine(json{{"cmd", "dictation.toggle"}, {"id", "off"}}.dump());
                stopSent = true;
            }
            if ((*event)["event"] == "pasted")
                pasted = (*event)["text"];
            if (!pasted.empty() && (*event)["event"] == "dictationState" && !(*event)["busy"].get<bool>())
                break;
        }
        ASSERT_NE(pasted.find(' '), std::string::npos) << pasted;
        ASSERT_EQ(ask(*service, {{"cmd", "dictation.testEdit"},
                                 {"id", "T"},
                                 {"text", "Zappa" + pasted.substr(pasted.find(' '))}})["event"],
                  "ok");
        if (quit)
            service->writeLine(R"({"cmd":"quit"})");
        else
            service->closeInput();
        drain(*service);
        EXPECT_EQ(service->wait(), 0);

        service = std::make_unique<ServiceProcess>(environment(nullptr));
        ASSERT_EQ(service->readEvent().value()["event"], "hello");
        json again = enable;
        again.erase("test");
        again["hotkey"] = false;
        ASSERT_EQ(ask(*service, again)["event"], "dictationReady");
        const json rules = ask(*service, {{"cmd", "corrections.list"}, {"id", "C"}});
        bool learned = false;
        for (const json &rule : rules["rules"])
            learned = learned || rule.value("to", "") == "Zappa";
        EXPECT_TRUE(learned) << rules.dump();
        service->closeInput();
        drain(*service);
        EXPECT_EQ(service->wait(), 0);
    }
}

// One service per data folder: a second one is refused with a message that names the folder and
// changes nothing there, so no rule of the first is lost; once the first has ended (a kill too) the
// next one takes the folder and removes what cut-off writes left, and only that.
TEST_F(JobEndsPipeTest, ADataFolderIsHeldByOneServiceAndTheNextSweepsOnlyLeftovers) {
    const auto enable = [&](ServiceProcess &service) {
        return ask(service, {{"cmd", "dictation.enable"},
                             {"id", "E"},
                             {"dataRoot", dataRoot.string()},
                             {"hotkey", false},
                             {"sounds", false}});
    };
    const auto start = [&] {
        auto service = std::make_unique<ServiceProcess>(environment(nullptr));
        EXPECT_EQ(service->readEvent().value()["event"], "hello");
        return service;
    };
    auto first = start();
    ASSERT_EQ(enable(*first)["event"], "dictationReady");
    ASSERT_EQ(
        ask(*first, {{"cmd", "corrections.add"}, {"id", "A"}, {"from", "gatto"}, {"to", "cane"}})["event"],
        "corrections");
    fs::create_directories(dataRoot / "history" / "20250301-100000");
    const std::vector<fs::path> stale = {dataRoot / ".corrections.json.tmp-0123456789abcdef",
                                         dataRoot / ".corrections-meta.json.tmp-fedcba9876543210",
                                         dataRoot / ".user-terms.tsv.tmp-00000000000000aa",
                                         dataRoot / "history" / "20250301-100000" /
                                             ".entry.json.tmp-0000000000000001"};
    const std::vector<fs::path> kept = {dataRoot / ".corrections.json.tmp-mine",
                                        dataRoot / ".notes.txt.tmp-0123456789abcdef",
                                        dataRoot / "corrections.json.tmp-0123456789abcdef"};
    for (const auto *paths : {&stale, &kept})
        for (const fs::path &path : *paths)
            std::ofstream(path) << "x";

    auto second = start();
    const json refused = enable(*second);
    EXPECT_EQ(refused["code"], "dataRoot") << refused.dump();
    EXPECT_EQ(refused["message"], "the data folder " + dataRoot.string() +
                                      " is in use by another harkener-speech; quit that one first");
    for (const auto *paths : {&stale, &kept})
        for (const fs::path &path : *paths)
            EXPECT_TRUE(fs::exists(path)) << path << " removed while the first service holds the folder";
    EXPECT_EQ(ask(*second, {{"cmd", "corrections.list"}, {"id", "l"}})["code"], "notEnabled");
    ASSERT_EQ(
        ask(*first, {{"cmd", "corrections.add"}, {"id", "B"}, {"from", "topo"}, {"to", "ratto"}})["event"],
        "corrections");

    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    EXPECT_EQ(first->wait(), -SIGKILL);
    const json taken = enable(*second);
    ASSERT_EQ(taken["event"], "dictationReady") << taken.dump();
    EXPECT_EQ(taken["corrections"], 2);
    for (const fs::path &path : stale)
        EXPECT_FALSE(fs::exists(path)) << path;
    for (const fs::path &path : kept)
        EXPECT_TRUE(fs::exists(path)) << path;
    second->closeInput();
    drain(*second);
    EXPECT_EQ(second->wait(), 0);
}
