// Holds docs/protocol.md to the service: every command the dispatch table answers, every event and
// every error code the sources can send is documented, every documented command is dispatched, and
// every documented error code comes out of a run of the real binary.
#include "harkener-speech/Helper.h"

#include "HelperFakes.h"
#include "ServiceProcess.h"
#include "platform/sys/ManualClock.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path sourceRoot = HARKENER_SOURCE_ROOT;

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string serviceSources() {
    std::string all;
    for (const auto &entry : fs::recursive_directory_iterator(sourceRoot / "harkener-speech")) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
            all += readFile(entry.path()) + "\n";
    }
    return all;
}

std::set<std::string> captures(const std::string &text, const std::regex &pattern) {
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.insert((*it)[1].str());
    return found;
}

// The text of the doc from a "## " heading up to the next one.
std::string section(const std::string &doc, const std::string &heading) {
    const auto start = doc.find("\n## " + heading + "\n");
    if (start == std::string::npos)
        return {};
    const auto end = doc.find("\n## ", start + 1);
    return doc.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Commands the doc lists: the backticked names of the "### " headings under "## Commands".
std::set<std::string> documentedCommands(const std::string &doc) {
    std::set<std::string> names;
    std::istringstream lines(section(doc, "Commands"));
    const std::regex name("`([^`]+)`");
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("### "))
            names.merge(captures(line, name));
    return names;
}

bool mentions(const std::string &text, const std::string &name) {
    return text.find("`" + name + "`") != std::string::npos;
}

class ProtocolReferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mainThread = std::thread([this] { mainLoop.run(); });
        services.makeEngine = engines.factory();
        services.textStores = std::make_shared<fakes::FakeTextStores>();
        services.dictation = std::make_shared<fakes::FakeDictation>(mainLoop);
        services.systemAudio = std::make_shared<fakes::FakeSystemAudio>();
        services.microphone = std::make_shared<fakes::FakeMicrophone>();
        services.accessibility = std::make_shared<fakes::FakeAccessibility>(mainLoop);
        services.diarizer = std::make_shared<fakes::FakeDiarizer>();
        out = std::make_unique<harkener::Out>([](std::string_view) {});
        helper = std::make_unique<harkener::Helper>(services, *out, mainLoop, gate, clock);
        doc = readFile(sourceRoot / "docs" / "protocol.md");
        // Read once: the scans run on every test of the suite.
        static const std::string all = serviceSources();
        sources = all;
    }
    void TearDown() override {
        helper.reset();
        out.reset();
        mainLoop.stop();
        mainThread.join();
    }

    // The names the service answers: its dispatch table, and the system-audio family, which
    // compares the command's name itself.
    std::set<std::string> dispatched() const {
        std::set<std::string> names;
        for (auto &name : helper->commandNames())
            names.insert(name);
        names.merge(captures(sources, std::regex(R"re(cmd\s*==\s*"(systemAudio\.[A-Za-z]+)")re")));
        return names;
    }

    platform::sys::RunLoop mainLoop;
    std::thread mainThread;
    platform::sys::ManualClock clock;
    fakes::EngineMaker engines;
    harkener::Services services;
    harkener::JobGate gate;
    std::unique_ptr<harkener::Out> out;
    std::unique_ptr<harkener::Helper> helper;
    std::string doc;
    std::string sources;
};

TEST_F(ProtocolReferenceTest, EveryDispatchedCommandIsDocumentedAndEveryDocumentedOneIsDispatched) {
    ASSERT_FALSE(doc.empty()) << "docs/protocol.md is missing";
    const auto answered = dispatched();
    const auto listed = documentedCommands(doc);
    // The scans must still see what they are meant to see.
    for (const char *known : {"load", "quit", "transcribeFile", "history.list", "systemAudio.start"})
        ASSERT_TRUE(answered.contains(known)) << known;
    ASSERT_TRUE(listed.contains("load"));

    for (const auto &name : answered)
        EXPECT_TRUE(listed.contains(name))
            << "the service answers \"" << name << "\" but docs/protocol.md has no \"### `" << name << "`\"";
    for (const auto &name : listed)
        EXPECT_TRUE(answered.contains(name))
            << "docs/protocol.md documents \"" << name << "\" but the service does not dispatch it";
}

TEST_F(ProtocolReferenceTest, EveryEventTheServiceSendsIsDocumented) {
    // An event name is the first text of an emit, or the text after the generation of a job's end.
    auto events = captures(
        sources,
        std::regex(R"re(\b(?:emit|finishJob)\s*\(\s*(?:[A-Za-z_][\w.]*\s*,\s*)?"([A-Za-z][\w.]*)")re"));
    events.insert("error");
    for (const char *known :
         {"hello", "pong", "fileResult", "meetingLiveResult", "systemAudio", "dictationState"})
        ASSERT_TRUE(events.contains(known)) << known;
    for (const auto &event : events)
        EXPECT_TRUE(mentions(doc, event)) << "event \"" << event << "\" is not in docs/protocol.md";
}

