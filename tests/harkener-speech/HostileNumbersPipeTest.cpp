// Every numeric member of every command, through the real binary, with the numbers a JSON line can
// carry: each answer is the documented error naming the member, or a sound result; never a crash, a
// hang, or a success whose numbers mean nothing. One process runs every row.
#include "ServiceProcess.h"

#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// JSON numbers as a caller writes them: negative, zero, fractions where a whole number is meant, the
// double's extremes, and whole numbers past the 64-bit range (one each side).
const std::vector<std::string> hostileJsonNumbers = {"-1",
                                                     "0",
                                                     "0.5",
                                                     "2.5",
                                                     "1e308",
                                                     "-1e308",
                                                     "9223372036854775808",
                                                     "18446744073709551616",
                                                     "-9223372036854775809"};

bool hostileMentions(const std::string &text, const std::string &name) {
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    return lower(text).find(lower(name)) != std::string::npos;
}

// Whether every number in the event is finite (the service never writes others; a check all the same).
bool hostileAllFinite(const json &value) {
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const auto &item : value)
            if (!hostileAllFinite(item))
                return false;
    return true;
}

// The answer to the command with `id`: its result or error, past progress and unsolicited events. A
// command refused as busy (the last job's slot is freed just after its result) is sent again.
json hostileAnswer(ServiceProcess &service, const std::string &line, const std::string &id) {
    while (true) {
        service.writeLine(line);
        json event;
        do {
            const auto read = service.readEvent();
            if (!read)
                return json{{"event", "ended"}};
            event = *read;
        } while (event.value("id", "") != id || event["event"] == "progress");
        if (event.value("code", "") != "busy")
            return event;
    }
}

struct HostilePipeMember {
    std::string name;                                                // "command.member"
    std::function<std::string(const std::string &)> line;            // the command holding the value
    std::function<std::optional<std::string>(const json &)> unsound; // what is wrong with a success
    std::vector<std::string> values = hostileJsonNumbers;
};

// A refusal naming the member, or a success `unsound` finds nothing wrong with.
std::optional<std::string> pipeRowFault(const HostilePipeMember &member, const std::string &memberName,
                                        const json &answer) {
    if (answer["event"] == "ended")
        return "the service ended";
    if (!hostileAllFinite(answer))
        return "a number that is not finite in " + answer.dump();
    if (answer["event"] == "error") {
        const std::string message = answer.value("message", "");
        if (answer["code"] == "badCommand" || answer["code"] == "diarizationFailed" ||
            answer["code"] == "transcriptionFailed")
            return hostileMentions(message, memberName)
                       ? std::nullopt
                       : std::optional<std::string>("a refusal not naming " + memberName + ": " +
                                                    answer.dump());
        return member.unsound(answer);
    }
    return member.unsound(answer);
}

std::optional<std::string> hostileExpecting(const json &answer, const std::string &event) {
    if (answer["event"] != event)
        return "answered " + answer.dump().substr(0, 300);
    return std::nullopt;
}

