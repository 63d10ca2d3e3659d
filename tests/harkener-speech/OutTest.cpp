#include "harkener-speech/Out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using harkener::Out;
using nlohmann::json;

namespace {

// Collects what the writer writes.
struct Capture {
    std::mutex mutex;
    std::string bytes;
    Out::Sink sink() {
        return [this](std::string_view b) {
            std::lock_guard lock(mutex);
            bytes.append(b);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        std::istringstream in(bytes);
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }
};

// Redirects standard error into a file for the life of the object.
struct StderrCapture {
    std::string path = ::testing::TempDir() + "stderr-" + std::to_string(::getpid());
    int saved = ::dup(STDERR_FILENO);
    StderrCapture() {
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        std::remove(path.c_str());
    }
    std::string text() const {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST(Out, EncodesCompactlyWithEventAndIdSetLast) {
    const auto line =
        Out::encode("fileResult", std::string("9"),
                    {{"path", "/tmp/a b/c.wav"}, {"event", "x"}, {"id", "y"}, {"n", 1.5}, {"t", "è"}});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find(' ', line->find("c.wav") + 5), std::string::npos);
    EXPECT_NE(line->find("/tmp/a b/c.wav"), std::string::npos) << "slashes stay unescaped";
    EXPECT_EQ(line->find('\n'), std::string::npos);
    const json parsed = json::parse(*line);
    EXPECT_EQ(parsed["event"], "fileResult");
    EXPECT_EQ(parsed["id"], "9");
    EXPECT_EQ(parsed["n"], 1.5);
    EXPECT_EQ(parsed["t"], "è");

    const json noId = json::parse(*Out::encode("pong", std::nullopt, {{"x", nullptr}}));
    EXPECT_FALSE(noId.contains("id")) << "an absent id is never written, not even as null";
    EXPECT_TRUE(noId["x"].is_null()) << "other optional fields are written as null";
}

TEST(Out, EventsHoldingNaNOrInfinityAreReplacedByAnErrorWithALogLine) {
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (const double v : bad) {
        EXPECT_FALSE(Out::encode("progress", std::nullopt, {{"fraction", v}}));
        EXPECT_FALSE(Out::encode("progress", std::nullopt, {{"deep", {{"list", {1.0, v}}}}}));
    }
    EXPECT_FALSE(Out::encode("x", std::nullopt, {{"text", "\xFF"}})) << "text that is not UTF-8";

    Capture capture;
    StderrCapture errors;
    {
        Out out(capture.sink());
        out.emit("before", std::nullopt);
        out.emit("levels", std::nullopt, {{"level", std::nan("")}});
        out.emit("analysis", std::string("4"), {{"gain", std::numeric_limits<double>::infinity()}});
        out.emitError(std::string("5"), "fileMissing", "no file at /tmp/\xFF.wav");
        out.emit("after", std::string("1"));
        out.flush();
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(json::parse(lines[0])["event"], "before");
    // A caller waiting for the dropped answer hears of it, with the id it asked with.
    const json levels = json::parse(lines[1]), analysis = json::parse(lines[2]);
    EXPECT_EQ(
        levels,
        json({{"event", "error"}, {"code", "unencodableEvent"}, {"message", "cannot encode event levels"}}));
    EXPECT_EQ(analysis, json({{"event", "error"},
                              {"id", "4"},
                              {"code", "unencodableEvent"},
                              {"message", "cannot encode event analysis"}}));
    // An error whose text is not UTF-8 keeps its code; the bad byte reads as U+FFFD.
    EXPECT_EQ(json::parse(lines[3]), json({{"event", "error"},
                                           {"id", "5"},
                                           {"code", "fileMissing"},
                                           {"message", "no file at /tmp/\xEF\xBF\xBD.wav"}}));
    EXPECT_EQ(json::parse(lines[4])["event"], "after");
    EXPECT_EQ(errors.text(), "[harkener-speech] cannot encode event levels\n"
                             "[harkener-speech] cannot encode event analysis\n"
                             "[harkener-speech] cannot encode event error\n");
}

TEST(Out, LinesFromManyThreadsNeverInterleaveAndKeepEachThreadsOrder) {
    Capture capture;
    {
        Out out(capture.sink());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i)
                    out.emit("n", std::nullopt, {{"t", t}, {"i", i}, {"pad", std::string(i % 97, 'x')}});
            });
        for (auto &thread : threads)
            thread.join();
        out.flush();
        EXPECT_EQ(capture.lines().size(), 8000u) << "flush waits for every line queued before it";
    }
    int next[4] = {0, 0, 0, 0};
    for (const auto &line : capture.lines()) {
        const json event = json::parse(line); // throws on an interleaved line
        const int t = event["t"], i = event["i"];
        EXPECT_EQ(i, next[t]);
        next[t] = i + 1;
    }
}

TEST(Out, ErrorEventsCarryCodeMessageAndId) {
    Capture capture;
    {
        Out out(capture.sink());
        out.emitError(std::string("5"), "busy", "another job is running");
        out.emitError(std::nullopt, "badCommand", "not a JSON command: x");
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        json::parse(lines[0]),
        json({{"event", "error"}, {"id", "5"}, {"code", "busy"}, {"message", "another job is running"}}));
    EXPECT_EQ(json::parse(lines[1]),
              json({{"event", "error"}, {"code", "badCommand"}, {"message", "not a JSON command: x"}}));
}

TEST(Out, CloseWritesWhatIsQueuedAndDropsLaterLines) {
    Capture capture;
    Out out(capture.sink());
    for (int i = 0; i < 1000; ++i)
        out.emit("n", std::nullopt, {{"i", i}});
    out.close();
    EXPECT_EQ(capture.lines().size(), 1000u);
    out.emit("late", std::nullopt);
    out.flush();
    EXPECT_EQ(capture.lines().size(), 1000u);
}