TEST_F(ProtocolReferenceTest, EveryErrorCodeIsDocumentedInTheCodeTable) {
    auto codes = captures(readFile(sourceRoot / "harkener-speech" / "ErrorCodes.h"),
                          std::regex(R"re(=\s*"([A-Za-z]+)")re"));
    // Codes some handlers write as they stand rather than through the table.
    codes.merge(captures(sources, std::regex(R"re(\bemitError\s*\([^,;]*,\s*"([A-Za-z]+)")re")));
    ASSERT_TRUE(codes.contains("badCommand"));
    ASSERT_TRUE(codes.contains("systemAudioUnavailable"));
    const std::string table = section(doc, "Error codes");
    ASSERT_FALSE(table.empty()) << "docs/protocol.md has no \"## Error codes\"";
    for (const auto &code : codes)
        EXPECT_NE(table.find("| `" + code + "` |"), std::string::npos)
            << "error code \"" << code << "\" is not in the code table of docs/protocol.md";
}

// The codes of the doc's code table, each with its row.
std::map<std::string, std::string> documentedCodes(const std::string &doc) {
    std::map<std::string, std::string> rows;
    std::istringstream lines(section(doc, "Error codes"));
    const std::regex row(R"re(^\| `([A-Za-z]+)` \|)re");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, row))
            rows[m[1].str()] = line;
    return rows;
}

// One run of the real binary: every error event it sends is kept by code.
class ErrorRun {
public:
    ErrorRun(std::map<std::string, json> &seen, std::map<std::string, std::string> env)
        : seen_(seen), service_(env) {
        EXPECT_EQ(service_.readEvent().value()["event"], "hello");
    }
    // Sends a line and reads up to the first event that `last` accepts.
    json send(const std::string &line, const std::function<bool(const json &)> &last) {
        service_.writeLine(line);
        return until(last);
    }
    // Sends a command with an id and reads up to its answer (an event carrying that id that is not
    // a job's progress).
    json ask(const json &command) {
        const std::string id = command["id"];
        return send(command.dump(), [&](const json &e) {
            return e.value("id", "") == id && e["event"] != "progress" && e["event"] != "stopping";
        });
    }
    json until(const std::function<bool(const json &)> &last) {
        while (auto event = service_.readEvent()) {
            if ((*event)["event"] == "error")
                seen_.emplace((*event)["code"].get<std::string>(), *event);
            if (last(*event))
                return *event;
        }
        ADD_FAILURE() << "the service ended first";
        return json();
    }
    ~ErrorRun() {
        service_.closeInput();
        while (service_.readEvent()) {
        }
        EXPECT_EQ(service_.wait(), 0);
    }

private:
    std::map<std::string, json> &seen_;
    ServiceProcess service_;
};

bool isError(const json &e) {
    return e["event"] == "error";
}