TEST(HostileNumbersPipeTest, EveryNumericMemberIsRefusedByNameOrGivesASoundResult) {
    testsupport::AudioFixtureFolder folder;
    const fs::path models = testsupport::writeEngineFolder(folder / "models");
    const fs::path detector = testsupport::writeEngineDetector(folder.path());
    const fs::path diarizer = folder / "diarizer";
    testsupport::writeOfflineDiarizerFolder(diarizer);
    const fs::path turns = folder / "turns.wav";
    testsupport::writeBytes(
        turns, testsupport::wavBytes16({testsupport::makeSpeakerTurns({{1, 3.0}, {2, 3.0}})}, 16000));
    const fs::path speech = folder / "speech.wav";
    testsupport::writeBytes(speech, testsupport::wavBytes16({tokencoded::speak({1, 2, 3}, 0.3f)}, 16000));
    const std::string speechJson = json(speech.string()).dump();
    const std::string turnsJson = json(turns.string()).dump();
    const std::string diarizerJson = json(diarizer.string()).dump();

    // No sound server: a capture whose numbers are accepted then answers that it is unavailable.
    ServiceProcess service({{"XDG_DATA_HOME", (folder / "data").string()},
                            {"DISPLAY", ""},
                            {"PULSE_SERVER", "unix:" + (folder / "no-server").string()}},
                           folder / "stderr.txt");
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    ASSERT_EQ(hostileAnswer(service,
                            json({{"cmd", "load"},
                                  {"id", "L"},
                                  {"modelDir", models.string()},
                                  {"vadFile", detector.string()},
                                  {"warmUp", false}})
                                .dump(),
                            "L")["event"],
              "loaded");
    ASSERT_EQ(hostileAnswer(service,
                            json({{"cmd", "dictation.enable"},
                                  {"id", "E"},
                                  {"dataRoot", (folder / "root").string()},
                                  {"hotkey", false},
                                  {"sounds", false}})
                                .dump(),
                            "E")["event"],
              "dictationReady");

    const auto diarization = [](const json &answer) -> std::optional<std::string> {
        if (auto wrong = hostileExpecting(answer, "diarization"))
            return wrong;
        if (answer["speakers"] < 1 || answer["segments"].empty())
            return "no speaker found: " + answer.dump();
        for (const auto &segment : answer["segments"])
            if (!(segment["start"] < segment["end"]) || segment["end"] > 6.01)
                return "a segment outside the audio: " + segment.dump();
        return std::nullopt;
    };
    const auto captureAnswer = [](const json &answer) -> std::optional<std::string> {
        if (answer["event"] == "systemAudioStarted" ||
            (answer["event"] == "error" && answer["code"] == "systemAudioUnavailable"))
            return std::nullopt;
        return "answered " + answer.dump();
    };
    // A diarization of the two turns with one member set.
    const auto diarizeWith = [&](const std::string &member) {
        return [&, member](const std::string &v) {
            return R"({"cmd":"diarize","path":)" + turnsJson + R"(,"modelDir":)" + diarizerJson + R"(,")" +
                   member + R"(":)" + v + "}";
        };
    };
    const std::vector<HostilePipeMember> members = {
        {"ping.id", [](const std::string &v) { return R"({"cmd":"ping","id":)" + v + "}"; },
         [](const json &answer) -> std::optional<std::string> {
             if (auto wrong = hostileExpecting(answer, "pong"))
                 return wrong;
             return answer["id"].is_string() && !answer["id"].get<std::string>().empty()
                        ? std::nullopt
                        : std::optional<std::string>("an id that is not its number's text");
         }},
        {"transcribeFile.speed",
         [&](const std::string &v) {
             return R"({"cmd":"transcribeFile","mode":"dictation","path":)" + speechJson + R"(,"speed":)" +
                    v + "}";
         },
         [](const json &answer) -> std::optional<std::string> {
             if (auto wrong = hostileExpecting(answer, "fileResult"))
                 return wrong;
             return answer["audioSeconds"] > 0 && answer["audioSeconds"] < 10
                        ? std::nullopt
                        : std::optional<std::string>("audioSeconds " + answer["audioSeconds"].dump());
         },
         // A fraction is a speed like any other here (a slow replay takes its time).
         {"-1", "0", "1e308", "-1e308", "9223372036854775808", "18446744073709551616",
          "-9223372036854775809"}},
        {"diarize.speakers", diarizeWith("speakers"), diarization},
        {"diarize.minSpeakers", diarizeWith("minSpeakers"), diarization},
        {"diarize.maxSpeakers", diarizeWith("maxSpeakers"), diarization},
        {"diarize.threshold", diarizeWith("threshold"), diarization},
        {"meetingLive.replay.ticks",
         [&](const std::string &v) {
             return R"({"cmd":"meetingLive.replay","path":)" + speechJson + R"(,"ticks":[8000,)" + v + "]}";
         },
         [](const json &answer) -> std::optional<std::string> {
             if (auto wrong = hostileExpecting(answer, "liveReplay"))
                 return wrong;
             for (const auto &cut : answer["cuts"])
                 if (!cut.is_number_integer() || cut < 0)
                     return "a cut outside the audio: " + answer.dump();
             return answer["seconds"] >= 0 ? std::nullopt : std::optional<std::string>("negative seconds");
         },
         // Every value in one list: a replay takes about two seconds whatever its ticks.
         {[] {
             std::string all;
             for (const auto &value : hostileJsonNumbers)
                 all += (all.empty() ? "" : ",") + value;
             return all;
         }()}},
        {"terms.list.limit", [](const std::string &v) { return R"({"cmd":"terms.list","limit":)" + v + "}"; },
         [](const json &answer) -> std::optional<std::string> {
             if (auto wrong = hostileExpecting(answer, "terms"))
                 return wrong;
             return answer["shown"].size() <= answer["matches"].get<std::size_t>()
                        ? std::nullopt
                        : std::optional<std::string>("more shown than match");
         }},
        {"history.update.item.seconds",
         [](const std::string &v) {
             return R"({"cmd":"history.update","item":{"id":"none","date":"2026-01-01T00:00:00Z","seconds":)" +
                    v + R"(,"text":"a","wrong":false,"corrected":"b"}})";
         },
         [](const json &answer) -> std::optional<std::string> {
             return answer["event"] == "error" && answer["code"] == "notFound"
                        ? std::nullopt
                        : std::optional<std::string>("answered " + answer.dump());
         }},
        {"systemAudio.start.chunkMs",
         [](const std::string &v) { return R"({"cmd":"systemAudio.start","chunkMs":)" + v + "}"; },
         captureAnswer},
        {"systemAudio.start.excludePids",
         [](const std::string &v) { return R"({"cmd":"systemAudio.start","excludePids":[)" + v + "]}"; },
         captureAnswer},
    };

    std::vector<std::string> faults;
    int row = 0;
    for (const auto &member : members) {
        const std::string memberName = member.name.substr(member.name.rfind('.') + 1);
        for (const auto &value : member.values) {
            const std::string id = "h" + std::to_string(++row);
            std::string line = member.line(value);
            // Every command but ping carries the row's id as its first member.
            if (member.name != "ping.id")
                line.insert(1, R"("id":")" + id + R"(",)");
            const json answer = member.name == "ping.id" ? [&] {
                service.writeLine(line);
                return service.readEvent().value_or(json{{"event", "ended"}});
            }()
                                                         : hostileAnswer(service, line, id);
            if (const auto fault = pipeRowFault(member, memberName, answer))
                faults.push_back(member.name + " = " + value + ": " + *fault);
            if (answer["event"] == "systemAudioStarted")
                hostileAnswer(service, R"({"cmd":"systemAudio.stop","id":"s)" + id + R"("})", "s" + id);
        }
    }
    // A number past the double's range is no JSON number the reader takes: the line is refused.
    service.writeLine(R"({"cmd":"ping","id":1e400})");
    const json beyond = service.readEvent().value_or(json{{"event", "ended"}});
    if (beyond["event"] != "error" || beyond["code"] != "badCommand")
        faults.push_back("ping.id = 1e400: answered " + beyond.dump());

    std::string report;
    for (const auto &fault : faults)
        report += fault + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " rows fail:\n" << report;
    service.closeInput();
    EXPECT_EQ(service.wait(), 0);
}

} // namespace
