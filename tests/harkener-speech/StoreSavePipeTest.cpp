// Store changes the data folder cannot take, and an old history that holds something a copy cannot
// take, through the real binary: the answer says which file and why, and nothing is lost.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class StoreSavePipeTest : public ::testing::Test {
protected:
    std::unique_ptr<ServiceProcess> service(const fs::path &log) {
        auto started = std::make_unique<ServiceProcess>(
            std::map<std::string, std::string>{{"XDG_DATA_HOME", (folder_ / "data").string()}}, log);
        EXPECT_EQ(started->readEvent().value()["event"], "hello");
        return started;
    }
    static json enable(ServiceProcess &service, const fs::path &root, const json &more = json::object()) {
        json command = {{"cmd", "dictation.enable"},
                        {"id", "E"},
                        {"dataRoot", root.string()},
                        {"hotkey", false},
                        {"sounds", false}};
        command.update(more);
        return ask(service, command);
    }
    // The answer to `command` (events of other commands are skipped).
    static json ask(ServiceProcess &service, const json &command) {
        service.writeLine(command.dump());
        while (auto event = service.readEvent())
            if (event->value("id", "") == command["id"].get<std::string>())
                return *event;
        ADD_FAILURE() << "the service ended before answering " << command.dump();
        return {};
    }
    // The rule "gatto" of the rule list: {} when the list has none.
    static json gatto(const json &answer) {
        for (const json &rule : answer.value("rules", json::array()))
            if (rule["from"] == "gatto")
                return rule;
        return json::object();
    }
    static std::string contentsOf(const fs::path &path) {
        std::stringstream bytes;
        bytes << std::ifstream(path, std::ios::binary).rdbuf();
        return bytes.str();
    }

    testsupport::AudioFixtureFolder folder_;
};

} // namespace

// Switching a rule off saves its disabled copy in corrections-meta.json before the rule leaves
// corrections.json; switching it on writes corrections.json first; removing a switched-off rule
// drops its copy from corrections-meta.json. When the file cannot be written, the answer names it
// and the reason, and the rule is as it was, after a restart too.
TEST_F(StoreSavePipeTest, ARuleSwitchThatCannotBeSavedIsRefusedAndTheRuleStaysAsItWas) {
    enum class When { beforeEnable, afterEnable };
    struct Row {
        const char *file; // made a folder
        When when;
        bool startsOn;   // the rule's state before the change, and after its refusal
        const char *cmd; // a switch asks for the other state
    };
    const Row rows[] = {
        {"corrections-meta.json", When::beforeEnable, true, "corrections.setEnabled"},
        {"corrections-meta.json", When::afterEnable, true, "corrections.setEnabled"},
        {"corrections.json", When::afterEnable, false, "corrections.setEnabled"},
        {"corrections-meta.json", When::afterEnable, false, "corrections.remove"},
    };
    int round = 0;
    for (const Row &row : rows) {
        const fs::path root = folder_ / ("root" + std::to_string(++round));
        const fs::path file = root / row.file;
        SCOPED_TRACE(std::string(row.cmd) + " " + row.file + " round " + std::to_string(round));
        const fs::path log = folder_ / ("stderr" + std::to_string(round) + ".log");
        {
            auto running = service(log);
            ASSERT_EQ(enable(*running, root)["event"], "dictationReady");
            ASSERT_EQ(
                gatto(
                    ask(*running,
                        {{"cmd", "corrections.add"}, {"id", "a"}, {"from", "gatto"}, {"to", "gatti"}}))["on"],
                true);
            if (!row.startsOn) {
                ASSERT_EQ(gatto(ask(*running, {{"cmd", "corrections.setEnabled"},
                                               {"id", "s"},
                                               {"from", "gatto"},
                                               {"on", false}}))["on"],
                          false);
            }
            running->closeInput();
            ASSERT_EQ(running->wait(), 0);
        }
        const std::string kept = contentsOf(root / "corrections.json");
        const auto makeFolder = [&] {
            fs::remove(file);
            fs::create_directories(file / "inside");
        };
        if (row.when == When::beforeEnable)
            makeFolder();
        {
            auto running = service(log);
            ASSERT_EQ(enable(*running, root)["event"], "dictationReady");
            if (row.when == When::afterEnable)
                makeFolder();
            json change = {{"cmd", row.cmd}, {"id", "s"}, {"from", "gatto"}};
            if (std::string(row.cmd) == "corrections.setEnabled")
                change["on"] = !row.startsOn;
            const json answer = ask(*running, change);
            EXPECT_EQ(answer["event"], "error") << answer.dump();
            EXPECT_EQ(answer["code"], "dataRoot") << answer.dump();
            EXPECT_EQ(answer["message"], "cannot write " + file.string() + ": Is a directory")
                << answer.dump();
            const json list = ask(*running, {{"cmd", "corrections.list"}, {"id", "l"}});
            EXPECT_EQ(gatto(list)["on"], row.startsOn) << list.dump();
            running->closeInput();
            EXPECT_EQ(running->wait(), 0);
        }
        EXPECT_TRUE(fs::is_directory(file / "inside")) << "left as it was";
        if (std::string(row.file) != "corrections.json") {
            EXPECT_EQ(contentsOf(root / "corrections.json"), kept) << "corrections.json changed";
        }
        fs::remove_all(file);
        // The folder took the place of the only file that held a switched-off rule.
        if (!row.startsOn && std::string(row.file) == "corrections-meta.json")
            continue;
        // A restart with the folder gone finds the rule where it was.
        auto running = service(log);
        ASSERT_EQ(enable(*running, root)["event"], "dictationReady");
        const json list = ask(*running, {{"cmd", "corrections.list"}, {"id", "l"}});
        EXPECT_EQ(gatto(list)["on"], row.startsOn) << list.dump();
        running->closeInput();
        EXPECT_EQ(running->wait(), 0);
    }
}

