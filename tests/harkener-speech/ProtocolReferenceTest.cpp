// Holds docs/protocol.md to the service: every command the dispatch table answers, every event and
// every error code the sources can send is documented, and every documented command is dispatched.
#include "harkener-speech/Helper.h"

#include "HelperFakes.h"
#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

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

} // namespace
