#include "harkener-speech/Command.h"
#include "harkener-speech/Out.h"
#include "harkener-speech/Rounding.h"
#include "harkener-speech/SystemAudio/ProcessTapCapture.h"
#include "harkener-speech/SystemAudio/PulseSystemAudioCommands.h"

#include "platform/crypto/Base64.h"
#include "tests/harkener-speech/ServiceProcess.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/PrivatePulse.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Tone.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using harkener::Command;
using harkener::Out;
using nlohmann::json;

// Ids that belong to no process, so the test process and its children are not the service's family.
constexpr int32_t kSysAudioNobody = INT32_MAX;

// Collects the event lines the commands write.
class SysAudioEvents {
public:
    SysAudioEvents()
        : out_([this](std::string_view bytes) {
              std::lock_guard lock(mutex_);
              std::istringstream in{std::string(bytes)};
              for (std::string line; std::getline(in, line);)
                  if (!line.empty())
                      events_.push_back(json::parse(line));
          }) {}
    Out &out() { return out_; }
    std::vector<json> all() {
        out_.flush();
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<json> named(const std::string &event) {
        std::vector<json> found;
        for (const auto &e : all())
            if (e.value("event", "") == event)
                found.push_back(e);
        return found;
    }
    std::optional<json> awaitNamed(const std::string &event, size_t count = 1) {
        if (!test_support::waitUntil([&] { return named(event).size() >= count; }))
            return std::nullopt;
        return named(event)[count - 1];
    }

private:
    std::mutex mutex_;
    std::vector<json> events_;
    Out out_;
};

// Standard error redirected into a file for one test, to read the service's log lines.
class SysAudioStderr {
public:
    explicit SysAudioStderr(const std::filesystem::path &file) : file_(file) {
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~SysAudioStderr() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    size_t count(const std::string &text) const {
        std::ifstream in(file_);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(text) != std::string::npos;
        return n;
    }
    bool await(const std::string &text) const {
        return test_support::waitUntil([&] { return count(text) > 0; });
    }

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

// A process group playing a 1 kHz tone into the default sink through pacat, stopped at the end.
class SysAudioPlayer {
public:
    // `script` runs under sh with TONE set to a raw float32 mono 48 kHz tone file.
    SysAudioPlayer(const std::filesystem::path &tone, const std::string &script) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const std::string full = "export TONE='" + tone.string() + "'; " + script;
        const char *args[] = {"sh", "-c", full.c_str(), nullptr};
        if (posix_spawnp(&pid_, "sh", nullptr, &attr, const_cast<char *const *>(args), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~SysAudioPlayer() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

std::string sysAudioPlayCommand() {
    return "pacat --playback --raw --format=float32le --rate=48000 --channels=1 --latency-msec=20 \"$TONE\"";
}

std::filesystem::path sysAudioToneFile(const std::filesystem::path &folder, float amplitude = 0.5f,
                                       const std::string &name = "tone.raw") {
    const auto tone = testsupport::makeTone(amplitude == 0.5f ? 1000 : 700, 48000, 48000 * 30, amplitude);
    const auto path = folder / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(tone.data()),
              static_cast<std::streamsize>(tone.size() * sizeof(float)));
    return path;
}

Command sysAudioCommand(const json &object) {
    return *Command::parse(object.dump());
}

size_t sysAudioDecodedSize(const std::string &base64) {
    size_t pad = 0;
    while (pad < base64.size() && base64[base64.size() - 1 - pad] == '=')
        ++pad;
    return base64.size() / 4 * 3 - pad;
}

// Chunks after the first `from`.
std::vector<double> sysAudioPeaks(SysAudioEvents &events, size_t from = 0) {
    std::vector<double> peaks;
    const auto chunks = events.named("systemAudio");
    for (size_t i = from; i < chunks.size(); ++i)
        peaks.push_back(chunks[i]["peak"].get<double>());
    return peaks;
}

#define SYS_AUDIO_START_DAEMON(pulse)                                                                        \
    testsupport::PrivatePulse pulse;                                                                         \
    if (!pulse.started())                                                                                    \
    GTEST_SKIP() << pulse.failure()

TEST(SystemAudioCommandsTest, StreamsTheSinkAndAnswersTheFamily) {
    SYS_AUDIO_START_DAEMON(pulse);
    SysAudioStderr errors(pulse.folder() / "stderr.log");
    SysAudioPlayer player(sysAudioToneFile(pulse.folder()), sysAudioPlayCommand());
    SysAudioEvents events;
    {
        harkener::PulseSystemAudioCommands commands(events.out(), harkener::SystemAudioBackends::pulse(),
                                                    kSysAudioNobody);
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.status"}, {"id", "q"}}));
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s1"}, {"chunkMs", 100}}));
        const auto started = events.awaitNamed("systemAudioStarted");
        ASSERT_TRUE(started);
        EXPECT_EQ((*started)["id"], "s1");
        EXPECT_EQ((*started)["method"], "tap");
        EXPECT_EQ((*started)["status"], "unknown");
        EXPECT_EQ((*started)["sampleRate"], 16000);
        ASSERT_TRUE((*started)["sourceRate"].is_number_float());
        const double rate = (*started)["sourceRate"].get<double>();
        EXPECT_EQ(errors.count("system audio: process tap at " + std::to_string(int(rate)) +
                               ".0 Hz, permission unknown"),
                  1u);

        ASSERT_TRUE(test_support::waitUntil([&] {
            for (const auto &chunk : events.named("systemAudio"))
                if (chunk["peak"].get<double>() > 0.1)
                    return true;
            return false;
        })) << "no loud chunk";
        for (const auto &chunk : events.named("systemAudio")) {
            EXPECT_EQ(sysAudioDecodedSize(chunk["pcm"].get<std::string>()), 3200u);
            EXPECT_FALSE(chunk.contains("id"));
        }

        commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s2"}}));
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.foo"}, {"id", "f"}}));
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.stop"}, {"id", "t1"}}));
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.status"}, {"id", "after"}}));
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.stop"}, {"id", "t2"}}));
        commands.stopAll();
    }
    const auto all = events.all();
    std::map<std::string, json> byId;
    size_t stoppedAt = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].contains("id"))
            byId[all[i]["id"].get<std::string>()] = all[i];
        if (all[i].value("id", "") == "t1")
            stoppedAt = i;
    }
    EXPECT_EQ(byId["q"],
              (json{{"event", "systemAudioStatus"}, {"id", "q"}, {"status", "unknown"}, {"method", "tap"}}));
    EXPECT_EQ(byId["s2"]["code"], "busy");
    EXPECT_EQ(byId["s2"]["message"], "system audio already running");
    EXPECT_EQ(byId["f"]["code"], "unknownCommand");
    EXPECT_EQ(byId["f"]["message"], "unknown command systemAudio.foo");
    EXPECT_EQ(byId["t1"], (json{{"event", "systemAudioStopped"}, {"id", "t1"}, {"reason", "stopped"}}));
    EXPECT_EQ(byId["t2"]["reason"], "stopped") << "stop when idle answers too";
    ASSERT_GT(stoppedAt, 0u);
    for (size_t i = stoppedAt; i < all.size(); ++i)
        EXPECT_NE(all[i]["event"], "systemAudio") << "a chunk after the stop";
}

TEST(SystemAudioCommandsTest, LeavesOutTheExcludedFamilyAndFollowsNewStreams) {
    SYS_AUDIO_START_DAEMON(pulse);
    SysAudioStderr errors(pulse.folder() / "stderr.log");
    const auto tone = sysAudioToneFile(pulse.folder());
    SysAudioEvents events;
    // The excluded process waits for the word to play, through a shell of its own, so its pacat
    // is a grandchild that appears while capturing.
    const auto go = pulse.folder() / "go.fifo";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    SysAudioPlayer ours(tone, "read word < '" + go.string() + "'; sh -c '" + sysAudioPlayCommand() +
                                  "; true'; true");
    harkener::PulseSystemAudioCommands commands(events.out(), harkener::SystemAudioBackends::pulse(),
                                                kSysAudioNobody);
    commands.handle(sysAudioCommand(
        {{"cmd", "systemAudio.start"}, {"chunkMs", 20}, {"excludePids", {static_cast<int>(ours.pid())}}}));
    const auto started = events.awaitNamed("systemAudioStarted");
    ASSERT_TRUE(started);
    ASSERT_EQ((*started)["method"], "tap");
    EXPECT_EQ(errors.count("process(es) of ours excluded"), 0u) << "nothing of ours plays yet";

    std::ofstream(go) << "go" << std::endl;
    ASSERT_TRUE(errors.await("system audio: 1 process(es) of ours excluded (ok)"))
        << "the new stream was not excluded";
    const size_t from = events.named("systemAudio").size();
    ASSERT_TRUE(test_support::waitUntil([&] { return sysAudioPeaks(events, from).size() >= 10; }));
    for (const double peak : sysAudioPeaks(events, from))
        EXPECT_LT(peak, 0.01) << "the excluded tone leaked";

    // A player outside the family: a direct child of the test process.
    SysAudioPlayer stranger(tone, sysAudioPlayCommand());
    EXPECT_TRUE(test_support::waitUntil([&] {
        for (const double peak : sysAudioPeaks(events, from))
            if (peak > 0.1)
                return true;
        return false;
    })) << "the other process's tone is missing";
    EXPECT_EQ(errors.count("process(es) of ours excluded"), 1u) << "a change that kept the set was logged";
    commands.stopAll();
}

// A primary capture that never starts.
class SysAudioRefusingTap final : public harkener::SystemAudioBackend {
public:
    void start(const std::set<int32_t> &, std::shared_ptr<harkener::SystemAudioChunker>,
               std::function<void()>) override {
        throw harkener::ProcessTapCapture::Failure("pa_stream_set_monitor_stream", 9);
    }
    void stop() override {}
    double sourceRate() const override { return 0; }
};

TEST(SystemAudioCommandsTest, FallsBackToTheWholeOutputWhenThePrimaryFails) {
    SYS_AUDIO_START_DAEMON(pulse);
    SysAudioStderr errors(pulse.folder() / "stderr.log");
    SysAudioPlayer player(sysAudioToneFile(pulse.folder()), sysAudioPlayCommand());
    SysAudioEvents events;
    auto backends = harkener::SystemAudioBackends::pulse();
    backends.makeTap = [] { return std::make_unique<SysAudioRefusingTap>(); };
    harkener::PulseSystemAudioCommands commands(events.out(), backends, kSysAudioNobody);
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s"}, {"chunkMs", 20.9}}));
    const auto started = events.awaitNamed("systemAudioStarted");
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, (json{{"event", "systemAudioStarted"},
                              {"id", "s"},
                              {"status", "authorized"},
                              {"method", "screenCapture"},
                              {"sourceRate", 48000},
                              {"sampleRate", 16000}}));
    EXPECT_TRUE((*started)["sourceRate"].is_number_integer());
    EXPECT_EQ(
        errors.count("system audio: process tap not available (pa_stream_set_monitor_stream failed (9)), "
                     "trying screen capture"),
        1u);
    const auto chunk = events.awaitNamed("systemAudio");
    ASSERT_TRUE(chunk);
    EXPECT_EQ(sysAudioDecodedSize((*chunk)["pcm"].get<std::string>()), 640u) << "20.9 ms is 320 samples";
    commands.stopAll();
}

// A primary capture whose sink vanished between reading the default and connecting: it reports
// the end of its recording, then its start fails.
class SysAudioVanishingTap final : public harkener::SystemAudioBackend {
public:
    void start(const std::set<int32_t> &, std::shared_ptr<harkener::SystemAudioChunker>,
               std::function<void()> onFail) override {
        onFail();
        throw harkener::ProcessTapCapture::Failure("pa_stream_connect_record", 5);
    }
    void stop() override {}
    double sourceRate() const override { return 0; }
};

TEST(SystemAudioCommandsTest, AnEndReportedByAFailedPrimaryLeavesTheFallbackRunning) {
    SYS_AUDIO_START_DAEMON(pulse);
    SysAudioStderr errors(pulse.folder() / "stderr.log");
    SysAudioPlayer player(sysAudioToneFile(pulse.folder()), sysAudioPlayCommand());
    SysAudioEvents events;
    auto backends = harkener::SystemAudioBackends::pulse();
    backends.makeTap = [] { return std::make_unique<SysAudioVanishingTap>(); };
    harkener::PulseSystemAudioCommands commands(events.out(), backends, kSysAudioNobody);
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s"}, {"chunkMs", 20}}));
    const auto started = events.awaitNamed("systemAudioStarted");
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["method"], "screenCapture");
    // Half a second of sound after the start: the fallback was not stopped by the primary's report.
    ASSERT_TRUE(test_support::waitUntil([&] {
        const auto peaks = sysAudioPeaks(events);
        return std::count_if(peaks.begin(), peaks.end(), [](double peak) { return peak > 0.1; }) >= 25 ||
               !events.named("systemAudioStopped").empty();
    }));
    EXPECT_TRUE(events.named("systemAudioStopped").empty()) << "the fallback was stopped";
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "again"}}));
    const auto busy = events.awaitNamed("error");
    ASSERT_TRUE(busy);
    EXPECT_EQ((*busy)["code"], "busy");
    commands.stopAll();
}