// A user-terms file that cannot be saved is no fault of the term: the answer says which file and
// why, with the code of a data folder that cannot be used; a term without letters is still bad input.
TEST_F(StoreSavePipeTest, AUserTermsFileThatCannotBeSavedIsReportedAsSuchNotAsABadTerm) {
    const fs::path root = folder_ / "root";
    const fs::path plain = folder_ / "plain";
    std::ofstream(plain) << "a plain file";
    // A name near the limit of one folder entry: the save's temporary name beside it stays within the
    // limit too, so it is saved like any other (the tests run as root, whom permission bits do not stop).
    const fs::path longName = folder_ / (std::string(245, 'u') + ".tsv");
    std::ofstream(longName)
        << "termine\ttipo\tarea\t\tcome_si_dice\t\taggiunto\nZorblatt\tutente\tvarie\t\t\t\t\n";
    fs::create_directories(root / "user-terms.tsv" / "inside");
    auto running = service(folder_ / "stderr.log");
    ASSERT_EQ(enable(*running, root)["event"], "dictationReady");
    struct Row {
        fs::path file;
        const char *cmd;
        std::string reason;
    };
    const Row rows[] = {
        {root / "user-terms.tsv", "terms.add", "Is a directory"},
        {plain / "user-terms.tsv", "terms.add", "Not a directory"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.cmd) + " " + row.file.string());
        ASSERT_EQ(
            ask(*running,
                {{"cmd", "textStores.reload"}, {"id", "r"}, {"userTermsPath", row.file.string()}})["event"],
            "textStoresReloaded");
        const json answer = ask(*running, {{"cmd", row.cmd}, {"id", "t"}, {"term", "Zorblatt"}});
        EXPECT_EQ(answer["event"], "error") << answer.dump();
        EXPECT_EQ(answer["code"], "dataRoot") << answer.dump();
        EXPECT_EQ(answer.value("message", ""), "cannot write " + row.file.string() + ": " + row.reason)
            << answer.dump();
    }
    ASSERT_EQ(ask(*running,
                  {{"cmd", "textStores.reload"}, {"id", "r"}, {"userTermsPath", longName.string()}})["event"],
              "textStoresReloaded");
    for (const char *cmd : {"terms.add", "terms.remove"}) {
        const json answer = ask(*running, {{"cmd", cmd}, {"id", "t"}, {"term", "Quibble"}});
        EXPECT_EQ(answer["event"], "terms") << cmd << " " << answer.dump();
    }
    const json bad = ask(*running, {{"cmd", "terms.add"}, {"id", "b"}, {"term", "42 %"}});
    EXPECT_EQ(bad, json({{"event", "error"},
                         {"id", "b"},
                         {"code", "badCommand"},
                         {"message", "terms.add needs a \"term\" with letters"}}));
    running->closeInput();
    EXPECT_EQ(running->wait(), 0);
}

