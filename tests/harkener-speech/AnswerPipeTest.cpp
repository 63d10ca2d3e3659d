// Answers and log lines of the real binary that must say what is there: a hot key without a display,
// the accepted chunk range, a replay speed that falls back, large ids, the diarizer's profiling lines.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The first event answering `id` that is not progress.
json answerTo(ServiceProcess &service, const std::string &id) {
    while (auto event = service.readEvent())
        if (event->value("id", "") == id && (*event)["event"] != "progress")
            return *event;
    ADD_FAILURE() << "the service ended before answering " << id;
    return {};
}

std::vector<std::string> linesOf(const fs::path &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(AnswerPipeTest, AnswersAndLogLinesSayWhatIsThere) {
    testsupport::AudioFixtureFolder folder;
    const fs::path models = testsupport::writeEngineFolder(folder / "models");
    const fs::path detector = testsupport::writeEngineDetector(folder.path());
    const fs::path diarizer = folder / "diarizer";
    testsupport::writeOfflineDiarizerFolder(diarizer);
    const fs::path turns = folder / "turns.wav";
    testsupport::writeBytes(
        turns, testsupport::wavBytes16({testsupport::makeSpeakerTurns({{1, 8.0}, {2, 8.0}})}, 16000));
    const fs::path speech = folder / "speech.wav";
    testsupport::writeBytes(speech, testsupport::wavBytes16({tokencoded::speak({1, 2, 3}, 0.3f)}, 16000));
    const fs::path errors = folder / "stderr.txt";

    ServiceProcess service({{"XDG_DATA_HOME", (folder / "data").string()}, {"DISPLAY", ""}}, errors);
    ASSERT_EQ(service.readEvent().value()["event"], "hello");

    // An id that is a whole number beyond 64 bits comes back digit for digit.
    service.writeLine(R"({"cmd":"ping","id":12345678901234567890123})");
    EXPECT_EQ(service.readEvent().value()["id"], "12345678901234567890123");

    service.writeLine(R"({"cmd":"systemAudio.start","id":"a","chunkMs":1e300})");
    EXPECT_EQ(answerTo(service, "a")["message"],
              "chunkMs must be a number of milliseconds up to 134217727 (chunks are at least 10 ms)");

    // Without a display the hot key is reported off, and the log says why.
    service.writeLine(json({{"cmd", "dictation.enable"},
                            {"id", "e"},
                            {"dataRoot", (folder / "root").string()},
                            {"hotkey", true}})
                          .dump());
    const json ready = answerTo(service, "e");
    ASSERT_EQ(ready["event"], "dictationReady") << ready.dump();
    EXPECT_EQ(ready["hotkey"], false);

    service.writeLine(
        json({{"cmd", "load"}, {"id", "L"}, {"modelDir", models.string()}, {"vadFile", detector.string()}})
            .dump());
    ASSERT_EQ(answerTo(service, "L")["event"], "loaded");
    service.writeLine(json({{"cmd", "transcribeFile"},
                            {"id", "t"},
                            {"mode", "dictation"},
                            {"speed", 0},
                            {"path", speech.string()}})
                          .dump());
    EXPECT_EQ(answerTo(service, "t")["event"], "fileResult");

    json diarization;
    do {
        service.writeLine(
            json({{"cmd", "diarize"}, {"id", "d"}, {"path", turns.string()}, {"modelDir", diarizer.string()}})
                .dump());
        diarization = answerTo(service, "d");
    } while (diarization.value("code", "") == "busy"); // the replay's slot is freed just after its result
    EXPECT_EQ(diarization["event"], "diarization") << diarization.dump();
    service.closeInput();
    EXPECT_EQ(service.wait(), 0);

    const std::vector<std::string> lines = linesOf(errors);
    const auto logged = [&](const std::string &text) {
        for (const auto &line : lines)
            if (line == text)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("[harkener-speech] the desktop refused to watch the keyboard: the hot key is off"));
    EXPECT_TRUE(
        logged("[harkener-speech] transcribeFile: speed 0 is not a number of times real time above 0; "
               "replaying at 20 times real time"));
    int profiling = 0;
    for (const auto &line : lines)
        if (line.find("[Profiling] ") != std::string::npos) {
            ++profiling;
            EXPECT_EQ(line.rfind("[harkener-speech] [Profiling] ", 0), 0u) << line;
        }
    EXPECT_GE(profiling, 2) << "segmentation and embedding timings";
}
