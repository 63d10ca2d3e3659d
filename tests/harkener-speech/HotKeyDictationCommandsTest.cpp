// "dictation.enable" and the dictation, history, corrections and terms commands through the handler,
// over the real text stores and the real hot-key dictation in test mode.
#include "harkener-speech/Commands/HotKeyDictationCommands.h"

#include "harkener-speech/Dictation/HotKeyDictation.h"
#include "harkener-speech/EngineAdapter.h"
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/Helper.h"
#include "harkener-speech/LiveComponents.h"
#include "platform/sys/ManualClock.h"
#include "tests/harkener-speech/HelperFakes.h"
#include "tests/harkener-speech/TextStoreFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// A history entry as the store writes it.
json hotKeyCommandsEntry(const std::string &id, const std::string &text) {
    return {{"id", id},       {"date", "2025-03-01T14:00:00Z"},
            {"seconds", 2.0}, {"text", text},
            {"wrong", false}, {"corrected", ""}};
}

void hotKeyCommandsWrite(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

class HotKeyDictationCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        speech_ = folder_.path() / "speech.wav";
        testsupport::writeBytes(
            speech_,
            testsupport::wavBytes16({tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8)}, 16000));
        stores_ = std::make_shared<harkener::FileTextStores>(storeOptions_.options());
        service_ = std::make_shared<harkener::HotKeyDictation>(
            harkener::HotKeyDictation::Parts{loop_,
                                             *out_,
                                             stores_,
                                             microphone_,
                                             desk_.desktop(),
                                             harkener::liveLoopFactory(),
                                             harkener::recorderFactory(),
                                             harkener::fileSourceFactory(),
                                             {},
                                             [] {
                                                 return std::chrono::system_clock::time_point(
                                                     std::chrono::sys_days(std::chrono::year(2025) / 3 / 2));
                                             },
                                             &gate_});
        mainThread_ = std::thread([this] { loop_.run(); });
        services_.textStores = stores_;
        services_.dictation = service_;
        services_.systemAudio = std::make_shared<fakes::FakeSystemAudio>();
        services_.microphone = microphone_;
        services_.accessibility = std::make_shared<fakes::FakeAccessibility>(loop_);
        services_.diarizer = std::make_shared<fakes::FakeDiarizer>();
        helper_ = std::make_unique<harkener::Helper>(services_, *out_, loop_, gate_, clock_);
    }
    void TearDown() override {
        helper_.reset();
        loop_.stop();
        mainThread_.join();
        service_.reset();
        out_.reset();
    }

    // Runs one command and returns the events written up to its end.
    std::vector<json> run(const json &command) {
        const auto parsed = harkener::Command::parse(command.dump());
        EXPECT_TRUE(parsed) << command.dump();
        if (parsed)
            helper_->handle(*parsed);
        return take();
    }
    // The command's answer: its last event with its id (without an id, the last event).
    json answer(const json &command) {
        const auto events = run(command);
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (!command.contains("id") || e->value("id", json()) == command["id"])
                return *e;
        ADD_FAILURE() << "no answer to " << command.dump();
        return {};
    }
    std::vector<json> take() {
        out_->flush();
        std::lock_guard lock(bytesMutex_);
        std::vector<json> events;
        std::istringstream in(bytes_);
        for (std::string line; std::getline(in, line);)
            events.push_back(json::parse(line));
        bytes_.clear();
        return events;
    }
    fs::path root() const { return folder_.path() / "root"; }
    json enableCommand(bool test = true) {
        json c = {{"cmd", "dictation.enable"},
                  {"id", "e"},
                  {"dataRoot", root().string()},
                  {"termsDir", folder_.termsDir()},
                  {"hotkey", true}};
        if (test)
            c["test"] = {{"micFile", speech_.string()}};
        return c;
    }
    void modelReady() {
        loop_.sync([&] {
            service_->setEngine(engine());
            service_->setModelState("pronto");
        });
    }
    std::shared_ptr<harkener::Engine> engine() {
        auto engine = std::make_shared<harkener::EngineAdapter>(
            testsupport::writeEngineFolder(folder_.path() / "models"),
            testsupport::writeEngineDetector(folder_.path()));
        engine->load();
        return engine;
    }
    bool idle() {
        return loop_.sync([&] { return !service_->hasLive() && !service_->busy(); });
    }
    // Steps the loop's clock until the dictation has finished.
    bool stepUntilIdle() {
        return test_support::waitUntil(
            [&] {
                clock_.advance(50ms);
                loop_.wake();
                return idle();
            },
            60s);
    }

    textstoretest::TextStoreFolder folder_;
    textstoretest::StoreOptions storeOptions_;
    platform::sys::ManualClock clock_{false};
    platform::sys::RunLoop loop_{clock_};
    std::thread mainThread_;
    std::mutex bytesMutex_;
    std::string bytes_;
    std::unique_ptr<harkener::Out> out_ = std::make_unique<harkener::Out>([this](std::string_view b) {
        std::lock_guard lock(bytesMutex_);
        bytes_.append(b);
    });
    test_support::FakeDesktop desk_;
    harkener::JobGate gate_;
    std::shared_ptr<fakes::FakeMicrophone> microphone_ = std::make_shared<fakes::FakeMicrophone>();
    std::shared_ptr<harkener::FileTextStores> stores_;
    std::shared_ptr<harkener::HotKeyDictation> service_;
    harkener::Services services_;
    std::unique_ptr<harkener::Helper> helper_;
    fs::path speech_;
};