// An old history holding what no copy can take (a named pipe, here one beside the entries and one
// inside an entry) is imported without it: dictation is enabled, the rest is there, and what was
// left behind is named in the answer and in the log.
TEST_F(StoreSavePipeTest, AnImportSkipsWhatCannotBeCopiedNamesItAndEnables) {
    const fs::path old = folder_ / "old";
    for (const char *entry : {"20250301-100000", "20250302-100000"}) {
        fs::create_directories(old / "history" / entry);
        std::ofstream(old / "history" / entry / "entry.json") << "{}";
    }
    std::ofstream(old / "corrections.json") << "[]";
    ASSERT_EQ(::mkfifo((old / "history" / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((old / "history" / "20250302-100000" / "fifo").c_str(), 0600), 0);
    const fs::path root = folder_ / "root";
    const fs::path log = folder_ / "stderr.log";
    auto running = service(log);
    const json ready = enable(*running, root, {{"importFrom", old.string()}});
    ASSERT_EQ(ready["event"], "dictationReady") << ready.dump();
    EXPECT_EQ(ready["imported"], 2);
    EXPECT_EQ(ready["skipped"], json({"history/20250302-100000/fifo", "history/pipe"})) << ready.dump();
    EXPECT_EQ(contentsOf(root / "history" / "20250301-100000" / "entry.json"), "{}");
    EXPECT_EQ(contentsOf(root / "corrections.json"), "[]");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "history" / "pipe")));
    EXPECT_FALSE(fs::exists(root / ".history-import"));
    // Enabled: the history answers, and a second enable imports nothing again.
    EXPECT_EQ(ask(*running, {{"cmd", "history.list"}, {"id", "h"}})["event"], "history");
    const json again = enable(*running, root, {{"importFrom", old.string()}});
    EXPECT_EQ(again["imported"], 0) << again.dump();
    EXPECT_FALSE(again.contains("skipped")) << again.dump();
    running->closeInput();
    EXPECT_EQ(running->wait(), 0);
    const std::string logged = contentsOf(log);
    for (const fs::path &pipe : {old / "history" / "pipe", old / "history" / "20250302-100000" / "fifo"})
        EXPECT_NE(logged.find(pipe.string() + " is not imported: a named pipe"), std::string::npos) << logged;
}

// A data root whose history is a link leading nowhere is refused with and without an import, naming
// that link (the user's to mend), not a folder of the service's own; the link stays as it was.
TEST_F(StoreSavePipeTest, AHistoryLinkThatLeadsNowhereIsNamedInTheRefusal) {
    const fs::path old = folder_ / "old";
    fs::create_directories(old / "history" / "20250301-100000");
    std::ofstream(old / "history" / "20250301-100000" / "entry.json") << "{}";
    const fs::path root = folder_ / "root";
    fs::create_directories(root);
    fs::create_symlink(folder_ / "gone", root / "history");
    auto running = service(folder_ / "stderr.log");
    for (const json &more : {json::object(), json({{"importFrom", old.string()}})}) {
        const json refused = enable(*running, root, more);
        EXPECT_EQ(refused["code"], "dataRoot") << refused.dump();
        const std::string message = refused.value("message", "");
        EXPECT_NE(message.find((root / "history").string()), std::string::npos) << message;
        EXPECT_EQ(message.find(".history-import"), std::string::npos) << message;
        EXPECT_TRUE(fs::is_symlink(root / "history"));
        EXPECT_FALSE(fs::exists(root / ".history-import"));
    }
    running->closeInput();
    EXPECT_EQ(running->wait(), 0);
}