// A capture that ends on its own as soon as it starts, from a thread of its own.
class SysAudioEndingCapture final : public harkener::SystemAudioBackend {
public:
    void start(const std::set<int32_t> &, std::shared_ptr<harkener::SystemAudioChunker>,
               std::function<void()> onFail) override {
        thread_ = std::jthread([onFail = std::move(onFail)] { onFail(); });
    }
    void stop() override {
        if (thread_.joinable())
            thread_.join();
    }
    double sourceRate() const override { return 48000; }

private:
    std::jthread thread_;
};

size_t sysAudioAddressSpaceKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoul(line.substr(7));
    return 0;
}

TEST(SystemAudioCommandsTest, CapturesThatEndKeepNoThreadBehind) {
    harkener::SystemAudioBackends backends;
    backends.tapAvailable = [] { return true; };
    backends.makeTap = [] { return std::make_unique<SysAudioEndingCapture>(); };
    SysAudioEvents events;
    harkener::PulseSystemAudioCommands commands(events.out(), backends, kSysAudioNobody);
    // Each thread kept unjoined holds its stack's address space.
    pthread_attr_t attr;
    size_t stack = 0;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    constexpr size_t cycles = 40;
    size_t before = 0;
    for (size_t cycle = 0; cycle <= cycles; ++cycle) {
        if (cycle == 1)
            before = sysAudioAddressSpaceKb(); // after the first, which starts what lives on
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}}));
        ASSERT_TRUE(events.awaitNamed("systemAudioStopped", cycle + 1)) << "cycle " << cycle;
    }
    EXPECT_TRUE(events.named("error").empty());
    const size_t grown = sysAudioAddressSpaceKb() - std::min(before, sysAudioAddressSpaceKb());
    EXPECT_LT(grown * 1024, cycles * stack / 2)
        << "grew by " << grown << " kB over " << cycles << " failures";
}