json hotKeyCommandsError(const std::string &code, const std::string &message) {
    return {{"event", "error"}, {"id", "e"}, {"code", code}, {"message", message}};
}

} // namespace

TEST_F(HotKeyDictationCommandsTest, EnableRefusesBadArgumentsAndChangesNothing) {
    const fs::path cd = folder_.path() / "cd.wav";
    testsupport::writeBytes(cd, testsupport::wavBytes16({std::vector<float>(4410)}, 44100));
    const fs::path stereo = folder_.path() / "stereo.wav";
    testsupport::writeBytes(
        stereo, testsupport::wavBytes16({std::vector<float>(1600), std::vector<float>(1600)}, 16000));
    const fs::path plain = folder_.path() / "plain";
    std::ofstream(plain) << "x";
    const std::string missing = (folder_.path() / "none.wav").string();
    struct EnableRefusal {
        json change; // merged into a test-mode enable
        json expected;
    };
    const std::vector<EnableRefusal> cases = {
        {{{"dataRoot", ""}}, hotKeyCommandsError("badCommand", "dictation.enable needs \"dataRoot\"")},
        {{{"test", {{"micFile", ""}}}}, hotKeyCommandsError("badCommand", "test needs \"micFile\"")},
        {{{"test", {{"micFile", nullptr}, {"paste", "event"}}}},
         hotKeyCommandsError("badCommand", "test needs \"micFile\"")},
        {{{"test", {{"micFile", speech_.string()}, {"paste", "clipboard"}}}},
         hotKeyCommandsError("badCommand", "test.paste is \"event\"")},
        {{{"test", {{"micFile", missing}}}},
         hotKeyCommandsError("fileMissing", "no audio file at " + missing)},
        {{{"test", {{"micFile", cd.string()}}}},
         hotKeyCommandsError("badFormat", "test.micFile needs a 16 kHz mono file")},
        {{{"test", {{"micFile", stereo.string()}}}},
         hotKeyCommandsError("badFormat", "test.micFile needs a 16 kHz mono file")},
        {{{"dataRoot", (plain / "root").string()}}, {}},
    };
    for (const auto &c : cases) {
        json command = enableCommand();
        command.merge_patch(c.change);
        const auto events = run(command);
        ASSERT_EQ(events.size(), 1u) << command.dump();
        if (c.expected.is_null()) {
            EXPECT_EQ(events[0]["event"], "error");
            EXPECT_EQ(events[0]["code"], "dataRoot");
            EXPECT_FALSE(events[0]["message"].get<std::string>().empty());
        } else {
            EXPECT_EQ(events[0], c.expected) << command.dump();
        }
    }
    EXPECT_FALSE(stores_->userTermsPath());
    EXPECT_FALSE(loop_.sync([&] { return service_->enabled(); }));
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(HotKeyDictationCommandsTest, EnableInTestModeAnswersReadyWithoutTheHotKey) {
    json command = enableCommand();
    command["test"]["paste"] = 7; // not a text: taken as "event"
    command["finalize"] = {{"cleanup", false}};
    const auto ready = answer(command);
    EXPECT_EQ(ready, (json{{"event", "dictationReady"},
                           {"id", "e"},
                           {"dataRoot", root().string()},
                           {"imported", 0},
                           {"test", true},
                           {"hotkey", false},
                           {"terms", 3},
                           {"corrections", 0}}));
    EXPECT_TRUE(fs::is_directory(root() / "history"));
    EXPECT_EQ(stores_->userTermsPath(), (root() / "user-terms.tsv").string());
    loop_.sync([&] {
        EXPECT_TRUE(service_->enabled());
        EXPECT_TRUE(service_->testMode());
        EXPECT_FALSE(service_->options().cleanup);
        EXPECT_EQ(service_->hotkeyMonitor(), nullptr);
    });
}

TEST_F(HotKeyDictationCommandsTest, ImportCopiesAnOlderHistoryOnceAndOnlyItsRuleFiles) {
    const fs::path old = folder_.path() / "old";
    hotKeyCommandsWrite(old / "history" / "20240101-100000" / "entry.json",
                        hotKeyCommandsEntry("20240101-100000", "uno").dump());
    hotKeyCommandsWrite(old / "history" / "20240101-110000" / "entry.json",
                        hotKeyCommandsEntry("20240101-110000", "due").dump());
    hotKeyCommandsWrite(old / "history" / "20240101-120000" / "audio.m4a", "a");
    fs::create_symlink("/nowhere/at/all", old / "history" / "20240101-120000" / "link");
    const std::string rules =
        R"([{"wrong": "fatura", "right": "fattura", "learnedAt": "2025-01-01T00:00:00Z",)"
        R"( "timesLearned": 1, "timesApplied": 0}])";
    hotKeyCommandsWrite(old / "corrections.json", rules);
    hotKeyCommandsWrite(old / "user-terms.tsv", "termine\tutente\nZorblatt\tutente\n");
    hotKeyCommandsWrite(old / "corrections-meta.json", R"({"origins": {"fatura": "mano"}})");
    json command = enableCommand();
    command["importFrom"] = old.string();
    const json first = answer(command);
    EXPECT_EQ(first["imported"], 2);
    EXPECT_EQ(first["corrections"], 1);
    EXPECT_FALSE(fs::exists(root() / "user-terms.tsv"));
    EXPECT_EQ(answer(json{{"cmd", "corrections.list"}})["rules"][0]["origin"], "dettatura");
    // A link that leads nowhere has nothing to copy: it is named, not copied as a link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "history" / "20240101-120000" / "link")));
    EXPECT_EQ(first["skipped"], json({"history/20240101-120000/link"})) << first.dump();
    EXPECT_EQ(answer(command)["imported"], 0);
    EXPECT_EQ(answer(json{{"cmd", "history.list"}})["items"].size(), 2u);

    // A source without a history brings nothing, not even its rules.
    const fs::path bare = folder_.path() / "bare";
    hotKeyCommandsWrite(bare / "corrections.json", rules);
    json other = enableCommand();
    other["dataRoot"] = (folder_.path() / "root2").string();
    other["importFrom"] = bare.string();
    const json second = answer(other);
    EXPECT_EQ(second["imported"], 0);
    EXPECT_EQ(second["corrections"], 0);
    EXPECT_TRUE(fs::is_directory(folder_.path() / "root2" / "history"));
    EXPECT_TRUE(fs::is_empty(folder_.path() / "root2" / "history"));
}

// An old folder whose history and rules are links to another folder: the import copies what they
// lead to, so the new history and rules are the data root's own and deleting or learning there
// leaves the linked folder as it was.
TEST_F(HotKeyDictationCommandsTest, ImportCopiesWhatTheOldFolderLinksTo) {
    const fs::path elsewhere = folder_.path() / "elsewhere";
    const fs::path entry = elsewhere / "history" / "20240101-100000" / "entry.json";
    hotKeyCommandsWrite(entry, hotKeyCommandsEntry("20240101-100000", "uno").dump());
    const std::string rules =
        R"([{"wrong": "fatura", "right": "fattura", "learnedAt": "2025-01-01T00:00:00Z",)"
        R"( "timesLearned": 1, "timesApplied": 0}])";
    hotKeyCommandsWrite(elsewhere / "corrections.json", rules);
    const fs::path old = folder_.path() / "old";
    fs::create_directories(old);
    fs::create_symlink(elsewhere / "history", old / "history");
    fs::create_symlink(elsewhere / "corrections.json", old / "corrections.json");
    json command = enableCommand();
    command["importFrom"] = old.string();
    const json ready = answer(command);
    EXPECT_EQ(ready["imported"], 1) << ready.dump();
    EXPECT_EQ(ready["corrections"], 1) << ready.dump();
    EXPECT_FALSE(fs::is_symlink(root() / "history"));
    EXPECT_FALSE(fs::is_symlink(root() / "corrections.json"));

    EXPECT_EQ(answer(json{{"cmd", "history.delete"}, {"itemId", "20240101-100000"}})["removed"],
              "20240101-100000");
    EXPECT_EQ(answer(json{{"cmd", "corrections.add"}, {"from", "tribunale"}, {"to", "Tribunale"}})["event"],
              "corrections");
    EXPECT_TRUE(fs::exists(entry)) << "the linked folder's dictation was deleted";
    std::ifstream in(elsewhere / "corrections.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rules) << "the linked rules changed";
}

// An import cut short (the process killed mid-copy) leaves only its partial copy, never a history,
// so the next enable drops that copy and imports the whole history instead of taking a partial one
// for done. What no copy can take (a named pipe) is left behind and named; the rest is imported.
TEST_F(HotKeyDictationCommandsTest, AnImportCutShortIsTriedAgainWholeAndSkipsWhatItCannotCopy) {
    const fs::path old = folder_.path() / "old";
    for (const char *entry : {"20240101-100000", "20240101-110000", "20240101-120000"})
        hotKeyCommandsWrite(old / "history" / entry / "entry.json", hotKeyCommandsEntry(entry, "uno").dump());
    const fs::path pipe = old / "history" / "20240101-110000" / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    hotKeyCommandsWrite(root() / ".history-import" / "20240101-100000" / "entry.json", "{\"id\": \"cut");
    json command = enableCommand();
    command["importFrom"] = old.string();
    const json ready = answer(command);
    EXPECT_EQ(ready["imported"], 3) << ready.dump();
    EXPECT_EQ(ready["skipped"], json({"history/20240101-110000/pipe"})) << ready.dump();
    EXPECT_EQ(answer(json{{"cmd", "history.list"}})["items"].size(), 3u);
    for (const auto &entry : fs::directory_iterator(root()))
        EXPECT_TRUE(entry.path().filename() == "history" || entry.path().extension() == ".json" ||
                    entry.path().extension() == ".tsv")
            << entry.path();
}

TEST_F(HotKeyDictationCommandsTest, EveryCommandWaitsForEnablingAndTermsForAUserTermsPath) {
    for (const char *name :
         {"dictation.toggle", "dictation.cancel", "dictation.setOptions", "dictation.testEdit",
          "history.list", "history.update", "history.delete", "corrections.list", "corrections.remove",
          "corrections.add", "corrections.setEnabled", "corrections.learn", "copyLast", "terms.list",
          "terms.add", "terms.remove"})
        EXPECT_EQ(answer(json{{"cmd", name}, {"id", "e"}, {"term", "Zorblatt"}}),
                  hotKeyCommandsError("notEnabled", "send dictation.enable first"))
            << name;
}

TEST_F(HotKeyDictationCommandsTest, EnablingWhileADictationRecordsIsRefused) {
    modelReady();
    ASSERT_EQ(answer(enableCommand())["event"], "dictationReady");
    EXPECT_EQ(answer(json{{"cmd", "dictation.toggle"}, {"id", "t"}}),
              (json{{"event", "ok"}, {"id", "t"}, {"cmd", "dictation.toggle"}}));
    json again = enableCommand();
    again["dataRoot"] = (folder_.path() / "elsewhere").string();
    EXPECT_EQ(answer(again), hotKeyCommandsError("busy", "a dictation is in progress"));
    EXPECT_FALSE(fs::exists(folder_.path() / "elsewhere"));
    EXPECT_EQ(stores_->userTermsPath(), (root() / "user-terms.tsv").string());
    answer(json{{"cmd", "dictation.cancel"}});
    EXPECT_TRUE(idle());
}

TEST_F(HotKeyDictationCommandsTest, HistoryAndCorrectionCommands) {
    const std::string id = "20250301-140000";
    hotKeyCommandsWrite(root() / "history" / id / "entry.json",
                        hotKeyCommandsEntry(id, "scrivi la fatura").dump());
    hotKeyCommandsWrite(root() / "keep.txt", "x");
    json enable = enableCommand(false);
    enable["hotkey"] = false;
    ASSERT_EQ(answer(enable)["event"], "dictationReady");
    auto only = [](const json &expected) {
        return [expected](const std::vector<json> &events) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0], expected);
        };
    };
    auto rulesOf = [](const json &event) {
        std::map<std::string, std::pair<bool, std::string>> rules;
        for (const auto &r : event["rules"])
            rules[r["from"]] = {r["on"], r["origin"]};
        return rules;
    };
    auto expectCase = [&](const json &command, const std::function<void(const std::vector<json> &)> &check) {
        SCOPED_TRACE(command.dump());
        check(run(command));
    };
    expectCase(json{{"cmd", "dictation.setOptions"}, {"id", "o"}, {"sounds", "no"}},
               only({{"event", "ok"},
                     {"id", "o"},
                     {"cmd", "dictation.setOptions"},
                     {"finalize", {{"cleanup", true}, {"terms", true}, {"corrections", true}}}}));
    expectCase(json{{"cmd", "dictation.testEdit"}, {"id", "x"}, {"text", "ciao"}},
               only({{"event", "error"},
                     {"id", "x"},
                     {"code", "badCommand"},
                     {"message", "dictation.testEdit needs \"text\" and test mode"}}));
    expectCase(json{{"cmd", "copyLast"}, {"id", "c"}},
               only({{"event", "copied"}, {"id", "c"}, {"ok", false}}));
    expectCase(json{{"cmd", "history.update"}, {"id", "u"}, {"item", {{"id", id}}}},
               only({{"event", "error"},
                     {"id", "u"},
                     {"code", "badCommand"},
                     {"message", "history.update needs a Dictation \"item\""}}));
    expectCase(
        json{{"cmd", "history.update"}, {"id", "u"}, {"item", hotKeyCommandsEntry("20250301-150000", "x")}},
        only({{"event", "error"},
              {"id", "u"},
              {"code", "notFound"},
              {"message", "no dictation 20250301-150000"}}));
    // The correction trimmed is the text itself: nothing is corrected.
    json sameText = hotKeyCommandsEntry(id, "scrivi la fatura");
    sameText["corrected"] = " scrivi la fatura\n";
    expectCase(json{{"cmd", "history.update"}, {"id", "u"}, {"item", sameText}},
               [&](const std::vector<json> &events) {
                   ASSERT_EQ(events.size(), 1u);
                   EXPECT_EQ(events[0]["event"], "historyChanged");
                   EXPECT_EQ(events[0]["learned"], 0);
                   EXPECT_EQ(events[0]["item"]["corrected"], "");
                   EXPECT_EQ(events[0]["item"]["wrong"], false);
               });
    expectCase(json{{"cmd", "corrections.add"}, {"id", "a"}, {"from", "casa"}, {"to", "casa"}},
               only({{"event", "error"},
                     {"id", "a"},
                     {"code", "badCommand"},
                     {"message", "corrections.add needs \"from\" and \"to\", different and not empty"}}));
    expectCase(json{{"cmd", "corrections.add"}, {"id", "a"}, {"from", "rosa"}, {"to", "Rossa"}},
               [&](const std::vector<json> &events) {
                   ASSERT_EQ(events.size(), 1u);
                   EXPECT_EQ(rulesOf(events[0])["rosa"], std::make_pair(true, std::string("mano")));
               });
    expectCase(json{{"cmd", "corrections.setEnabled"}, {"id", "s"}, {"from", "ROSA"}, {"on", false}},
               [&](const std::vector<json> &events) {
                   ASSERT_EQ(events.size(), 1u);
                   EXPECT_EQ(rulesOf(events[0])["rosa"], std::make_pair(false, std::string("mano")));
               });
    expectCase(json{{"cmd", "corrections.setEnabled"}, {"id", "s"}, {"from", "Niente"}, {"on", true}},
               only({{"event", "error"}, {"id", "s"}, {"code", "notFound"}, {"message", "no rule Niente"}}));
    expectCase(json{{"cmd", "corrections.remove"}, {"id", "r"}, {"from", "ROSA"}},
               [&](const std::vector<json> &events) {
                   ASSERT_EQ(events.size(), 1u);
                   EXPECT_EQ(events[0]["event"], "corrections");
                   EXPECT_EQ(rulesOf(events[0]).count("rosa"), 0u);
               });
    expectCase(json{{"cmd", "corrections.remove"}, {"id", "r"}, {"from", "assente"}},
               [&](const std::vector<json> &events) {
                   ASSERT_EQ(events.size(), 1u);
                   EXPECT_EQ(events[0]["event"], "corrections");
               });
    expectCase(
        json{{"cmd", "corrections.learn"},
             {"id", "l"},
             {"source", "altrove"},
             {"pairs",
              {{{"before", "scrivi la fatura per il cliente"}, {"after", "scrivi la fattura per il cliente"}},
               {{"before", 3}, {"after", "x"}},
               "no"}}},
        [&](const std::vector<json> &events) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0], (json{{"event", "learned"}, {"swaps", 1}, {"from", "import"}}));
            EXPECT_EQ(events[1]["learned"], (json{{{"from", "fatura"}, {"to", "fattura"}}}));
            EXPECT_EQ(rulesOf(events[1])["fatura"], std::make_pair(true, std::string("import")));
        });
    expectCase(json{{"cmd", "corrections.learn"},
                    {"id", "l"},
                    {"pairs", {{{"before", "uguale"}, {"after", "uguale"}}}}},
               [&](const std::vector<json> &events) {
                   ASSERT_EQ(events.size(), 1u);
                   EXPECT_EQ(events[0]["event"], "corrections");
                   EXPECT_EQ(events[0]["learned"], json::array());
               });
    expectCase(json{{"cmd", "corrections.list"}, {"id", "k"}}, [&](const std::vector<json> &events) {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["rules"].size(), 1u);
    });
    EXPECT_TRUE(loop_.sync([&] { return service_->sounds(); }));

    // Ids that the history does not hold never reach a folder removal.
    for (const std::string &bad :
         std::vector<std::string>{"", ".", "..", "../keep.txt", "20250301-150000", id + "/.."})
        EXPECT_EQ(
            answer(json{{"cmd", "history.delete"}, {"id", "d"}, {"itemId", bad}}),
            (json{
                {"event", "error"}, {"id", "d"}, {"code", "notFound"}, {"message", "no dictation " + bad}}));
    EXPECT_TRUE(fs::exists(root() / "keep.txt"));
    EXPECT_TRUE(fs::exists(root() / "history" / id / "entry.json"));
    EXPECT_EQ(answer(json{{"cmd", "history.delete"}, {"id", "d"}, {"itemId", id}}),
              (json{{"event", "historyChanged"}, {"id", "d"}, {"removed", id}}));
    EXPECT_FALSE(fs::exists(root() / "history" / id));
    EXPECT_EQ(answer(json{{"cmd", "history.list"}, {"id", "h"}}),
              (json{{"event", "history"}, {"id", "h"}, {"items", json::array()}}));
}

