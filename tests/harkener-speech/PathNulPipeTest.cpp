// Paths that hold a NUL byte, which JSON carries as "\u0000": every file-system call would see the
// path cut there and work on another file than the one named.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fs = std::filesystem;

TEST(PathNulPipeTest, EveryPathMemberWithANulIsRefusedNamingTheMemberAndNothingIsTouched) {
    testsupport::AudioFixtureFolder folder;
    const std::string nul("\0", 1);
    const fs::path root = folder / "root";
    const fs::path file = folder / "speech.wav";
    testsupport::writeBytes(file, {'R', 'I', 'F', 'F'});
    struct Row {
        json command;
        const char *member;
    };
    const Row rows[] = {
        {{{"cmd", "dictation.enable"}, {"dataRoot", root.string() + nul + "x"}}, "dataRoot"},
        {{{"cmd", "dictation.enable"}, {"dataRoot", root.string()}, {"importFrom", file.string() + nul}},
         "importFrom"},
        {{{"cmd", "dictation.enable"},
          {"dataRoot", root.string()},
          {"termsDir", (folder / "terms").string() + nul}},
         "termsDir"},
        {{{"cmd", "dictation.enable"},
          {"dataRoot", root.string()},
          {"test", {{"micFile", file.string() + nul}}}},
         "test.micFile"},
        {{{"cmd", "transcribeMeeting"}, {"path", file.string() + nul + "/other"}}, "path"},
        {{{"cmd", "transcribeFile"}, {"path", file.string() + nul}}, "path"},
        {{{"cmd", "diarize"}, {"path", file.string() + nul}}, "path"},
        {{{"cmd", "load"}, {"modelDir", folder.path().string() + nul}}, "modelDir"},
        {{{"cmd", "load"}, {"vadFile", file.string() + nul}}, "vadFile"},
        {{{"cmd", "start"}, {"recordingPath", (folder / "rec.m4a").string() + nul + "x"}}, "recordingPath"},
        {{{"cmd", "textStores.reload"}, {"userTermsPath", (root / "terms.tsv").string() + nul}},
         "userTermsPath"},
        {{{"cmd", "textStores.reload"}, {"correctionsPath", (root / "c.json").string() + nul}},
         "correctionsPath"},
        {{{"cmd", "textStores.reload"}, {"correctionsMetaPath", (root / "m.json").string() + nul}},
         "correctionsMetaPath"},
        {{{"cmd", "textStores.reload"}, {"termBlocksPath", (root / "b.json").string() + nul}},
         "termBlocksPath"},
    };
    ServiceProcess service({{"XDG_DATA_HOME", (folder / "data").string()}});
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    for (const Row &row : rows) {
        json command = row.command;
        command["id"] = "n";
        SCOPED_TRACE(command.dump());
        service.writeLine(command.dump());
        const json answer = service.readEvent().value();
        EXPECT_EQ(answer, json({{"event", "error"},
                                {"id", "n"},
                                {"code", "badCommand"},
                                {"message", "\"" + std::string(row.member) + "\" holds a NUL byte"}}));
        // One answer only: nothing of the command ran.
        service.writeLine(R"({"cmd":"ping","id":"p"})");
        EXPECT_EQ(service.readEvent().value()["event"], "pong");
    }
    EXPECT_FALSE(fs::exists(root)) << "the data root cut at the NUL was made";
    service.writeLine(R"({"cmd":"terms.list","id":"t"})");
    EXPECT_EQ(service.readEvent().value()["code"], "notEnabled");
    service.closeInput();
    EXPECT_EQ(service.wait(), 0);
}
