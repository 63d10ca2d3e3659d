#include "DuzezorEduzu/ASR/Shared/PunctuationCommitLayer.h"

#include "platform/sys/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using DuzezorEduzu::CommitLayerUpdate;
using DuzezorEduzu::CommitReason;
using DuzezorEduzu::PunctuationCommitLayer;

const std::set<std::string> sentenceMarks{".", "?", "!"};

// Every update the callback received, in order; waits on the arrival of one.
class CommitLog {
public:
    PunctuationCommitLayer::UpdateCallback callback() {
        return [this](const CommitLayerUpdate &update) {
            std::lock_guard lock(mutex_);
            updates_.push_back(update);
            arrived_.notify_all();
        };
    }
    std::vector<CommitLayerUpdate> updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }
    // The first update with the reason, waited for; fails the test when it does not come.
    std::optional<CommitLayerUpdate> waitForReason(const CommitReason &reason) const {
        std::unique_lock lock(mutex_);
        std::optional<CommitLayerUpdate> found;
        arrived_.wait_for(lock, 20s, [&] {
            for (const auto &update : updates_)
                if (update.lastCommitReason == reason) {
                    found = update;
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<CommitLayerUpdate> updates_;
};

struct PunctuationCase {
    const char *name;
    std::vector<std::string> steps; // partial texts; "<EOU>" stands for processEOU(), "<COMMIT>" for manualCommit()
    std::string committed;
    std::string ghost;
    std::string total;
    std::optional<CommitReason> reason;
};

TEST(PunctuationCommitLayerTest, PartialTextsCommitThroughTheLastMark) {
    const std::vector<PunctuationCase> cases = {
        {"sentence, mark and next words",
         {"Hello there. How are"},
         "Hello there. ",
         "How are",
         "Hello there. How are",
         CommitReason::punctuation(".")},
        {"mark at the end adds one space", {"Done?"}, "Done? ", "", "Done? ", CommitReason::punctuation("?")},
        {"two spaces kept", {"One.  Two"}, "One.  ", "Two", "One.  Two", CommitReason::punctuation(".")},
        {"line break kept", {"One.\nTwo"}, "One.\n", "Two", "One.\nTwo", CommitReason::punctuation(".")},
        {"space and line break kept",
         {"One. \r\n\tTwo"},
         "One. \r\n\t",
         "Two",
         "One. \r\n\tTwo",
         CommitReason::punctuation(".")},
        {"two marks: through the last",
         {"A? B! C"},
         "A? B! ",
         "C",
         "A? B! C",
         CommitReason::punctuation("!")},
        {"no mark: all ghost", {"no mark here"}, "", "no mark here", "no mark here", std::nullopt},
        {"each partial replaces the ghost", {"first words", "second"}, "", "second", "second", std::nullopt},
        // Text that follows committed text without trailing white space gets one space, never glued on.
        {"end of utterance, then a mark",
         {"Hello world", "<EOU>", "how are you? Fine"},
         "Hello world how are you? ",
         "Fine",
         "Hello world how are you? Fine",
         CommitReason::punctuation("?")},
        {"end of utterance, then a ghost",
         {"hello", "<EOU>", "again"},
         "hello",
         "again",
         "hello again",
         std::nullopt},
        {"manual commit, then a mark",
         {"turn left", "<COMMIT>", "then right."},
         "turn left then right. ",
         "",
         "turn left then right. ",
         CommitReason::punctuation(".")},
        {"manual commit, then a ghost that brings its own space",
         {"turn left", "<COMMIT>", " then"},
         "turn left",
         " then",
         "turn left then",
         std::nullopt},
        {"end of utterance on a ghost that starts with a space",
         {"hello", "<EOU>", "\tagain", "<EOU>"},
         "hello\tagain",
         "",
         "hello\tagain",
         CommitReason::endOfUtterance()},
        {"second end of utterance adds a space",
         {"hello", "<EOU>", "again", "<EOU>"},
         "hello again",
         "",
         "hello again",
         CommitReason::endOfUtterance()},
        // U+0301 joins the full stop into one character that is not a mark.
        {"mark with a combining accent is no mark",
         {"One. Two.\xCC\x81x"},
         "One. ",
         "Two.\xCC\x81x",
         "One. Two.\xCC\x81x",
         CommitReason::punctuation(".")},
        {"only a marked mark", {"e.\xCC\x81 f"}, "", "e.\xCC\x81 f", "e.\xCC\x81 f", std::nullopt},
        {"multi-byte mark",
         {"Ciao\xE3\x80\x82 poi"},
         "Ciao\xE3\x80\x82 ",
         "poi",
         "Ciao\xE3\x80\x82 poi",
         CommitReason::punctuation("\xE3\x80\x82")},
        // A malformed byte is one character of its own bytes: the cut falls right after the mark.
        {"malformed byte before the mark",
         {"ab\xFF. cd"},
         "ab\xFF. ",
         "cd",
         "ab\xFF. cd",
         CommitReason::punctuation(".")},
        {"truncated sequence before the mark",
         {"\xC3. next"},
         "\xC3. ",
         "next",
         "\xC3. next",
         CommitReason::punctuation(".")},
        {"malformed bytes, then the next partial",
         {"ab\xFF\xFE. cd", "cd ef."},
         "ab\xFF\xFE. cd ef. ",
         "",
         "ab\xFF\xFE. cd ef. ",
         CommitReason::punctuation(".")},
        {"malformed byte after the mark stays ghost",
         {"Hi. \xE2\x82x"},
         "Hi. ",
         "\xE2\x82x",
         "Hi. \xE2\x82x",
         CommitReason::punctuation(".")},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        platform::sys::ManualClock clock(false); // timers never fire
        std::set<std::string> marks = sentenceMarks;
        marks.insert("\xE3\x80\x82"); // ideographic full stop
        PunctuationCommitLayer layer(1.0, marks, true, clock);
        CommitLayerUpdate last;
        for (const auto &step : testCase.steps)
            last = step == "<EOU>"      ? layer.processEOU()
                   : step == "<COMMIT>" ? layer.manualCommit()
                                        : layer.processPartialText(step);
        EXPECT_EQ(last.committedText, testCase.committed);
        EXPECT_EQ(last.ghostText, testCase.ghost);
        EXPECT_EQ(last.totalText, testCase.total);
        EXPECT_EQ(last.lastCommitReason, testCase.reason);
    }
}

TEST(PunctuationCommitLayerTest, EveryUpdateReachesTheCallbackBeforeTheOperationReturns) {
    platform::sys::ManualClock clock(false);
    PunctuationCommitLayer layer(1.0, sentenceMarks, true, clock);
    CommitLog log;
    layer.setUpdateCallback(log.callback());

    const auto partial = layer.processPartialText("Hi. there");
    ASSERT_EQ(log.updates().size(), 1u);
    EXPECT_EQ(log.updates()[0].totalText, partial.totalText);

    // The end of an utterance with nothing to commit still names its reason.
    layer.processPartialText("");
    const auto eou = layer.processEOU();
    EXPECT_EQ(eou.lastCommitReason, CommitReason::endOfUtterance());
    EXPECT_EQ(eou.committedText, "Hi. ");
    EXPECT_EQ(eou.ghostText, "");
    EXPECT_EQ(log.updates().size(), 3u);

    const auto manual = layer.manualCommit();
    EXPECT_EQ(manual.lastCommitReason, CommitReason::manualCommit());

    layer.reset();
    const auto updates = log.updates();
    ASSERT_EQ(updates.size(), 5u);
    EXPECT_EQ(updates.back().committedText, "");
    EXPECT_EQ(updates.back().ghostText, "");
    EXPECT_EQ(updates.back().totalText, "");
    EXPECT_FALSE(updates.back().lastCommitReason.has_value());
}

TEST(PunctuationCommitLayerTest, TheTimeoutCommitsTheGhostText) {
    platform::sys::ManualClock clock(false);
    PunctuationCommitLayer layer(0.25, sentenceMarks, true, clock);
    CommitLog log;
    layer.setUpdateCallback(log.callback());
    layer.processPartialText("First. ");
    layer.processPartialText("still talking");
    clock.waitForSleeps(1);
    EXPECT_EQ(clock.sleeps().at(0), 250ms);
    clock.advance(250ms);

    const auto committed = log.waitForReason(CommitReason::debounceTimeout());
    ASSERT_TRUE(committed) << "no timeout commit";
    EXPECT_EQ(committed->committedText, "First. still talking");
    EXPECT_EQ(committed->ghostText, "");
    EXPECT_EQ(committed->totalText, "First. still talking");

    // The next sentence follows the words the timeout committed with a space between.
    const auto next = layer.processPartialText("then right. and");
    EXPECT_EQ(next.committedText, "First. still talking then right. ");
    EXPECT_EQ(next.totalText, "First. still talking then right. and");
}

TEST(PunctuationCommitLayerTest, OnlyTheNewestTimerCanCommit) {
    platform::sys::ManualClock clock(false);
    PunctuationCommitLayer layer(0.5, sentenceMarks, true, clock);
    CommitLog log;
    layer.setUpdateCallback(log.callback());
    layer.processPartialText("older");
    clock.waitForSleeps(1);
    layer.processPartialText("newer");
    clock.waitForSleeps(2); // the newer timer has its deadline
    clock.advance(500ms);

    const auto committed = log.waitForReason(CommitReason::debounceTimeout());
    ASSERT_TRUE(committed) << "no timeout commit";
    EXPECT_EQ(committed->committedText, "newer");
    for (const auto &update : log.updates())
        EXPECT_EQ(update.committedText.find("older"), std::string::npos);
}

TEST(PunctuationCommitLayerTest, TimersThatMayNotCommitLeaveNoUpdate) {
    struct Case {
        const char *name;
        bool commitOnTimeout;
        std::string partial;
    };
    for (const Case &testCase :
         {Case{"commitOnTimeout off", false, "words"}, Case{"empty ghost", true, ""}}) {
        SCOPED_TRACE(testCase.name);
        platform::sys::ManualClock clock(false);
        CommitLog log;
        {
            PunctuationCommitLayer layer(0.1, sentenceMarks, testCase.commitOnTimeout, clock);
            layer.setUpdateCallback(log.callback());
            layer.processPartialText(testCase.partial);
            clock.waitForSleepers(1);
            clock.advance(100ms);
        } // the layer waits for its timers as it goes
        ASSERT_EQ(log.updates().size(), 1u);
        EXPECT_FALSE(log.updates()[0].lastCommitReason.has_value());
    }
}

TEST(PunctuationCommitLayerTest, DestroyingTheLayerWithAPendingTimerCommitsNothing) {
    platform::sys::ManualClock clock(false);
    CommitLog log;
    {
        PunctuationCommitLayer layer(5.0, sentenceMarks, true, clock);
        layer.setUpdateCallback(log.callback());
        layer.processPartialText("pending words");
        clock.waitForSleepers(1);
    }
    clock.advance(10s);
    EXPECT_EQ(log.updates().size(), 1u);

    // The same on the real sleeper, with a timeout that never ends by itself.
    PunctuationCommitLayer forever(std::numeric_limits<double>::infinity(), sentenceMarks, true);
    forever.processPartialText("waiting");
}

TEST(PunctuationCommitLayerTest, TimeoutsOutsideTheCountableRangeAreClamped) {
    const auto largest = std::chrono::nanoseconds::max();
    const struct {
        double seconds;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {0.5, 500ms},
        {1.9e-9, 1ns}, // fractions of a nanosecond dropped
        {0.0, 0ns},
        {-2.0, 0ns},
        {std::nan(""), 0ns},
        {-std::numeric_limits<double>::infinity(), 0ns},
        {std::numeric_limits<double>::infinity(), largest},
        {1e10, largest}, // 1e19 ns
        {std::numeric_limits<double>::max(), largest},
        {9.2e9, std::chrono::nanoseconds(9'200'000'000'000'000'000)},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.seconds);
        EXPECT_EQ(PunctuationCommitLayer::timeoutDuration(testCase.seconds), testCase.expected);
    }

    // A timer that sleeps the largest count on a clock that has already moved does not overflow it.
    platform::sys::ManualClock clock(false);
    clock.advance(1h);
    PunctuationCommitLayer layer(std::numeric_limits<double>::infinity(), sentenceMarks, true, clock);
    layer.processPartialText("words");
    clock.waitForSleepers(1);
    EXPECT_EQ(clock.sleeps().at(0), largest);
    clock.advance(24h);
}

TEST(PunctuationCommitLayerTest, CallbacksNeverOverlapAndMayCallBackIntoTheLayer) {
    platform::sys::ManualClock clock(false);
    PunctuationCommitLayer layer(1.0, sentenceMarks, true, clock);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
    layer.setUpdateCallback([&](const CommitLayerUpdate &) {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        std::this_thread::yield();
        ++calls;
        inside.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&layer, t] {
            for (int i = 0; i < 200; ++i) {
                if (i % 3 == 0)
                    layer.processPartialText("w" + std::to_string(t) + ". more");
                else if (i % 3 == 1)
                    layer.processPartialText("plain");
                else
                    layer.manualCommit();
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(calls.load(), 800);

    // A callback that commits through the layer: no lock of the layer is held, so nothing stalls, and
    // its own update follows once it returns.
    CommitLog log;
    bool nested = false;
    layer.setUpdateCallback([&](const CommitLayerUpdate &update) {
        log.callback()(update);
        if (!nested) {
            nested = true;
            layer.manualCommit();
        }
    });
    layer.reset();
    layer.processPartialText("tail");
    const auto updates = log.updates();
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_FALSE(updates[0].lastCommitReason.has_value()); // the reset
    EXPECT_EQ(updates[1].lastCommitReason, CommitReason::manualCommit());
    EXPECT_EQ(updates[2].ghostText, "tail");
}

} // namespace
