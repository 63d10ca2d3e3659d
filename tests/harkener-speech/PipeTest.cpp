// The real binary driven through its standard streams.
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"
#include "ServiceProcess.h"
#include "harkener-speech/LineText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) /
              ("pipe-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::map<std::string, std::string> env() const { return {{"XDG_DATA_HOME", (dir / "data").string()}}; }

    // Sends `input`, closes the input and returns every event written up to the end.
    std::vector<json> session(const std::string &input, int *status = nullptr) {
        ServiceProcess service(env());
        service.write(input);
        service.closeInput();
        std::vector<json> events;
        while (auto event = service.readEvent())
            events.push_back(*event);
        const int rc = service.wait();
        if (status)
            *status = rc;
        else
            EXPECT_EQ(rc, 0);
        return events;
    }

    static json badCommand(const std::string &shown) {
        return {{"event", "error"}, {"code", "badCommand"}, {"message", "not a JSON command: " + shown}};
    }

    std::filesystem::path dir;
};

} // namespace

TEST_F(PipeTest, HelloComesFirstWithEveryFieldThenCommandsInOrder) {
    ServiceProcess service(env());
    // Commands are already waiting before the service writes anything.
    service.write("{\"cmd\":\"ping\",\"id\":\"1\"}\n{\"cmd\":\"status\",\"id\":\"2\"}\n{\"cmd\":\"ping\","
                  "\"id\":\"3\"}\n");
    service.closeInput();
    const auto hello = service.readEvent();
    ASSERT_TRUE(hello);
    const std::string models = (dir / "data/Quorvel-Harkener/models").string();
    EXPECT_EQ(*hello,
              json({{"event", "hello"},
                    {"protocol", 2},
                    {"engine", "HarkenerCore"},
                    {"modelFolder", "it_legal_v5b_c80-coreml"},
                    {"defaultModelDir", models + "/it_legal_v5b_c80-coreml"},
                    {"defaultVadFile", models + "/silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc"},
                    {"capabilities",
                     {"dictation", "file", "finalize", "analyze", "meetingFile", "meetingLive", "diarize",
                      "systemAudio"}},
                    {"reserved", {"meeting"}},
                    {"pid", service.pid()}}));
    std::vector<std::string> ids;
    while (auto event = service.readEvent())
        ids.push_back((*event)["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(service.wait(), 0) << "end of input ends the service cleanly";
}

TEST_F(PipeTest, AServiceThatDecodesNoAudioNeverLoadsFFmpeg) {
    // FFmpeg and the libraries it depends on are loaded when audio is first decoded, not at every
    // start (which would map and relocate over a hundred libraries for a ping).
    ServiceProcess service(env());
    service.write("{\"cmd\":\"ping\",\"id\":\"1\"}\n");
    ASSERT_TRUE(service.readEvent()); // hello
    const auto pong = service.readEvent();
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["event"], "pong");
    std::ifstream maps("/proc/" + std::to_string(service.pid()) + "/maps");
    ASSERT_TRUE(maps.good());
    std::string line;
    while (std::getline(maps, line)) {
        EXPECT_EQ(line.find("libavformat"), std::string::npos) << line;
        EXPECT_EQ(line.find("libavcodec"), std::string::npos) << line;
        EXPECT_EQ(line.find("libswresample"), std::string::npos) << line;
    }
    service.closeInput();
    EXPECT_EQ(service.wait(), 0);
}

TEST_F(PipeTest, BlankLinesGiveNothingAndSpacesAroundACommandAreTrimmed) {
    const auto events =
        session("\n   \n\t\t\n\r\n \xC2\xA0\t\r\n  \t{\"cmd\":\"ping\",\"id\":7}\t \r\n{\"cmd\":\"ping\"}");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["event"], "hello");
    EXPECT_EQ(events[1], json({{"event", "pong"}, {"id", "7"}, {"protocol", 2}}))
        << "a numeric id comes back as text";
    EXPECT_EQ(events[2], json({{"event", "pong"}, {"protocol", 2}}))
        << "a last line without line feed counts";
}