TEST(SystemAudioCommandsTest, ReportsADaemonThatGoesAway) {
    std::optional<testsupport::PrivatePulse> pulse(std::in_place);
    if (!pulse->started())
        GTEST_SKIP() << pulse->failure();
    testsupport::AudioFixtureFolder folder;
    SysAudioStderr errors(folder / "stderr.log");
    SysAudioEvents events;
    harkener::PulseSystemAudioCommands commands(events.out(), harkener::SystemAudioBackends::pulse(),
                                                kSysAudioNobody);
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s"}}));
    ASSERT_TRUE(events.awaitNamed("systemAudioStarted"));
    const std::string server = pulse->serverAddress();
    pulse.reset(); // stops the daemon
    test_support::ScopedEnv keep("PULSE_SERVER", server.c_str());
    const auto stopped = events.awaitNamed("systemAudioStopped");
    ASSERT_TRUE(stopped) << "the failure was not reported";
    EXPECT_EQ(*stopped, (json{{"event", "systemAudioStopped"}, {"reason", "failed"}}));
    EXPECT_TRUE(errors.await("system audio (process tap) stopped: "));
    commands.stopAll();
    // Nothing runs any more: a new start is not busy, and with no server it is unavailable.
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "again"}}));
    const auto error = events.awaitNamed("error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["code"], "systemAudioUnavailable");
}