// Every code the doc's table lists is sent by the binary in a run made for it, with a message; a
// code the table says is never sent here is not.
TEST(ProtocolErrorCodes, EveryDocumentedCodeComesFromARunOfTheBinary) {
    const std::string doc = readFile(sourceRoot / "docs" / "protocol.md");
    const auto documented = documentedCodes(doc);
    ASSERT_TRUE(documented.contains("badCommand") && documented.contains("dataRoot")) << "the table scan";

    testsupport::AudioFixtureFolder folder;
    const auto models = testsupport::writeEngineFolder(folder / "models");
    const auto detector = testsupport::writeEngineDetector(folder.path());
    const auto speech = folder / "speech.wav";
    testsupport::writeBytes(speech, testsupport::wavBytes16({tokencoded::speak({1, 2, 3, 4}, 0.5f)}, 16000));
    // A minute of speech, replayed at half speed: a job that holds the slot while others are tried.
    std::vector<float> minute;
    while (minute.size() < 60 * 16000) {
        const auto words = tokencoded::speak({1, 2, 3}, 0.5f, 8, 20);
        minute.insert(minute.end(), words.begin(), words.end());
    }
    const auto longSpeech = folder / "long.wav";
    testsupport::writeBytes(longSpeech, testsupport::wavBytes16({minute}, 16000));
    const auto stereo = folder / "stereo.wav";
    const auto someSpeech = tokencoded::speak({1, 2}, 0.5f);
    testsupport::writeBytes(stereo, testsupport::wavBytes16({someSpeech, someSpeech}, 44100));
    const auto notAudio = folder / "notes.wav";
    testsupport::writeBytes(notAudio, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    const auto plainFile = folder / "plain";
    testsupport::writeBytes(plainFile, {1});
    std::filesystem::create_directories(folder / "empty-models");
    // Diarizer models that are there by name but hold nothing.
    const auto diarizer = folder / "diarizer";
    for (const char *name :
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
        std::filesystem::create_directories(diarizer / name);
    testsupport::writeBytes(diarizer / "plda-parameters.json", {'{', '}'});
    const std::map<std::string, std::string> env = {
        {"XDG_DATA_HOME", (folder / "data").string()},
        {"PULSE_SERVER", "unix:" + (folder / "no-sound-server").string()}};
    const json load = {
        {"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", detector.string()}};

    std::map<std::string, json> seen;
    {
        ErrorRun run(seen, env);
        run.send("not json", isError);                                                // badCommand
        run.ask({{"cmd", "Hello"}, {"id", "u"}});                                     // unknownCommand
        run.ask({{"cmd", "startMeeting"}, {"id", "m"}});                              // notImplemented
        run.ask({{"cmd", "transcribeFile"}, {"id", "r"}, {"path", speech.string()}}); // notReady
        run.ask({{"cmd", "history.list"}, {"id", "h"}});                              // notEnabled
        run.ask({{"cmd", "dictation.enable"},
                 {"id", "d"},
                 {"dataRoot", (plainFile / "root").string()}}); // dataRoot
        run.ask({{"cmd", "load"},
                 {"id", "bad"},
                 {"modelDir", (folder / "empty-models").string()}}); // modelMissing
        // The second load is read while the first runs.
        run.send(load.dump() + "\n" + json{{"cmd", "load"}, {"id", "L2"}}.dump(),
                 [](const json &e) { return e.value("id", "") == "L2"; }); // loading
        run.until([](const json &e) { return e["event"] == "loaded"; });
        run.ask({{"cmd", "stop"}, {"id", "s"}}); // notRecording
        run.ask({{"cmd", "transcribeFile"},
                 {"id", "f"},
                 {"path", (folder / "missing.wav").string()}}); // fileMissing
        run.ask({{"cmd", "transcribeFile"},
                 {"id", "b"},
                 {"mode", "dictation"},
                 {"path", stereo.string()}});                                           // badFormat
        run.ask({{"cmd", "transcribeFile"}, {"id", "t"}, {"path", notAudio.string()}}); // transcriptionFailed
        run.ask({{"cmd", "diarize"},
                 {"id", "z"},
                 {"path", speech.string()},
                 {"modelDir", diarizer.string()}});            // diarizationFailed
        run.ask({{"cmd", "start"}, {"id", "mic"}});            // microphoneUnavailable
        run.ask({{"cmd", "systemAudio.start"}, {"id", "sa"}}); // systemAudioUnavailable
        run.ask({{"cmd", "dictation.enable"},
                 {"id", "e"},
                 {"dataRoot", (folder / "root").string()},
                 {"test", {{"micFile", speech.string()}}}});
        run.ask({{"cmd", "history.delete"}, {"id", "n"}, {"itemId", "no-such-entry"}}); // notFound
        run.send(json{{"cmd", "transcribeFile"},
                      {"id", "long"},
                      {"mode", "dictation"},
                      {"speed", 0.5},
                      {"path", longSpeech.string()}}
                     .dump(),
                 [](const json &e) { return e.value("id", "") == "long"; });
        run.ask({{"cmd", "transcribeFile"}, {"id", "busy"}, {"path", speech.string()}}); // busy
        run.ask({{"cmd", "cancel"}, {"id", "c"}});
        // A file name that is not UTF-8, skipped by an import, is named with U+FFFD for its stray
        // byte: the answer can be written.
        const auto old = folder / "old";
        std::filesystem::create_directories(old / "history" / "a");
        testsupport::writeBytes(old / "history" / "a" / "entry.json", {'{', '}'});
        ASSERT_EQ(::mkfifo((old / "history" / "p\xff").c_str(), 0600), 0);
        const auto root3 = folder / "root3";
        const json ready = run.ask({{"cmd", "dictation.enable"},
                                    {"id", "i"},
                                    {"dataRoot", root3.string()},
                                    {"importFrom", old.string()},
                                    {"hotkey", false}});
        EXPECT_EQ(ready["event"], "dictationReady") << ready.dump();
        EXPECT_EQ(ready["skipped"], json::array({"history/p\xEF\xBF\xBD"})) << ready.dump();
    }
    bool noDisplay = false;
    {
        // The display that the hot key watches goes away.
        test_support::PrivateDisplay display;
        noDisplay = !display.started();
        if (!noDisplay) {
            auto withDisplay = env;
            withDisplay["DISPLAY"] = display.name();
            ErrorRun run(seen, withDisplay);
            const json ready = run.ask(
                {{"cmd", "dictation.enable"}, {"id", "e"}, {"dataRoot", (folder / "root2").string()}});
            EXPECT_EQ(ready["hotkey"], true) << ready.dump();
            display.killServer();
            run.until(isError); // desktopUnavailable
        }
    }

    for (const auto &[code, row] : documented) {
        const bool neverSent = row.find("never sent here") != std::string::npos;
        if (neverSent) {
            EXPECT_FALSE(seen.contains(code))
                << code << " is documented as never sent: " << seen[code].dump();
            continue;
        }
        if (code == "desktopUnavailable" && noDisplay)
            continue; // no private X server here: the hot-key suite covers it with its fake desktop
        ASSERT_TRUE(seen.contains(code)) << "no run gave the documented code " << code;
        EXPECT_FALSE(seen[code].value("message", "").empty()) << seen[code].dump();
    }
    for (const auto &[code, event] : seen)
        EXPECT_TRUE(documented.contains(code)) << "the binary sent an undocumented code: " << event.dump();
}

} // namespace
