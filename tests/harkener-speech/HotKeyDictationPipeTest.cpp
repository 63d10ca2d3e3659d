// A whole test-mode hot-key dictation through the real binary's commands, then the history,
// correction and term commands on what it left.
#include "ServiceProcess.h"

#include "platform/audio/AudioFileReader.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

using nlohmann::json;

namespace {

class HotKeyDictationPipeTest : public ::testing::Test {
protected:
    // Events up to and including the first one that `last` accepts.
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
    static std::function<bool(const json &)> answerTo(const std::string &id) {
        return [id](const json &e) { return e.value("id", "") == id; };
    }
    static json ask(ServiceProcess &service, const json &command) {
        service.writeLine(command.dump());
        return readUntil(service, answerTo(command["id"])).back();
    }
    // Starts a dictation, lets it record past the toggle guard (the levels come every 50 ms) and
    // stops it; returns its events up to the idle state.
    static std::vector<json> dictate(ServiceProcess &service, const std::string &name) {
        service.writeLine(json{{"cmd", "dictation.toggle"}, {"id", name + "-start"}}.dump());
        auto events = readUntil(service, answerTo(name + "-start"));
        int levels = 0;
        auto more =
            readUntil(service, [&](const json &e) { return e["event"] == "levels" && ++levels == 14; });
        events.insert(events.end(), more.begin(), more.end());
        service.writeLine(json{{"cmd", "dictation.toggle"}, {"id", name + "-stop"}}.dump());
        bool pasted = false;
        more = readUntil(service, [&](const json &e) {
            pasted = pasted || e["event"] == "pasted";
            return pasted && e["event"] == "dictationState" && !e["busy"].get<bool>();
        });
        events.insert(events.end(), more.begin(), more.end());
        return events;
    }
    static std::vector<json> named(const std::vector<json> &events, const std::string &name) {
        std::vector<json> found;
        for (const auto &e : events)
            if (e["event"] == name)
                found.push_back(e);
        return found;
    }

    testsupport::AudioFixtureFolder folder_;
};

} // namespace

TEST_F(HotKeyDictationPipeTest, ADictationThenItsHistoryCorrectionsAndTerms) {
    const auto speech = folder_ / "speech.wav";
    testsupport::writeBytes(
        speech, testsupport::wavBytes16({tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8)}, 16000));
    const auto root = folder_ / "root";
    ServiceProcess service({{"XDG_DATA_HOME", (folder_ / "data").string()}, {"TZ", "UTC"}});
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    const json loaded =
        ask(service, {{"cmd", "load"},
                      {"id", "L"},
                      {"modelDir", testsupport::writeEngineFolder(folder_ / "models").string()},
                      {"vadFile", testsupport::writeEngineDetector(folder_.path()).string()}});
    ASSERT_EQ(loaded["event"], "loaded") << loaded.dump();
    const json ready = ask(service, {{"cmd", "dictation.enable"},
                                     {"id", "E"},
                                     {"dataRoot", root.string()},
                                     {"test", {{"micFile", speech.string()}}}});
    ASSERT_EQ(ready["event"], "dictationReady") << ready.dump();
    EXPECT_EQ(ready["hotkey"], false);

    const auto first = dictate(service, "one");
    for (const char *name : {"panel", "levels", "historyAdded"})
        EXPECT_FALSE(named(first, name).empty()) << name;
    const auto pasted = named(first, "pasted");
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(pasted[0]["outcome"], "event");
    const std::string text = pasted[0]["text"];
    ASSERT_NE(text.find(' '), std::string::npos) << text;
    EXPECT_EQ(named(first, "historyAdded")[0]["item"]["text"], text);

    const json history = ask(service, {{"cmd", "history.list"}, {"id", "H"}});
    ASSERT_EQ(history["items"].size(), 1u);
    EXPECT_EQ(history["items"][0]["text"], text);

    // The user's edit of the pasted text is learned when the next dictation starts.
    const std::string rest = text.substr(text.find(' '));
    EXPECT_EQ(ask(service, {{"cmd", "dictation.testEdit"}, {"id", "T"}, {"text", "Hallo" + rest}})["event"],
              "ok");
    const auto second = dictate(service, "two");
    const auto learned = named(second, "learned");
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0]["from"], "field");

    json item = history["items"][0];
    item["corrected"] = "Hullo" + rest;
    service.writeLine(json{{"cmd", "history.update"}, {"id", "U"}, {"item", item}}.dump());
    const auto updated = readUntil(service, answerTo("U"));
    ASSERT_EQ(updated.back()["event"], "historyChanged") << updated.back().dump();
    EXPECT_EQ(updated.back()["item"]["corrected"], "Hullo" + rest);
    EXPECT_EQ(named(updated, "learned").size(), updated.back()["learned"].get<int>() > 0 ? 1u : 0u);

    const json rules = ask(service, {{"cmd", "corrections.list"}, {"id", "C"}});
    ASSERT_FALSE(rules["rules"].empty()) << rules.dump();
    const std::string from = rules["rules"][0]["from"];
    for (bool on : {false, true}) {
        const json switched =
            ask(service, {{"cmd", "corrections.setEnabled"}, {"id", "S"}, {"from", from}, {"on", on}});
        ASSERT_EQ(switched["event"], "corrections") << switched.dump();
        const auto rule = std::find_if(switched["rules"].begin(), switched["rules"].end(),
                                       [&](const json &r) { return r["from"] == from; });
        ASSERT_NE(rule, switched["rules"].end());
        EXPECT_EQ((*rule)["on"], on);
    }

    EXPECT_EQ(ask(service, {{"cmd", "terms.add"}, {"id", "A"}, {"term", "Zorblatt"}})["user"][0]["term"],
              "Zorblatt");
    const json terms = ask(service, {{"cmd", "terms.list"}, {"id", "L2"}});
    EXPECT_EQ(terms["event"], "terms");
    EXPECT_EQ(terms["user"].size(), 1u);
    EXPECT_EQ(ask(service, {{"cmd", "copyLast"}, {"id", "P"}}),
              (json{{"event", "copied"}, {"id", "P"}, {"ok", true}}));

    service.closeInput();
    while (service.readEvent()) {
    }
    EXPECT_EQ(service.wait(), 0);
}