TEST(SystemAudioCommandsTest, WithoutAServerTheFallbackIsUnavailable) {
    testsupport::AudioFixtureFolder folder;
    test_support::ScopedEnv server("PULSE_SERVER", ("unix:" + (folder / "nobody").string()).c_str());
    test_support::ScopedEnv noSpawn("PULSE_CLIENTCONFIG", (folder / "none.conf").c_str());
    SysAudioEvents events;
    harkener::PulseSystemAudioCommands commands(events.out(), harkener::SystemAudioBackends::pulse(),
                                                kSysAudioNobody);
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.status"}, {"id", "q"}}));
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s"}}));
    const auto all = events.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (json{{"event", "systemAudioStatus"},
                            {"id", "q"},
                            {"status", "authorized"},
                            {"method", "screenCapture"}}));
    EXPECT_EQ(all[1]["event"], "error");
    EXPECT_EQ(all[1]["code"], "systemAudioUnavailable");
    EXPECT_NE(all[1]["message"].get<std::string>().find("pa_context_connect"), std::string::npos);
}

TEST(SystemAudioCommandsTest, RefusesAChunkLengthThatIsNoUsableNumber) {
    // The back ends must not even be asked.
    harkener::SystemAudioBackends backends;
    backends.tapAvailable = [] {
        ADD_FAILURE() << "capture was tried";
        return false;
    };
    backends.makeScreen = [] { return std::make_unique<SysAudioRefusingTap>(); };
    SysAudioEvents events;
    harkener::PulseSystemAudioCommands commands(events.out(), backends, kSysAudioNobody);
    for (const char *line : {R"({"cmd":"systemAudio.start","id":"a","chunkMs":1e300})",
                             R"({"cmd":"systemAudio.start","id":"b","chunkMs":134217728})",
                             R"({"cmd":"systemAudio.start","id":"d","chunkMs":18446744073709551615})"}) {
        const auto command = Command::parse(line);
        ASSERT_TRUE(command) << line;
        commands.handle(*command);
    }
    for (const auto &e : events.all()) {
        EXPECT_EQ(e["code"], "badCommand") << e.dump();
        EXPECT_EQ(e["message"],
                  "chunkMs must be a number of milliseconds up to 134217727 (chunks are at least 10 ms)");
    }
    EXPECT_EQ(events.all().size(), 3u);
    EXPECT_EQ(harkener::SystemAudioChunker::chunkSamples(harkener::PulseSystemAudioCommands::kMaximumChunkMs),
              size_t(harkener::PulseSystemAudioCommands::kMaximumChunkMs) * 16);
}