TEST_F(PipeTest, LinesThatAreNotCommandsAreReportedWithTheirFirst200Characters) {
    const std::string eGrave = "e\xCC\x80"; // one character, three bytes
    std::string accents, combined;
    for (int i = 0; i < 300; ++i) {
        accents += "\xC3\xA8";
        combined += eGrave;
    }
    const std::string longJunk(1000, 'x');
    std::string combined200;
    for (int i = 0; i < 200; ++i)
        combined200 += eGrave;
    const std::pair<std::string, std::string> cases[] = {
        {"not json", "not json"},
        {R"(["cmd","ping"])", R"(["cmd","ping"])"},
        {R"("ping")", R"("ping")"},
        {R"({"id":"9"})", R"({"id":"9"})"},
        {R"({"cmd":5,"id":"9"})", R"({"cmd":5,"id":"9"})"},
        {longJunk, longJunk.substr(0, 200)},
        {accents, accents.substr(0, 400)},
        {combined, combined200},
        {"\xFF\xFE{\"cmd\":\"ping\"}", "\xEF\xBF\xBD\xEF\xBF\xBD{\"cmd\":\"ping\"}"},
    };
    std::string input;
    for (const auto &c : cases)
        input += c.first + "\n";
    // Ill-formed UTF-8 inside a valid command is replaced, and the command still runs.
    input += "{\"cmd\":\"pi\xC3\x28ng\"}\n";
    input += "{\"cmd\":\"ping\",\"id\":\"alive\"}\n";
    const auto events = session(input);
    ASSERT_EQ(events.size(), std::size(cases) + 3);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(events[i + 1], badCommand(cases[i].second)) << cases[i].first.substr(0, 40);
    EXPECT_EQ(events[std::size(cases) + 1], json({{"event", "error"},
                                                  {"code", "unknownCommand"},
                                                  {"message", "unknown command pi\xEF\xBF\xBD(ng"}}));
    EXPECT_EQ(events.back()["id"], "alive");
}

TEST_F(PipeTest, HostileLinesNeverStopTheService) {
    const std::string tenMegabytes(10 * 1024 * 1024, 'a');
    const std::string deep(200000, '[');
    std::string input;
    input += R"({"cmd":"ping","id":"big","pad":")" + tenMegabytes + "\"}\n"; // a valid 10 MB command
    input += tenMegabytes + "\n";                                            // 10 MB of junk
    input += deep + "\n";                                                    // nesting far too deep
    input += R"({"cmd":"ping","id":"deep","x":)" + std::string(1000, '[') + std::string(1000, ']') + "}\n";
    const std::string withNul("{\"cmd\":\"ping\",\"id\":\"nul\0\"}", 26);
    input += withNul + "\n";
    input += R"({"cmd":"ping","id":1e300})"
             "\n";
    input += R"({"cmd":"transcribeFile","path":5,"id":"w"})"
             "\n";
    input += R"({"cmd":"ping","id":"end"})"
             "\n";
    const auto events = session(input);
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[1]["id"], "big");
    EXPECT_EQ(events[2], badCommand(std::string(200, 'a')));
    EXPECT_EQ(events[3], badCommand(std::string(200, '[')));
    EXPECT_EQ(events[4], badCommand(R"({"cmd":"ping","id":"deep","x":)" + std::string(170, '[')));
    EXPECT_EQ(events[5], badCommand(withNul))
        << "a raw control character inside a JSON text is not valid JSON";
    EXPECT_EQ(events[6]["id"], "1e+300");
    EXPECT_EQ(events[7], json({{"event", "error"},
                               {"id", "w"},
                               {"code", "badCommand"},
                               {"message", "transcribeFile needs \"path\""}}))
        << "an argument of the wrong type counts as absent";
    EXPECT_EQ(events[8]["id"], "end");
}