// Links inside an old history, relative or absolute, to a dictation folder or to one file of it, are
// copied as what they lead to: the new history is whole and its own, so a correction there leaves
// the old folder as it was and deleting the old folders loses nothing. A link that leads nowhere or
// back into the history is named and not counted. Whatever stands at the data root's rules name,
// a dangling link too, is the data root's and the import goes on.
TEST_F(StoreSavePipeTest, AnImportCopiesWhatInnerLinksLeadToAndNamesThoseItCannotFollow) {
    const fs::path old = folder_ / "old";
    const fs::path elsewhere = folder_ / "elsewhere";
    const auto entryJson = [](const std::string &id) {
        return json({{"id", id},
                     {"date", "2025-03-01T10:00:00Z"},
                     {"seconds", 2.0},
                     {"text", "testo " + id},
                     {"wrong", false},
                     {"corrected", ""}})
            .dump();
    };
    const auto write = [](const fs::path &file, const std::string &text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    const fs::path history = old / "history";
    write(history / "20250301-100000" / "entry.json", entryJson("20250301-100000"));
    write(old / "moved" / "20250302-100000" / "entry.json", entryJson("20250302-100000"));
    fs::create_symlink("../moved/20250302-100000", history / "20250302-100000");
    write(elsewhere / "20250303-100000" / "entry.json", entryJson("20250303-100000"));
    fs::create_symlink(elsewhere / "20250303-100000", history / "20250303-100000");
    write(elsewhere / "entry4.json", entryJson("20250304-100000"));
    fs::create_directories(history / "20250304-100000");
    fs::create_symlink(elsewhere / "entry4.json", history / "20250304-100000" / "entry.json");
    fs::create_symlink(elsewhere / "gone", history / "20250305-100000");
    fs::create_symlink(".", history / "loop");
    const fs::path root = folder_ / "root";
    fs::create_directories(root);
    fs::create_symlink(folder_ / "nowhere.json", root / "corrections.json");
    std::ofstream(old / "corrections.json") << "[]";

    auto running = service(folder_ / "stderr.log");
    const json ready = enable(*running, root, {{"importFrom", old.string()}});
    ASSERT_EQ(ready["event"], "dictationReady") << ready.dump();
    EXPECT_EQ(ready["imported"], 4) << ready.dump();
    EXPECT_EQ(ready["skipped"], json({"history/20250305-100000", "history/loop"})) << ready.dump();
    for (const auto &entry : fs::recursive_directory_iterator(root / "history"))
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
    EXPECT_TRUE(fs::is_symlink(root / "corrections.json")) << "what stood there is the data root's";

    // A correction in the new history stays there.
    json corrected = json::parse(entryJson("20250303-100000"));
    corrected["corrected"] = "testo corretto";
    const json updated = ask(*running, {{"cmd", "history.update"}, {"id", "u"}, {"item", corrected}});
    EXPECT_NE(updated["event"], "error") << updated.dump();
    EXPECT_EQ(json::parse(contentsOf(elsewhere / "20250303-100000" / "entry.json"))["corrected"], "");
    running->closeInput();
    EXPECT_EQ(running->wait(), 0);

    // The user deletes the old folders: every imported dictation is still there.
    fs::remove_all(old);
    fs::remove_all(elsewhere);
    running = service(folder_ / "stderr2.log");
    ASSERT_EQ(enable(*running, root)["event"], "dictationReady");
    EXPECT_EQ(ask(*running, {{"cmd", "history.list"}, {"id", "h"}})["items"].size(), 4u);
    running->closeInput();
    EXPECT_EQ(running->wait(), 0);
}

// A rule added or learned, or a history correction, that the data folder cannot take: the answer
// names the file and the reason, and the rules and the history are as they were.
TEST_F(StoreSavePipeTest, AnAddALearnOrAHistoryUpdateThatCannotBeSavedIsRefusedAndChangesNothing) {
    const char *entryId = "20250301-100000";
    const json entry = {{"id", entryId},  {"date", "2025-03-01T10:00:00Z"},
                        {"seconds", 2.0}, {"text", "invia la factura domani"},
                        {"wrong", false}, {"corrected", ""}};
    const std::string entryFile = std::string("history/") + entryId + "/entry.json";
    using Fault = std::function<void(const fs::path &root)>;
    // A folder, with something in it, in place of the file.
    const auto folderAt = [](std::string file) -> Fault {
        return [file](const fs::path &root) {
            fs::remove_all(root / file);
            fs::create_directories(root / file / "inside");
        };
    };
    const Fault historyIsAFile = [](const fs::path &root) {
        fs::remove_all(root / "history");
        std::ofstream(root / "history") << "plain";
    };
    const json add = {{"cmd", "corrections.add"}, {"from", "gatto"}, {"to", "gatti"}};
    const json learn = {{"cmd", "corrections.learn"},
                        {"pairs", {{{"before", "il gatto nero"}, {"after", "il gatti nero"}}}}};
    json corrected = entry;
    corrected["corrected"] = "invia la fattura domani";
    const json update = {{"cmd", "history.update"}, {"item", corrected}};
    struct Row {
        const char *name;
        json command;
        std::string file; // under the data root
        Fault fault;
        bool beforeEnable;
        const char *reason;
    };
    const Row rows[] = {
        {"add, rules file a folder", add, "corrections.json", folderAt("corrections.json"), false,
         "Is a directory"},
        {"add, rules file a folder at enable", add, "corrections.json", folderAt("corrections.json"), true,
         "Is a directory"},
        {"add, metadata file a folder", add, "corrections-meta.json", folderAt("corrections-meta.json"),
         false, "Is a directory"},
        {"learn, rules file a folder", learn, "corrections.json", folderAt("corrections.json"), false,
         "Is a directory"},
        {"learn, metadata file a folder", learn, "corrections-meta.json", folderAt("corrections-meta.json"),
         false, "Is a directory"},
        {"update, entry file a folder", update, entryFile, folderAt(entryFile), false, "Is a directory"},
        {"update, history folder a file", update, entryFile, historyIsAFile, false, "Not a directory"},
    };
    int round = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path root = folder_ / ("root" + std::to_string(++round));
        fs::create_directories(root / "history" / entryId);
        std::ofstream(root / "history" / entryId / "entry.json") << entry.dump();
        if (row.beforeEnable)
            row.fault(root);
        auto running = service(folder_ / ("stderr" + std::to_string(round) + ".log"));
        ASSERT_EQ(enable(*running, root)["event"], "dictationReady");
        if (!row.beforeEnable)
            row.fault(root);
        json command = row.command;
        command["id"] = "c";
        const json answer = ask(*running, command);
        EXPECT_EQ(answer,
                  json({{"event", "error"},
                        {"id", "c"},
                        {"code", "dataRoot"},
                        {"message", "cannot write " + (root / row.file).string() + ": " + row.reason}}));
        // Nothing was learned or added, and nothing of it waits in memory for a later save.
        const json list = ask(*running, {{"cmd", "corrections.list"}, {"id", "l"}});
        EXPECT_EQ(list["rules"], json::array()) << list.dump();
        running->closeInput();
        EXPECT_EQ(running->wait(), 0);
        EXPECT_TRUE(fs::exists(root / "history")) << "left as it was";
    }
}