TEST_F(HotKeyDictationPipeTest, AnEditWatchedAcrossATextStoreReloadIsKeptInTheStoreInUse) {
    const auto speech = folder_ / "speech.wav";
    testsupport::writeBytes(
        speech, testsupport::wavBytes16({tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8)}, 16000));
    const auto root = folder_ / "root";
    ServiceProcess service({{"XDG_DATA_HOME", (folder_ / "data").string()}, {"TZ", "UTC"}});
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    ASSERT_EQ(ask(service, {{"cmd", "load"},
                            {"id", "L"},
                            {"modelDir", testsupport::writeEngineFolder(folder_ / "models").string()},
                            {"vadFile", testsupport::writeEngineDetector(folder_.path()).string()}})["event"],
              "loaded");
    ASSERT_EQ(ask(service, {{"cmd", "dictation.enable"},
                            {"id", "E"},
                            {"dataRoot", root.string()},
                            {"test", {{"micFile", speech.string()}}}})["event"],
              "dictationReady");

    // The watch of a paste sees the user's edit; the text stores are read again before focus moves.
    const std::string text = named(dictate(service, "one"), "pasted").at(0)["text"];
    ASSERT_NE(text.find(' '), std::string::npos) << text;
    ASSERT_EQ(ask(service, {{"cmd", "dictation.testEdit"},
                            {"id", "T"},
                            {"text", "Zappa" + text.substr(text.find(' '))}})["event"],
              "ok");
    service.writeLine(json{
        {"cmd", "textStores.reload"}, {"id", "R"}, {"correctionsPath", (root / "corrections.json").string()}}
                          .dump());
    auto events = readUntil(service, answerTo("R"));
    ASSERT_EQ(events.back()["event"], "textStoresReloaded") << events.back().dump();
    const auto second = dictate(service, "two");
    events.insert(events.end(), second.begin(), second.end());
    const auto learned = named(events, "learned");
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0]["from"], "field");

    // The rule it announced is one the service applies and keeps.
    const json rules = ask(service, {{"cmd", "corrections.list"}, {"id", "C"}});
    const auto isLearned = [](const json &rule) { return rule.value("to", "") == "Zappa"; };
    EXPECT_TRUE(std::any_of(rules["rules"].begin(), rules["rules"].end(), isLearned)) << rules.dump();
    service.closeInput();
    while (service.readEvent()) {
    }
    EXPECT_EQ(service.wait(), 0);
    const auto saved = testsupport::readBytes(root / "corrections.json");
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("Zappa"), std::string::npos);
}