TEST(SystemAudioCommandsTest, ExcludedPidsAreNumbersCutTo32Bits) {
    const struct {
        const char *line;
        std::set<int32_t> pids;
    } table[] = {
        {R"({"cmd":"x","excludePids":[12,34]})", {12, 34}},
        {R"({"cmd":"x","excludePids":["12"]})", {}},
        {R"({"cmd":"x","excludePids":[12,"34"]})", {}},
        {R"({"cmd":"x","excludePids":"12"})", {}},
        {R"({"cmd":"x"})", {}},
        {R"({"cmd":"x","excludePids":[4294967297, -1, 7.9]})", {1, -1, 7}},
        {R"({"cmd":"x","excludePids":[18446744073709551615]})", {-1}},
    };
    for (const auto &row : table)
        EXPECT_EQ(harkener::systemAudioExcludedPids(*Command::parse(row.line)), row.pids) << row.line;
}

TEST(SystemAudioCommandsTest, PeaksAreSentWithFourDecimals) {
    EXPECT_EQ(harkener::roundToFourDecimals(0.123456f), 0.1235);
    EXPECT_EQ(harkener::roundToFourDecimals(0.03125f), 0.0313);
}

TEST(SystemAudioCommandsTest, TheServiceStreamsTheComputersSound) {
    SYS_AUDIO_START_DAEMON(pulse);
    SysAudioPlayer player(sysAudioToneFile(pulse.folder()), sysAudioPlayCommand());
    ServiceProcess service({{"XDG_DATA_HOME", (pulse.folder() / "data").string()}},
                           pulse.folder() / "service.log");
    service.writeLine(R"({"cmd":"systemAudio.start","id":"s","chunkMs":50})");
    std::optional<json> started;
    bool loud = false;
    for (int n = 0; n < 2000 && !loud; ++n) {
        const auto event = service.readEvent();
        ASSERT_TRUE(event) << "the service ended early";
        if ((*event)["event"] == "systemAudioStarted")
            started = *event;
        if ((*event)["event"] == "systemAudio") {
            EXPECT_EQ(sysAudioDecodedSize((*event)["pcm"].get<std::string>()), 1600u);
            loud = (*event)["peak"].get<double>() > 0.1;
        }
        ASSERT_NE((*event)["event"], "error") << event->dump();
    }
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["method"], "tap");
    EXPECT_TRUE(loud);
    service.writeLine(R"({"cmd":"systemAudio.stop","id":"t"})");
    service.closeInput();
    std::optional<json> last;
    while (auto event = service.readEvent())
        last = event;
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, (json{{"event", "systemAudioStopped"}, {"id", "t"}, {"reason", "stopped"}}));
    EXPECT_EQ(service.wait(), 0);
}

int sysAudioRunPactl(const std::vector<std::string> &arguments) {
    std::vector<char *> args;
    std::vector<std::string> all = {"pactl"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    for (auto &a : all)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pactl", nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SystemAudioCommandsTest, ASinkThatGoesAwayStopsTheCaptureAndLeavesNothingToRecord) {
    SYS_AUDIO_START_DAEMON(pulse);
    SysAudioStderr errors(pulse.folder() / "stderr.log");
    SysAudioEvents events;
    harkener::PulseSystemAudioCommands commands(events.out(), harkener::SystemAudioBackends::pulse(),
                                                kSysAudioNobody);
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s"}}));
    ASSERT_TRUE(events.awaitNamed("systemAudioStarted"));
    ASSERT_EQ(sysAudioRunPactl({"unload-module", "module-null-sink"}), 0);
    const auto stopped = events.awaitNamed("systemAudioStopped");
    ASSERT_TRUE(stopped) << "the end of the sink was not reported";
    EXPECT_EQ(*stopped, (json{{"event", "systemAudioStopped"}, {"reason", "failed"}}));

    commands.handle(sysAudioCommand({{"cmd", "systemAudio.status"}, {"id", "q"}}));
    commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "again"}}));
    const auto status = events.awaitNamed("systemAudioStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["method"], "screenCapture") << "no default sink, no primary capture";
    const auto error = events.awaitNamed("error");
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["id"], "again");
    EXPECT_EQ((*error)["code"], "systemAudioUnavailable");
    EXPECT_NE((*error)["message"].get<std::string>().find("no display"), std::string::npos) << error->dump();
}