TEST_F(PipeTest, LoadOfAMissingModelReportsModelMissingAndStatusKeepsTheError) {
    ServiceProcess service(env());
    ASSERT_EQ(service.readEvent().value()["event"], "hello");
    service.writeLine(R"({"cmd":"status","id":"s0"})");
    auto status = service.readEvent().value();
    EXPECT_EQ(status["loaded"], false);
    EXPECT_EQ(status["loadError"], nullptr);
    EXPECT_EQ(status["voiceDetector"], false);
    EXPECT_EQ(status["modelDir"], (dir / "data/Quorvel-Harkener/models/it_legal_v5b_c80-coreml").string());

    service.writeLine(R"({"cmd":"load","id":"L"})");
    const std::string expected = "speech model not found in " + status["modelDir"].get<std::string>() +
                                 ": Preprocessor.mlmodelc is missing";
    EXPECT_EQ(service.readEvent().value(),
              json({{"event", "error"}, {"id", "L"}, {"code", "modelMissing"}, {"message", expected}}));
    service.writeLine(R"({"cmd":"status"})");
    status = service.readEvent().value();
    EXPECT_EQ(status["loaded"], false);
    EXPECT_EQ(status["loading"], false);
    EXPECT_EQ(status["loadError"], expected);
    service.writeLine(R"({"cmd":"start","id":"x"})");
    EXPECT_EQ(service.readEvent().value(),
              json({{"event", "error"}, {"id", "x"}, {"code", "notReady"}, {"message", expected}}));
    service.closeInput();
    EXPECT_FALSE(service.readEvent());
    EXPECT_EQ(service.wait(), 0);
}

TEST_F(PipeTest, QuitEndsWithStatusZeroAndLaterLinesAreNeverRead) {
    const auto events = session("{\"cmd\":\"ping\",\"id\":\"1\"}\n{\"cmd\":\"quit\",\"id\":\"q\"}\n"
                                "{\"cmd\":\"ping\",\"id\":\"after\"}\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["id"], "1");
}

TEST_F(PipeTest, ShutdownHasNoRaceOverManyRounds) {
    // Each round ends a busy service a different way: quit or end of input, with a load in
    // flight and events still queued. Every round must end whole, with status 0.
    for (int round = 0; round < 50; ++round) {
        std::string input;
        const int pings = 20 + round * 7;
        for (int i = 0; i < pings; ++i) {
            input += R"({"cmd":"ping","id":")" + std::to_string(i) + "\"}\n";
            if (i == pings / 2)
                input += R"({"cmd":"load","modelDir":"/nowhere"})"
                         "\n";
        }
        if (round % 2 == 0)
            input += "{\"cmd\":\"quit\"}\n";
        int status = -1;
        const auto events = session(input, &status);
        ASSERT_EQ(status, 0) << "round " << round;
        int pongs = 0;
        for (const auto &event : events)
            if (event["event"] == "pong") {
                EXPECT_EQ(event["id"], std::to_string(pongs)) << "round " << round;
                ++pongs;
            }
        ASSERT_EQ(pongs, pings) << "round " << round;
        ASSERT_EQ(events[0]["event"], "hello");
    }
}

namespace {

// Lines for the seeded hostile stream: each round sends some hostile lines and real commands in
// one write, and knows what the service must answer.
class HostileRounds {
public:
    explicit HostileRounds(uint64_t seed) : rng_(seed) {}

    struct Round {
        std::string bytes;
        std::map<std::string, json> answers; // by id: the exact event a command must get
        std::set<std::string> loads;         // ids of loads, answered later from their task
        int refused = 0;                     // lines that get one "badCommand" without an id
    };

    Round next(int round) {
        Round r;
        const int lines = 1 + static_cast<int>(pick(4));
        for (int i = 0; i < lines; ++i) {
            const std::string id = "r" + std::to_string(round) + "-" + std::to_string(i);
            if (pick(2) == 0)
                hostile(r, id);
            else
                command(r, id);
        }
        // Every round ends with a command, so the round is over when its answer has come.
        command(r, "r" + std::to_string(round) + "-end");
        return r;
    }

private:
    uint64_t pick(uint64_t n) { return rng_.next() % n; }