// "quit" right after the chord that stops a dictation: the process ends while the dictation is
// being finished, and the recording it leaves in the history must still be a whole file.
TEST_F(HotKeyDictationPipeTest, AQuitWhileADictationFinishesLeavesItsRecordingWhole) {
    const auto speech = folder_ / "speech.wav";
    // Long enough that the replay (20 times real time) still runs when the stop comes.
    std::vector<float> samples = tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8);
    samples.resize(samples.size() + 30 * 16000, 0.0f);
    testsupport::writeBytes(speech, testsupport::wavBytes16({samples}, 16000));
    const auto root = folder_ / "root";
    ServiceProcess service({{"XDG_DATA_HOME", (folder_ / "data").string()}, {"TZ", "UTC"}});
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    ASSERT_EQ(ask(service, {{"cmd", "load"},
                            {"id", "L"},
                            {"modelDir", testsupport::writeEngineFolder(folder_ / "models").string()},
                            {"vadFile", testsupport::writeEngineDetector(folder_.path()).string()}})["event"],
              "loaded");
    ASSERT_EQ(ask(service, {{"cmd", "dictation.enable"},
                            {"id", "E"},
                            {"dataRoot", root.string()},
                            {"test", {{"micFile", speech.string()}}}})["event"],
              "dictationReady");
    service.writeLine(json{{"cmd", "dictation.toggle"}, {"id", "start"}}.dump());
    // Levels come every 50 ms; the replay is fed as the live loop looks at it, every 700 ms: by
    // the 20th level it holds some 14 s, and the stop is past the toggle guard.
    int levels = 0;
    readUntil(service, [&](const json &e) { return e["event"] == "levels" && ++levels == 20; });
    service.write("{\"cmd\":\"dictation.toggle\",\"id\":\"stop\"}\n{\"cmd\":\"quit\"}\n");
    while (service.readEvent()) {
    }
    EXPECT_EQ(service.wait(), 0);

    std::vector<std::filesystem::path> recordings;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root / "history"))
        if (entry.path().filename() == "audio.m4a")
            recordings.push_back(entry.path());
    ASSERT_EQ(recordings.size(), 1u);
    platform::audio::AudioFileReader reader(recordings[0]);
    auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 65536);
    size_t frames = 0;
    while (const uint32_t got = reader.read(*buffer, buffer->frameCapacity()))
        frames += got;
    EXPECT_GT(frames, 3u * 16000) << recordings[0];
}

// A dictation whose history entry cannot be written still pastes its text, but is not announced
// as added to the history: the front end hears which file and why.
TEST_F(HotKeyDictationPipeTest, ADictationTheHistoryCannotTakeIsPastedAndReportedNotAnnouncedAsAdded) {
    const auto speech = folder_ / "speech.wav";
    testsupport::writeBytes(
        speech, testsupport::wavBytes16({tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8)}, 16000));
    const auto root = folder_ / "root";
    ServiceProcess service({{"XDG_DATA_HOME", (folder_ / "data").string()}, {"TZ", "UTC"}},
                           folder_ / "stderr.log");
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    ASSERT_EQ(ask(service, {{"cmd", "load"},
                            {"id", "L"},
                            {"modelDir", testsupport::writeEngineFolder(folder_ / "models").string()},
                            {"vadFile", testsupport::writeEngineDetector(folder_.path()).string()}})["event"],
              "loaded");
    ASSERT_EQ(ask(service, {{"cmd", "dictation.enable"},
                            {"id", "E"},
                            {"dataRoot", root.string()},
                            {"test", {{"micFile", speech.string()}}}})["event"],
              "dictationReady");
    std::filesystem::remove_all(root / "history");
    std::ofstream(root / "history") << "plain";

    const auto events = dictate(service, "one");
    EXPECT_TRUE(named(events, "historyAdded").empty());
    ASSERT_EQ(named(events, "pasted").size(), 1u);
    bool told = false;
    for (const json &error : named(events, "error")) {
        const std::string message = error.value("message", "");
        if (error["code"] == "dataRoot" &&
            message.starts_with("cannot write " + (root / "history").string() + "/") &&
            message.ends_with("/entry.json: Not a directory"))
            told = true;
    }
    EXPECT_TRUE(told);
    service.closeInput();
    while (service.readEvent()) {
    }
    EXPECT_EQ(service.wait(), 0);
}