TEST_F(HotKeyDictationCommandsTest, ADictationThroughTheCommandsThenItsCorrection) {
    modelReady();
    ASSERT_EQ(answer(enableCommand())["event"], "dictationReady");
    EXPECT_EQ(answer(json{{"cmd", "dictation.toggle"}, {"id", "t1"}})["event"], "ok");
    clock_.advance(600ms);
    EXPECT_EQ(answer(json{{"cmd", "dictation.toggle"}, {"id", "t2"}})["event"], "ok");
    ASSERT_TRUE(stepUntilIdle());
    const auto events = take();
    const auto pasted =
        std::find_if(events.begin(), events.end(), [](const json &e) { return e["event"] == "pasted"; });
    ASSERT_NE(pasted, events.end());
    const std::string text = (*pasted)["text"];
    EXPECT_EQ(answer(json{{"cmd", "copyLast"}})["ok"], true);

    const json items = answer(json{{"cmd", "history.list"}})["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["text"], text);
    json item = items[0];
    item["corrected"] = "Hullo" + text.substr(text.find(' '));
    const auto updated = run(json{{"cmd", "history.update"}, {"id", "u"}, {"item", item}});
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_EQ(updated[0], (json{{"event", "learned"}, {"swaps", 1}, {"from", "history"}}));
    EXPECT_EQ(updated[1]["event"], "historyChanged");
    EXPECT_EQ(updated[1]["learned"], 1);
    EXPECT_EQ(updated[1]["item"]["wrong"], true);

    // Switching a rule back on replaces the correction store: the watcher of the pasted text ends
    // first, so the user's edit is learned into the store before the swap and kept after it.
    EXPECT_EQ(answer(json{{"cmd", "dictation.testEdit"},
                          {"id", "x"},
                          {"text", "Hallo" + text.substr(text.find(' '))}})["event"],
              "ok");
    answer(json{{"cmd", "corrections.add"}, {"id", "a"}, {"from", "rosa"}, {"to", "Rossa"}});
    answer(json{{"cmd", "corrections.setEnabled"}, {"id", "off"}, {"from", "rosa"}, {"on", false}});
    const auto switched =
        run(json{{"cmd", "corrections.setEnabled"}, {"id", "on"}, {"from", "rosa"}, {"on", true}});
    std::vector<json> learnedNow;
    std::copy_if(switched.begin(), switched.end(), std::back_inserter(learnedNow),
                 [](const json &e) { return e["event"] == "learned"; });
    EXPECT_EQ(learnedNow, (std::vector<json>{{{"event", "learned"}, {"swaps", 1}, {"from", "field"}}}));
    ASSERT_EQ(switched.back()["event"], "corrections");
    const json rules = switched.back()["rules"];
    EXPECT_TRUE(std::any_of(rules.begin(), rules.end(), [](const json &r) { return r["to"] == "Hallo"; }))
        << rules.dump();
}

TEST_F(HotKeyDictationCommandsTest, TermListing) {
    std::string rows;
    for (int k = 0; k < 230; ++k)
        rows += "legge" + std::string(1, static_cast<char>('a' + k / 26)) +
                std::string(1, static_cast<char>('a' + k % 26)) + "\tx\tcivile_persone_beni\t\t\n";
    rows += "Èsodo\tx\tcivile_persone_beni\t\t\n";
    rows += "Cubo\tx\tsoftware_sviluppo\t\tcubo leggero\n";
    folder_.writeList("terms/glossario_legale_it_v1.tsv", rows);
    ASSERT_EQ(answer(enableCommand())["event"], "dictationReady");
    const json all = answer(json{{"cmd", "terms.list"}});
    ASSERT_EQ(all["event"], "terms");
    const int total = all["total"];
    EXPECT_GE(total, 232);
    EXPECT_EQ(all["shown"].size(), 200u);
    EXPECT_EQ(all["matches"], total);
    EXPECT_EQ(all["shown"][0].size(), 4u);

    struct ListingCase {
        json search;
        std::optional<int> matches; // none: the whole catalogue
        std::size_t shown;
    };
    const std::vector<ListingCase> cases = {
        {{{"limit", 0}}, std::nullopt, 0},
        {{{"limit", -1}}, std::nullopt, 0},
        {{{"limit", 2.7}}, std::nullopt, 2},
        {{{"q", "  LEGGE\t"}}, 231, 200}, // 230 terms and one spoken form
        {{{"q", "legge"}, {"limit", 500}}, 231, 231},
        {{{"q", "È"}}, 1, 1},
        {{{"q", "zzzz"}}, 0, 0},
        {{{"group", "all"}}, std::nullopt, 200},
        {{{"group", "nessuno"}}, 0, 0},
    };
    for (const auto &c : cases) {
        json command = {{"cmd", "terms.list"}};
        command.update(c.search);
        const json listed = answer(command);
        SCOPED_TRACE(command.dump());
        EXPECT_EQ(listed["matches"], c.matches.value_or(total));
        EXPECT_EQ(listed["shown"].size(), c.shown);
        EXPECT_EQ(listed["total"], total);
    }
    EXPECT_EQ(answer(json{{"cmd", "terms.list"}, {"q", "È"}})["shown"][0]["term"], "Èsodo");

    EXPECT_EQ(answer(json{{"cmd", "terms.add"}, {"id", "e"}, {"term", "12-34."}}),
              hotKeyCommandsError("badCommand", "terms.add needs a \"term\" with letters"));
    answer(json{{"cmd", "terms.add"}, {"term", "Alfa"}});
    const json added = answer(json{{"cmd", "terms.add"}, {"term", "Zorblatt"}, {"q", "legge"}, {"limit", 1}});
    EXPECT_EQ(added["user"][0]["term"], "Zorblatt");
    EXPECT_EQ(added["user"].size(), 2u);
    EXPECT_EQ(added["shown"].size(), 1u);
    EXPECT_EQ(added["active"], 2);
    EXPECT_EQ(answer(json{{"cmd", "terms.remove"}, {"term", "Assente"}})["user"].size(), 2u);
    EXPECT_EQ(answer(json{{"cmd", "terms.remove"}, {"term", ""}})["event"], "terms");
    EXPECT_EQ(answer(json{{"cmd", "terms.remove"}, {"id", "e"}}),
              hotKeyCommandsError("badCommand", "terms.remove needs \"term\""));
}

TEST_F(HotKeyDictationCommandsTest, TermListingWithoutATermDictionaryStillListsTheUserTerms) {
    json command = enableCommand();
    command.erase("termsDir");
    ASSERT_EQ(answer(command)["terms"], 0);
    answer(json{{"cmd", "terms.add"}, {"term", "Zorblatt"}});
    const json listed = answer(json{{"cmd", "terms.list"}, {"q", "zor"}});
    EXPECT_EQ(listed["shown"], json::array());
    EXPECT_EQ(listed["groups"], json::object());
    EXPECT_EQ(listed["total"], 0);
    EXPECT_EQ(listed["matches"], 0);
    ASSERT_EQ(listed["user"].size(), 1u);
    EXPECT_EQ(listed["user"][0]["term"], "Zorblatt");
}
