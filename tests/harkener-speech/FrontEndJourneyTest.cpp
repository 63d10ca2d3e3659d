// A front end's day with the real binary, driven from README.md and docs/protocol.md alone: it sets
// up, dictates and transcribes several times, changes terms and corrections, interrupts a job and
// goes on, then starts the service again and finds what it left.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

class FrontEndJourneyTest : public ::testing::Test {
protected:
    void SetUp() override {
        models = testsupport::writeEngineFolder(folder / "models");
        detector = testsupport::writeEngineDetector(folder.path());
        speech = folder / "speech.wav";
        testsupport::writeBytes(
            speech,
            testsupport::wavBytes16({tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8)}, 16000));
        // A minute of speech: a replay at half speed still runs when the cancel comes.
        std::vector<float> minute;
        while (minute.size() < 60 * 16000) {
            const auto words = tokencoded::speak({1, 2, 3}, 0.5f, 8, 20);
            minute.insert(minute.end(), words.begin(), words.end());
        }
        longSpeech = folder / "long.wav";
        testsupport::writeBytes(longSpeech, testsupport::wavBytes16({minute}, 16000));
        silence = folder / "silence.wav";
        testsupport::writeBytes(silence,
                                testsupport::wavBytes16({std::vector<float>(3 * 16000, 0.0f)}, 16000));
        root = folder / "root";
    }

    std::unique_ptr<ServiceProcess> startService() {
        auto service = std::make_unique<ServiceProcess>(
            std::map<std::string, std::string>{{"XDG_DATA_HOME", (folder / "data").string()}, {"TZ", "UTC"}});
        const json hello = service->readEvent().value();
        EXPECT_EQ(hello["event"], "hello") << "the first line";
        EXPECT_EQ(hello["protocol"], 2);
        return service;
    }
    static void endService(ServiceProcess &service) {
        service.writeLine(R"({"cmd":"quit"})");
        while (service.readEvent()) {
        }
        EXPECT_EQ(service.wait(), 0);
    }
    // Events up to and including the first that `last` accepts.
    static std::vector<json> readUntil(ServiceProcess &service,
                                       const std::function<bool(const json &)> &last) {
        std::vector<json> events;
        while (auto event = service.readEvent()) {
            events.push_back(*event);
            if (last(*event))
                return events;
        }
        ADD_FAILURE() << "the service ended first";
        return events;
    }
    // The answer to a command: the first event with its id that is not a job's progress.
    static json ask(ServiceProcess &service, const json &command) {
        const std::string id = command["id"];
        service.writeLine(command.dump());
        return readUntil(service,
                         [&](const json &e) {
                             return e.value("id", "") == id && e["event"] != "progress" &&
                                    e["event"] != "stopping";
                         })
            .back();
    }
    static std::vector<json> named(const std::vector<json> &events, const std::string &name) {
        std::vector<json> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [&](const json &e) { return e["event"] == name; });
        return found;
    }
    // A test-mode dictation: start, some levels (past the toggle guard), stop; its events up to idle.
    static std::vector<json> dictate(ServiceProcess &service, const std::string &name) {
        service.writeLine(json{{"cmd", "dictation.toggle"}, {"id", name + "-start"}}.dump());
        int levels = 0;
        auto events =
            readUntil(service, [&](const json &e) { return e["event"] == "levels" && ++levels == 14; });
        service.writeLine(json{{"cmd", "dictation.toggle"}, {"id", name + "-stop"}}.dump());
        bool pasted = false;
        const auto more = readUntil(service, [&](const json &e) {
            pasted = pasted || e["event"] == "pasted";
            return pasted && e["event"] == "dictationState" && !e["busy"].get<bool>();
        });
        events.insert(events.end(), more.begin(), more.end());
        return events;
    }
    // Asks "status" until no job holds the slot (a cancelled job frees it once it has really ended).
    static json idleStatus(ServiceProcess &service) {
        for (;;) {
            const json status = ask(service, {{"cmd", "status"}, {"id", "idle"}});
            if (status["fileJob"] == false)
                return status;
        }
    }
    json loadCommand() const {
        return {{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", detector.string()}};
    }
    json enableCommand() const {
        return {{"cmd", "dictation.enable"},
                {"id", "E"},
                {"dataRoot", root.string()},
                {"test", {{"micFile", speech.string()}}}};
    }
    static const json *rule(const json &rules, const std::string &from) {
        for (const json &r : rules)
            if (r["from"] == from)
                return &r;
        return nullptr;
    }

    testsupport::AudioFixtureFolder folder;
    std::filesystem::path models, detector, speech, longSpeech, silence, root;
};

// The text with "benvenuto" corrected to "benarrivato", keeping its capital.
std::string corrected(std::string text) {
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"Benvenuto", "Benarrivato"}, {"benvenuto", "benarrivato"}})
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST_F(FrontEndJourneyTest, SetUpDictateTranscribeChangeInterruptResumeAndRestart) {
    const std::string sentence = "benvenuto a tutti. e benvenuto ancora";
    std::string plainFinal, fileRaw, correctedEntry;
    size_t historyItems = 0;
    {
        auto service = startService();
        // Set up: nothing loaded yet, then the model.
        const json before = ask(*service, {{"cmd", "status"}, {"id", "S0"}});
        EXPECT_EQ(before["loaded"], false);
        EXPECT_EQ(before["loadError"], nullptr);
        EXPECT_EQ(
            ask(*service, {{"cmd", "transcribeFile"}, {"id", "early"}, {"path", speech.string()}})["code"],
            "notReady");
        const json loaded = ask(*service, loadCommand());
        ASSERT_EQ(loaded["event"], "loaded") << loaded.dump();
        EXPECT_EQ(loaded["voiceDetector"], true);
        EXPECT_EQ(ask(*service, {{"cmd", "status"}, {"id", "S1"}})["loaded"], true);
        const json ready = ask(*service, enableCommand());
        ASSERT_EQ(ready["event"], "dictationReady") << ready.dump();
        EXPECT_EQ(ready["test"], true);
        EXPECT_EQ(ready["hotkey"], false);
        plainFinal = ask(*service, {{"cmd", "finalize"}, {"id", "F0"}, {"raw", sentence}})["text"];
        ASSERT_NE(plainFinal.find("Benvenuto"), std::string::npos) << plainFinal;

        // Dictate twice in test mode: each is pasted and kept in the history.
        std::vector<std::string> pasted;
        for (const char *name : {"one", "two"}) {
            const auto events = dictate(*service, name);
            const auto paste = named(events, "pasted");
            ASSERT_EQ(paste.size(), 1u) << name;
            EXPECT_EQ(paste[0]["outcome"], "event");
            EXPECT_EQ(named(events, "historyAdded").size(), 1u) << name;
            pasted.push_back(paste[0]["text"]);
        }
        EXPECT_EQ(pasted[0], pasted[1]) << "the same file dictated twice";
        const std::string text = pasted[0];
        ASSERT_NE(text.find(' '), std::string::npos) << text;

        // Transcribe files, whole and replayed as a dictation: the two roads agree. A silent file
        // gives an empty result, not an error.
        const json whole = ask(*service, {{"cmd", "transcribeFile"}, {"id", "W"}, {"path", speech.string()}});
        ASSERT_EQ(whole["event"], "fileResult") << whole.dump();
        fileRaw = whole["raw"];
        EXPECT_FALSE(fileRaw.empty());
        const json replayed =
            ask(*service,
                {{"cmd", "transcribeFile"}, {"id", "D"}, {"mode", "dictation"}, {"path", speech.string()}});
        ASSERT_EQ(replayed["event"], "fileResult") << replayed.dump();
        EXPECT_EQ(replayed["raw"], fileRaw);
        EXPECT_EQ(whole["text"], text) << "a file and a dictation of it give the same final text";
        const json quiet =
            ask(*service, {{"cmd", "transcribeFile"}, {"id", "Q"}, {"path", silence.string()}});
        ASSERT_EQ(quiet["event"], "fileResult") << quiet.dump();
        EXPECT_EQ(quiet["raw"], "");

        // Change settings: a term, and a rule taught at a sentence start and mid-sentence.
        const json added = ask(*service, {{"cmd", "terms.add"},
                                          {"id", "T1"},
                                          {"term", "Zorblatt"},
                                          {"spoken", "zor blatt"},
                                          {"area", "legale"}});
        ASSERT_EQ(added["event"], "terms") << added.dump();
        EXPECT_EQ(added["user"][0]["area"], "legale");
        const json learned = ask(*service, {{"cmd", "corrections.learn"},
                                            {"id", "C1"},
                                            {"source", "mano"},
                                            {"pairs",
                                             {{{"before", "Benvenuto tutti. Dico benvenuto ancora."},
                                               {"after", "Benarrivato tutti. Dico benarrivato ancora."}}}}});
        ASSERT_EQ(learned["event"], "corrections") << learned.dump();
        EXPECT_EQ(learned["learned"].size(), 2u) << learned.dump();
        EXPECT_EQ(ask(*service, {{"cmd", "finalize"}, {"id", "F1"}, {"raw", sentence}})["text"],
                  corrected(plainFinal))
            << "the capital of a sentence start stays";

        // Interrupt: a long replay is cancelled, the slot frees, and a job runs again.
        service->writeLine(json{{"cmd", "transcribeFile"},
                                {"id", "long"},
                                {"mode", "dictation"},
                                {"speed", 0.5},
                                {"path", longSpeech.string()}}
                               .dump());
        const auto playing = readUntil(*service, [](const json &e) { return e.value("id", "") == "long"; });
        ASSERT_EQ(playing.back()["phase"], "playing") << playing.back().dump();
        EXPECT_EQ(ask(*service, {{"cmd", "transcribeFile"}, {"id", "B"}, {"path", speech.string()}})["code"],
                  "busy");
        const json cancelled = ask(*service, {{"cmd", "cancel"}, {"id", "X"}});
        EXPECT_EQ(cancelled,
                  (json{{"event", "cancelled"}, {"id", "X"}, {"what", "file"}, {"jobId", "long"}}));
        idleStatus(*service);
        const json again =
            ask(*service, {{"cmd", "transcribeFile"}, {"id", "W2"}, {"path", speech.string()}});
        ASSERT_EQ(again["event"], "fileResult") << again.dump();
        EXPECT_EQ(again["raw"], fileRaw) << "the cancelled job left nothing behind";

        // An edit of the last paste is learned as the next dictation starts; that dictation, dropped
        // midway, leaves no history entry.
        const std::string rest = text.substr(text.find(' '));
        EXPECT_EQ(
            ask(*service, {{"cmd", "dictation.testEdit"}, {"id", "TE"}, {"text", "Zappa" + rest}})["event"],
            "ok");
        service->writeLine(json{{"cmd", "dictation.toggle"}, {"id", "drop"}}.dump());
        const auto dropped = readUntil(*service, [](const json &e) { return e["event"] == "levels"; });
        ASSERT_EQ(named(dropped, "learned").size(), 1u);
        EXPECT_EQ(named(dropped, "learned")[0]["from"], "field");
        EXPECT_EQ(ask(*service, {{"cmd", "dictation.cancel"}, {"id", "drop2"}})["event"], "ok");
        const auto third = dictate(*service, "three");
        EXPECT_EQ(named(third, "historyAdded").size(), 1u);

        // Correct an entry of the history as history.list gives it (the id and the correction alone
        // are not an entry).
        const json history = ask(*service, {{"cmd", "history.list"}, {"id", "H"}});
        historyItems = history["items"].size();
        EXPECT_EQ(historyItems, 3u) << "three dictations; the dropped one is not kept";
        json item = history["items"].back();
        correctedEntry = item["id"];
        item["corrected"] = "Corretto" + rest;
        EXPECT_EQ(ask(*service, {{"cmd", "history.update"},
                                 {"id", "U0"},
                                 {"item", {{"id", item["id"]}, {"corrected", item["corrected"]}}}})["code"],
                  "badCommand");
        const json changed = ask(*service, {{"cmd", "history.update"}, {"id", "U"}, {"item", item}});
        ASSERT_EQ(changed["event"], "historyChanged") << changed.dump();
        EXPECT_EQ(changed["item"]["wrong"], true);

        // The correction taught a rule (over the one the field edit taught for the same word); a
        // rule switched off stays off.
        const json rules = ask(*service, {{"cmd", "corrections.list"}, {"id", "C2"}})["rules"];
        std::string fieldRule;
        for (const json &r : rules)
            if (r["to"] == "Corretto")
                fieldRule = r["from"];
        ASSERT_FALSE(fieldRule.empty()) << rules.dump();
        const json off = ask(
            *service, {{"cmd", "corrections.setEnabled"}, {"id", "O"}, {"from", fieldRule}, {"on", false}});
        ASSERT_EQ(off["event"], "corrections") << off.dump();
        endService(*service);
    }
    {
        // Restart: what the front end set up is still there.
        auto service = startService();
        ASSERT_EQ(ask(*service, loadCommand())["event"], "loaded");
        const json ready = ask(*service, enableCommand());
        ASSERT_EQ(ready["event"], "dictationReady") << ready.dump();
        EXPECT_EQ(ready["imported"], 0);
        EXPECT_GE(ready["corrections"].get<int>(), 1);

        const json history = ask(*service, {{"cmd", "history.list"}, {"id", "H"}});
        ASSERT_EQ(history["items"].size(), historyItems) << history.dump();
        const auto entry = std::find_if(history["items"].begin(), history["items"].end(),
                                        [&](const json &i) { return i["id"] == correctedEntry; });
        ASSERT_NE(entry, history["items"].end());
        EXPECT_EQ((*entry)["wrong"], true);
        EXPECT_NE((*entry)["corrected"].get<std::string>().find("Corretto"), std::string::npos);

        const json rules = ask(*service, {{"cmd", "corrections.list"}, {"id", "C"}})["rules"];
        ASSERT_NE(rule(rules, "Benvenuto"), nullptr) << rules.dump();
        EXPECT_EQ((*rule(rules, "Benvenuto"))["to"], "benarrivato");
        EXPECT_EQ((*rule(rules, "Benvenuto"))["origin"], "mano");
        bool fieldRuleOff = false;
        for (const json &r : rules)
            fieldRuleOff = fieldRuleOff || (r["to"] == "Corretto" && r["on"] == false);
        EXPECT_TRUE(fieldRuleOff) << rules.dump();
        EXPECT_EQ(ask(*service, {{"cmd", "finalize"}, {"id", "F"}, {"raw", sentence}})["text"],
                  corrected(plainFinal));

        const json terms = ask(*service, {{"cmd", "terms.list"}, {"id", "T"}});
        ASSERT_EQ(terms["user"].size(), 1u) << terms.dump();
        EXPECT_EQ(terms["user"][0]["term"], "Zorblatt");
        EXPECT_EQ(terms["user"][0]["spoken"], "zor blatt");
        EXPECT_EQ(terms["user"][0]["area"], "legale");
        // A reload naming no file keeps the files the stores had.
        const json reloaded = ask(*service, {{"cmd", "textStores.reload"}, {"id", "R"}});
        EXPECT_EQ(reloaded["corrections"], ready["corrections"]) << reloaded.dump();
        EXPECT_EQ(reloaded["userTerms"], 1);
        // A dictation whose history recording is removed while it records: the text is still pasted
        // and kept, and the front end learns that the data folder lost the recording.
        service->writeLine(json{{"cmd", "dictation.toggle"}, {"id", "lost-start"}}.dump());
        int ticks = 0;
        readUntil(*service, [&](const json &e) { return e["event"] == "levels" && ++ticks == 14; });
        std::vector<std::filesystem::path> recordings;
        for (const auto &entry : std::filesystem::directory_iterator(root / "history"))
            if (!std::filesystem::exists(entry.path() / "entry.json") &&
                std::filesystem::exists(entry.path() / "audio.m4a"))
                recordings.push_back(entry.path() / "audio.m4a");
        ASSERT_EQ(recordings.size(), 1u) << "the recording being made";
        std::filesystem::remove(recordings[0]);
        service->writeLine(json{{"cmd", "dictation.toggle"}, {"id", "lost-stop"}}.dump());
        bool pastedLost = false;
        const auto lost = readUntil(*service, [&](const json &e) {
            pastedLost = pastedLost || e["event"] == "pasted";
            return pastedLost && e["event"] == "dictationState" && !e["busy"].get<bool>();
        });
        const auto lostErrors = named(lost, "error");
        ASSERT_EQ(lostErrors.size(), 1u);
        EXPECT_EQ(lostErrors[0]["code"], "dataRoot") << lostErrors[0].dump();
        EXPECT_NE(lostErrors[0]["message"].get<std::string>().find(recordings[0].string()), std::string::npos)
            << lostErrors[0].dump();
        EXPECT_EQ(named(lost, "historyAdded").size(), 1u);

        // The same term added again without its spoken form and area replaces it whole.
        const json readded = ask(*service, {{"cmd", "terms.add"}, {"id", "T2"}, {"term", "zorblatt"}});
        ASSERT_EQ(readded["user"].size(), 1u);
        EXPECT_EQ(readded["user"][0]["term"], "zorblatt");
        EXPECT_EQ(readded["user"][0]["spoken"], "");
        EXPECT_EQ(readded["user"][0]["area"], "varie");
        endService(*service);
    }
}