#undef SYS_AUDIO_START_DAEMON

} // namespace

namespace {

// The standard output of a pactl call; empty when it failed.
std::string sysAudioPactlOutput(const std::string &arguments) {
    std::string text;
    if (FILE *pipe = ::popen(("pactl " + arguments).c_str(), "r")) {
        char buffer[512];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        if (::pclose(pipe) != 0)
            text.clear();
    }
    return text;
}

// The index of the sink input of the client whose process is `pid`.
std::optional<std::string> sysAudioSinkInputOf(pid_t pid) {
    std::optional<std::string> index;
    std::istringstream in(sysAudioPactlOutput("list sink-inputs"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Sink Input #", 0) == 0)
            index = line.substr(12);
        else if (index &&
                 line.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos)
            return index;
    }
    return std::nullopt;
}

// The sink input of a player once it plays.
std::string sysAudioAwaitSinkInput(pid_t player) {
    std::optional<std::string> index;
    test_support::waitUntil([&] { return (index = sysAudioSinkInputOf(player)).has_value(); });
    return index.value_or("");
}

bool sysAudioLoudAfter(SysAudioEvents &events, size_t from, double above = 0.1) {
    return test_support::waitUntil([&] {
        for (const double peak : sysAudioPeaks(events, from))
            if (peak > above)
                return true;
        return false;
    });
}

std::string sysAudioPlayOn(const std::string &sink) {
    return "exec pacat --playback --raw --format=float32le --rate=48000 --channels=1 --latency-msec=20 "
           "--device=" +
           sink + " \"$TONE\"";
}

enum class SysAudioMethod { tap, screenCapture };

harkener::SystemAudioBackends sysAudioBackendsFor(SysAudioMethod method) {
    auto backends = harkener::SystemAudioBackends::pulse();
    if (method == SysAudioMethod::screenCapture)
        backends.makeTap = [] { return std::make_unique<SysAudioRefusingTap>(); };
    return backends;
}

const char *sysAudioMethodName(SysAudioMethod method) {
    return method == SysAudioMethod::tap ? "tap" : "screenCapture";
}

TEST(SystemAudioCommandsTest, FollowsTheDefaultOutputWhenTheUserSwitchesIt) {
    for (const SysAudioMethod method : {SysAudioMethod::tap, SysAudioMethod::screenCapture}) {
        SCOPED_TRACE(sysAudioMethodName(method));
        testsupport::PrivatePulse pulse;
        if (!pulse.started())
            GTEST_SKIP() << pulse.failure();
        SysAudioStderr errors(pulse.folder() / "stderr.log");
        SysAudioPlayer player(sysAudioToneFile(pulse.folder()), sysAudioPlayOn("nullsink"));
        const std::string input = sysAudioAwaitSinkInput(player.pid());
        ASSERT_FALSE(input.empty()) << "the tone does not play";
        SysAudioEvents events;
        harkener::PulseSystemAudioCommands commands(events.out(), sysAudioBackendsFor(method),
                                                    kSysAudioNobody);
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s"}, {"chunkMs", 20}}));
        const auto started = events.awaitNamed("systemAudioStarted");
        ASSERT_TRUE(started);
        ASSERT_EQ((*started)["method"], sysAudioMethodName(method));
        ASSERT_TRUE(sysAudioLoudAfter(events, 0)) << "no sound before the switch";

        // The user picks headphones: a new output becomes the default and the tone moves to it.
        std::string headset = sysAudioPactlOutput("load-module module-null-sink sink_name=headset");
        ASSERT_FALSE(headset.empty());
        headset.erase(headset.find_last_not_of("\n") + 1);
        ASSERT_EQ(sysAudioRunPactl({"set-default-sink", "headset"}), 0);
        ASSERT_EQ(sysAudioRunPactl({"move-sink-input", input, "headset"}), 0);
        size_t from = events.named("systemAudio").size() + 10;
        EXPECT_TRUE(sysAudioLoudAfter(events, from)) << "silent after the switch";
        EXPECT_TRUE(errors.await("system audio: recording the default output headset"));

        // The headphones go away: the server goes back to the first output, and so does the capture.
        ASSERT_EQ(sysAudioRunPactl({"unload-module", headset}), 0);
        from = events.named("systemAudio").size() + 10;
        EXPECT_TRUE(sysAudioLoudAfter(events, from)) << "silent after the headphones went away";
        EXPECT_TRUE(events.named("systemAudioStopped").empty());
        commands.stopAll();
    }
}

TEST(SystemAudioCommandsTest, RecordsAProgramPlayingToAnotherOutput) {
    for (const SysAudioMethod method : {SysAudioMethod::tap, SysAudioMethod::screenCapture}) {
        SCOPED_TRACE(sysAudioMethodName(method));
        testsupport::PrivatePulse pulse;
        if (!pulse.started())
            GTEST_SKIP() << pulse.failure();
        ASSERT_FALSE(sysAudioPactlOutput("load-module module-null-sink sink_name=headset").empty());
        SysAudioPlayer player(sysAudioToneFile(pulse.folder()), sysAudioPlayOn("headset"));
        ASSERT_FALSE(sysAudioAwaitSinkInput(player.pid()).empty()) << "the tone does not play";
        SysAudioEvents events;
        harkener::PulseSystemAudioCommands commands(events.out(), sysAudioBackendsFor(method),
                                                    kSysAudioNobody);
        commands.handle(sysAudioCommand({{"cmd", "systemAudio.start"}, {"id", "s"}, {"chunkMs", 20}}));
        ASSERT_TRUE(events.awaitNamed("systemAudioStarted"));
        EXPECT_TRUE(sysAudioLoudAfter(events, 0)) << "the other output was not recorded";
        commands.stopAll();
    }
}

TEST(SystemAudioCommandsTest, TheServiceFollowsTheSwitchAndKeepsLeavingOutTheFamily) {
    testsupport::PrivatePulse pulse;
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    // The front end's family plays loud, another program soft; both move to the headphones.
    SysAudioPlayer ours(sysAudioToneFile(pulse.folder()), sysAudioPlayOn("nullsink"));
    SysAudioPlayer other(sysAudioToneFile(pulse.folder(), 0.2f, "soft.raw"), sysAudioPlayOn("nullsink"));
    const std::string oursInput = sysAudioAwaitSinkInput(ours.pid());
    const std::string otherInput = sysAudioAwaitSinkInput(other.pid());
    ASSERT_FALSE(oursInput.empty() || otherInput.empty()) << "the tones do not play";
    ServiceProcess service({{"XDG_DATA_HOME", (pulse.folder() / "data").string()}},
                           pulse.folder() / "service.log");
    service.writeLine(R"({"cmd":"systemAudio.start","id":"s","chunkMs":20,"excludePids":[)" +
                      std::to_string(ours.pid()) + "]}");
    // Over a second of chunks, after the first ten (made before what the test just did): how many
    // carry the other program's tone, and how many the left-out one.
    struct Heard {
        size_t soft = 0;
        size_t leaks = 0;
    };
    // The capture begins with silence while the server sends nothing yet (the sink's first block
    // was taken in before the start): with `awaitSound` the second is counted from the first sound.
    const auto listen = [&](bool awaitSound) {
        Heard heard;
        for (size_t n = 0, silent = 0; n < 60;) {
            const auto event = service.readEvent();
            if (!event)
                break;
            EXPECT_NE((*event)["event"], "error") << event->dump();
            EXPECT_NE((*event)["event"], "systemAudioStopped") << event->dump();
            if ((*event)["event"] != "systemAudio")
                continue;
            const double peak = (*event)["peak"].get<double>();
            if (awaitSound && n == 0 && peak <= 0.1 && ++silent < 250)
                continue;
            if (n++ < 10)
                continue;
            heard.soft += peak > 0.1 && peak <= 0.3;
            heard.leaks += peak > 0.3;
        }
        return heard;
    };
    const Heard before = listen(true);
    EXPECT_GT(before.soft, 25u) << "the other program was not heard before the switch";
    EXPECT_EQ(before.leaks, 0u) << "the left-out tone was heard before the switch";
    ASSERT_FALSE(sysAudioPactlOutput("load-module module-null-sink sink_name=headset").empty());
    ASSERT_EQ(sysAudioRunPactl({"set-default-sink", "headset"}), 0);
    ASSERT_EQ(sysAudioRunPactl({"move-sink-input", otherInput, "headset"}), 0);
    ASSERT_EQ(sysAudioRunPactl({"move-sink-input", oursInput, "headset"}), 0);
    // Chunks already on their way were made before the switch: a status answer marks the switch.
    service.writeLine(R"({"cmd":"systemAudio.status","id":"mark"})");
    for (auto event = service.readEvent(); event && (*event)["event"] != "systemAudioStatus";)
        event = service.readEvent();
    const Heard after = listen(true);
    EXPECT_GT(after.soft, 25u) << "the other program was not heard after the switch";
    EXPECT_EQ(after.leaks, 0u) << "the left-out tone was heard after the switch";
    service.writeLine(R"({"cmd":"systemAudio.stop","id":"t"})");
    service.closeInput();
    while (service.readEvent()) {
    }
    EXPECT_EQ(service.wait(), 0);
}

// A tick (50 ms of 1 kHz) every half second for 30 s, as raw float32 mono at 48 kHz.
std::filesystem::path sysAudioTicksFile(const std::filesystem::path &folder) {
    std::vector<float> ticks(48000 * 30, 0.0f);
    for (size_t i = 0; i < ticks.size(); ++i)
        if (i % 24000 < 2400)
            ticks[i] =
                0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 48000));
    const auto path = folder / "ticks.raw";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(ticks.data()), static_cast<std::streamsize>(ticks.size() * 4));
    return path;
}