    static json pong(const std::string &id) { return {{"event", "pong"}, {"id", id}, {"protocol", 2}}; }
    static json error(const std::string &id, const std::string &code, const std::string &message) {
        return {{"event", "error"}, {"id", id}, {"code", code}, {"message", message}};
    }

    // A real command and its answer; a load runs as a job while the next lines are handled.
    void command(Round &r, const std::string &id) {
        switch (pick(6)) {
        case 0:
            r.bytes += R"({"cmd":"load","modelDir":"/nowhere/model","id":")" + id + "\"}\n";
            r.loads.insert(id);
            break;
        case 1:
            r.bytes +=
                R"({"cmd":"transcribeFile","path":"/nowhere/a.wav","speed":1e308,"id":")" + id + "\"}\n";
            r.answers[id] = error(id, "fileMissing", "no file at /nowhere/a.wav");
            break;
        case 2:
            r.bytes += R"({"id":")" + id +
                       R"(","cmd":"cancel"})"
                       "\n";
            r.answers[id] = {{"event", "cancelled"}, {"id", id}, {"what", "nothing"}};
            break;
        case 3:
            r.bytes += R"({"cmd":"terms.list","limit":-1e308,"id":")" + id + "\"}\n";
            r.answers[id] = error(id, "notEnabled", "send dictation.enable first");
            break;
        case 4:
            r.bytes += R"({"cmd":"nosuch.command","id":")" + id + "\"}\n";
            r.answers[id] = error(id, "unknownCommand", "unknown command nosuch.command");
            break;
        default:
            r.bytes += R"({"cmd":"ping","id":")" + id + "\"}\n";
            r.answers[id] = pong(id);
            break;
        }
    }

    // A hostile line: either refused as a whole, or a command that must still be answered.
    void hostile(Round &r, const std::string &id) {
        switch (pick(9)) {
        case 0: { // nesting past the limit, bare or inside a command
            const std::size_t depth = 513 + pick(100000);
            r.bytes += (pick(2) ? R"({"cmd":"ping","id":")" + id + R"(","x":)" : std::string()) +
                       std::string(depth, pick(2) ? '[' : '{') + "\n";
            ++r.refused;
            break;
        }
        case 1: { // deep but allowed nesting
            const std::size_t depth = 1 + pick(500);
            r.bytes += R"({"cmd":"ping","id":")" + id + R"(","x":)" + std::string(depth, '[') +
                       std::string(depth, ']') + "}\n";
            r.answers[id] = pong(id);
            break;
        }
        case 2: { // numbers past every range: refused when they overflow a double, else answered
            static const char *const numbers[] = {"1e400",
                                                  "-1e400",
                                                  "1e-400",
                                                  "123456789012345678901234567890",
                                                  "-9223372036854775809",
                                                  "18446744073709551616"};
            const std::size_t n = pick(std::size(numbers));
            r.bytes += R"({"cmd":"ping","id":")" + id + R"(","speed":)" + numbers[n] + "}\n";
            if (n < 2)
                ++r.refused;
            else
                r.answers[id] = pong(id);
            break;
        }
        case 3: { // a huge whole-number id comes back as its decimal text
            const uint64_t value = rng_.next();
            r.bytes += R"({"cmd":"ping","id":)" + std::to_string(value) + "}\n";
            r.answers[std::to_string(value)] = pong(std::to_string(value));
            break;
        }
        case 4: { // ill-formed UTF-8 inside the id: repaired, and the command runs
            std::string raw = id;
            for (int i = 0; i < 3; ++i)
                raw += static_cast<char>(0x80 + pick(0x80));
            const std::string repaired = harkener::repairUtf8(raw);
            r.bytes += R"({"cmd":"ping","id":")" + raw + "\"}\n";
            r.answers[repaired] = pong(repaired);
            break;
        }
        case 5: // a raw NUL is not JSON; an escaped one is text like any other
            if (pick(2)) {
                r.bytes += std::string("{\"cmd\":\"ping\",\"id\":\"") + id + std::string("\0\"}\n", 4);
                ++r.refused;
            } else {
                r.bytes += R"({"cmd":"ping","id":")" + id +
                           R"(\u0000"})"
                           "\n";
                r.answers[id + std::string(1, '\0')] = pong(id + std::string(1, '\0'));
            }
            break;
        case 6: { // bytes that are no JSON text at all (never a line break)
            std::string junk = "x";
            for (uint64_t i = 0, n = 1 + pick(300); i < n; ++i) {
                const char c = static_cast<char>(pick(256));
                junk += c == '\n' ? ' ' : c;
            }
            r.bytes += junk + "\n";
            ++r.refused;
            break;
        }
        case 7: // lines with nothing on them get no answer
            r.bytes += pick(2) ? "\n" : " \t\r\n";
            break;
        default: // a 10 MB line, a few per stream: junk, or a command carrying a long text
            if (bigLines_ >= 2) {
                r.bytes += R"({"cmd":"ping","id":")" + id + "\"}\n";
                r.answers[id] = pong(id);
            } else if (++bigLines_ % 2) {
                r.bytes += std::string(10 * 1024 * 1024, 'a') + "\n";
                ++r.refused;
            } else {
                r.bytes += R"({"cmd":"ping","id":")" + id + R"(","pad":")" +
                           std::string(10 * 1024 * 1024, 'p') + "\"}\n";
                r.answers[id] = pong(id);
            }
            break;
        }
    }

    DuzezorEduzu::SplitMix64 rng_;
    int bigLines_ = 0;
};

} // namespace

