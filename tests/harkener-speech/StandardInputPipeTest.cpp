// Standard input that is not a plain blocking pipe: the service waits for what is still to come,
// and a read that fails is told, never taken for the end of input.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using nlohmann::json;

namespace {

std::string serviceLog(const std::filesystem::path &file) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
}

} // namespace

// A front end that hands over a non-blocking pipe, and writes its first command only after the
// greeting: nothing to read yet is no end of input.
TEST(StandardInputPipeTest, ANonBlockingInputIsWaitedOnForTheCommandsToCome) {
    testsupport::AudioFixtureFolder folder;
    const auto log = folder / "stderr.log";
    ServiceInput input;
    input.nonBlocking = true;
    ServiceProcess service({{"XDG_DATA_HOME", (folder / "data").string()}}, log, input);
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    for (const char *id : {"1", "2"}) {
        service.writeLine(json({{"cmd", "ping"}, {"id", id}}).dump());
        const auto pong = service.readEvent();
        ASSERT_TRUE(pong) << "the service ended: " << serviceLog(log);
        EXPECT_EQ((*pong)["event"], "pong");
        EXPECT_EQ((*pong)["id"], id);
    }
    service.closeInput();
    EXPECT_FALSE(service.readEvent());
    EXPECT_EQ(service.wait(), 0);
}

// Standard input that cannot be read (a folder gives EISDIR): the service says why and ends with
// a failure status, after its greeting.
TEST(StandardInputPipeTest, AnInputThatCannotBeReadIsLoggedAndEndsWithAFailureStatus) {
    testsupport::AudioFixtureFolder folder;
    const auto log = folder / "stderr.log";
    std::filesystem::create_directories(folder / "a-folder");
    ServiceInput input;
    input.file = folder / "a-folder";
    ServiceProcess service({{"XDG_DATA_HOME", (folder / "data").string()}}, log, input);
    EXPECT_EQ(service.readEvent().value()["event"], "hello");
    EXPECT_FALSE(service.readEvent());
    EXPECT_NE(service.wait(), 0);
    EXPECT_NE(serviceLog(log).find("[harkener-speech] cannot read standard input: Is a directory"),
              std::string::npos)
        << serviceLog(log);
}