// Where each tick begins in 16 kHz samples, in seconds.
std::vector<double> sysAudioTickOnsets(const std::vector<int16_t> &samples) {
    std::vector<double> onsets;
    std::optional<size_t> lastLoud;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(static_cast<int>(samples[i])) < 4000)
            continue;
        if (!lastLoud || i - *lastLoud > 16000 / 5)
            onsets.push_back(static_cast<double>(i) / 16000);
        lastLoud = i;
    }
    return onsets;
}

// Every second after "systemAudioStarted" is in the capture, the silence before the first sound
// too: the capture keeps pace with the clock, and the ticks of a program that plays before the
// start or begins later land where they were played, none lost once the server sends them.
TEST(SystemAudioCommandsTest, EverySecondAfterTheStartIsCapturedWithTheTicksAtTheirTimes) {
    testsupport::PrivatePulse pulse;
    if (!pulse.started())
        GTEST_SKIP() << pulse.failure();
    const auto ticks = sysAudioTicksFile(pulse.folder());
    const struct {
        const char *name;
        bool playingFirst;
        const char *script;
    } rows[] = {
        // A generous latency keeps the player from running dry on a loaded machine, which would
        // move its ticks for real.
        {"playing before the start", true,
         "exec pacat --playback --raw --format=float32le --rate=48000 "
         "--channels=1 --latency-msec=250 \"$TONE\""},
        // The program begins a second and a half after it is started, as a user presses play.
        {"nothing playing at the start", false,
         "sleep 1.5; exec pacat --playback --raw --format=float32le "
         "--rate=48000 --channels=1 --latency-msec=250 \"$TONE\""},
    };
    for (const auto &row : rows) {
        std::optional<SysAudioPlayer> player;
        if (row.playingFirst) {
            player.emplace(ticks, row.script);
            ASSERT_FALSE(sysAudioAwaitSinkInput(player->pid()).empty()) << "the ticks do not play";
        }
        ServiceProcess service({{"XDG_DATA_HOME", (pulse.folder() / "data").string()}},
                               pulse.folder() / "service.log");
        ASSERT_EQ(service.readEvent().value()["event"], "hello");
        service.writeLine(R"({"cmd":"systemAudio.start","id":"s","chunkMs":50})");
        ASSERT_EQ(service.readEvent().value()["event"], "systemAudioStarted") << row.name;
        const auto answered = std::chrono::steady_clock::now();
        if (!row.playingFirst)
            player.emplace(ticks, row.script);
        std::vector<int16_t> captured;
        double wall = 0;
        while (captured.size() < 16000 * 6) {
            const json event = service.readEvent().value();
            ASSERT_EQ(event["event"], "systemAudio") << row.name << ": " << event.dump();
            const auto bytes = platform::crypto::base64DecodeSkippingForeign(event["pcm"].get<std::string>());
            ASSERT_TRUE(bytes);
            for (size_t i = 0; i + 1 < bytes->size(); i += 2)
                captured.push_back(static_cast<int16_t>((*bytes)[i] | (*bytes)[i + 1] << 8));
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
        }
        const double seconds = static_cast<double>(captured.size()) / 16000;
        EXPECT_NEAR(seconds, wall, 0.5) << row.name << ": the capture keeps pace with the clock";
        const auto onsets = sysAudioTickOnsets(captured);
        ASSERT_GE(onsets.size(), 2u) << row.name;
        // The first onset may be a tick whose start came before the first samples the server sent.
        for (size_t i = 2; i < onsets.size(); ++i)
            EXPECT_NEAR(onsets[i] - onsets[i - 1], 0.5, 0.05)
                << row.name << ": tick " << i << " of " << onsets.size();
        EXPECT_GE(onsets.back(), seconds - 0.6) << row.name << ": the ticks go on to the end";
        if (row.playingFirst)
            // A null sink that had just begun to play took in 2 s at once, before the start: that
            // much of it may be silence in the capture, but no more.
            EXPECT_LE(onsets.front(), 2.1) << row.name << ": ticks from the output's first block on";
        else
            EXPECT_GE(onsets.front(), 1.4) << row.name << ": the silence before the first tick is kept";
        service.writeLine(R"({"cmd":"systemAudio.stop","id":"t"})");
        service.closeInput();
        while (service.readEvent()) {
        }
        EXPECT_EQ(service.wait(), 0);
    }
}

} // namespace