TEST_F(PipeTest, ASeededStreamOfHostileLinesAndCommandsGetsEveryAnswer) {
    for (const uint64_t seed : {0x5eed0001ULL, 0x5eed0002ULL}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        HostileRounds rounds(seed);
        ServiceProcess service(env());
        ASSERT_EQ(service.readEvent().value()["event"], "hello");
        std::set<std::string> loadsPending;
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            auto r = rounds.next(round);
            service.write(r.bytes);
            loadsPending.insert(r.loads.begin(), r.loads.end());
            int refused = 0;
            // Lines are handled in order: the round is over when each of its commands has its answer
            // (a load's comes from its task, maybe in a later round).
            while (!r.answers.empty() || refused < r.refused) {
                const auto event = service.readEvent();
                ASSERT_TRUE(event) << "the service stopped";
                if (!event->contains("id")) {
                    ASSERT_EQ((*event)["code"], "badCommand") << event->dump();
                    ++refused;
                    continue;
                }
                const std::string id = (*event)["id"];
                if (loadsPending.erase(id)) {
                    EXPECT_EQ((*event)["event"], "error") << event->dump();
                    EXPECT_TRUE((*event)["code"] == "modelMissing" || (*event)["code"] == "loading")
                        << event->dump();
                    continue;
                }
                const auto expected = r.answers.find(id);
                ASSERT_NE(expected, r.answers.end()) << "unexpected " << event->dump().substr(0, 300);
                EXPECT_EQ(*event, expected->second);
                r.answers.erase(expected);
            }
            EXPECT_EQ(refused, r.refused);
        }
        // Loads still running get their answers too (at the end of input the service would drop them).
        while (!loadsPending.empty()) {
            const auto event = service.readEvent();
            ASSERT_TRUE(event) << "the service stopped with loads unanswered";
            ASSERT_TRUE(event->contains("id")) << event->dump();
            EXPECT_TRUE(loadsPending.erase((*event)["id"])) << event->dump();
        }
        service.closeInput();
        EXPECT_FALSE(service.readEvent());
        EXPECT_EQ(service.wait(), 0);
    }
}
