#include "harkener-speech/Dictation/HotKeyDictation.h"

#include "harkener-speech/Dictation/TestLevels.h"
#include "harkener-speech/EngineAdapter.h"
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/LiveComponents.h"
#include "harkener-speech/Rounding.h"
#include "platform/desktop/X11KeyEvents.h"
#include "platform/sys/ManualClock.h"
#include "tests/harkener-speech/HelperFakes.h"
#include "tests/harkener-speech/TextStoreFixture.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/EngineFolder.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WavFixture.h"
#include "tests/support/XTestKeyboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::desktop::Clipboard;
using Item = platform::desktop::Clipboard::Item;

// Captured events, in order.
struct DictationEventLog {
    std::mutex mutex;
    std::vector<json> events;
    // The writer may hand over several lines at once.
    void add(std::string_view bytes) {
        std::lock_guard lock(mutex);
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            events.push_back(json::parse(bytes.substr(0, end)));
            bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        }
    }
    std::vector<json> all() {
        std::lock_guard lock(mutex);
        return events;
    }
};

class HotKeyDictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        engine_ = std::make_shared<harkener::EngineAdapter>(
            testsupport::writeEngineFolder(folder_.path() / "models"),
            testsupport::writeEngineDetector(folder_.path()));
        engine_->load();
        stores_ = std::make_shared<harkener::FileTextStores>(storeOptions_.options());
        stores_->configure(folder_.allPaths(), false);
        speech_ = folder_.path() / "speech.wav";
        testsupport::writeBytes(
            speech_,
            testsupport::wavBytes16({tokencoded::speak({1, 2, 3, 4, 1, 2, 3, 4, 5}, 0.5f, 8, 8)}, 16000));
        service_ = make();
    }
    void TearDown() override {
        service_.reset();
        out_.reset();
    }

    std::shared_ptr<harkener::HotKeyDictation> make() {
        return std::make_shared<harkener::HotKeyDictation>(harkener::HotKeyDictation::Parts{
            loop_, *out_, stores_, std::make_shared<fakes::FakeMicrophone>(), desk_.desktop(),
            harkener::liveLoopFactory(), harkener::recorderFactory(), harkener::fileSourceFactory(),
            [] { return std::optional<std::string>("Microfono interno"); }, [this] { return wallNow_; },
            &gate_});
    }
    // Outside test mode, with a microphone that is the test file (no sound server needed), over
    // `desktop`; `fed` is the source of the last recording.
    std::shared_ptr<harkener::HotKeyDictation> makeOnMicFile(platform::desktop::Desktop desktop) {
        auto service = std::make_shared<harkener::HotKeyDictation>(harkener::HotKeyDictation::Parts{
            loop_,
            *out_,
            stores_,
            std::make_shared<fakes::FakeMicrophone>(),
            std::move(desktop),
            harkener::liveLoopFactory(),
            [this](std::optional<std::filesystem::path> rec, auto, auto, auto) {
                fed_ = harkener::fileSourceFactory()(speech_, 1000, 1, rec);
                return std::static_pointer_cast<HarkenerCore::LiveAudioSource>(fed_);
            },
            harkener::fileSourceFactory(),
            {},
            [this] { return wallNow_; },
            &gate_});
        service->setEngine(engine_);
        service->setModelState("pronto");
        return service;
    }
    void enableTest(const std::filesystem::path &file) {
        service_->setEngine(engine_);
        service_->setModelState("pronto");
        ASSERT_EQ(service_->enable(folder_.path() / "root", true, harkener::DictationTest{file}, {}),
                  std::nullopt);
    }
    std::vector<json> events() {
        out_->flush();
        return log_.all();
    }
    std::vector<json> named(const std::string &name) {
        std::vector<json> out;
        for (auto &e : events())
            if (e["event"] == name)
                out.push_back(e);
        return out;
    }
    // Steps the hand-driven clock 50 ms at a time until `done` holds; bounded in real time.
    bool stepUntil(const std::function<bool()> &done, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (loop_.runUntil(done, 20ms))
                return true;
            clock_.advance(50ms);
        }
        return false;
    }
    void step(platform::sys::RunLoop::duration d) {
        clock_.advance(d);
        loop_.runPending();
    }
    bool idle() { return !service_->hasLive() && !service_->busy(); }
    // One test-mode dictation from toggle to the end of its finishing task.
    void dictateOnce(platform::sys::RunLoop::duration held = 600ms) {
        service_->toggle();
        loop_.runPending();
        step(held);
        service_->toggle();
        ASSERT_TRUE(stepUntil([&] { return idle(); })) << "the dictation never finished";
    }

    textstoretest::TextStoreFolder folder_;
    textstoretest::StoreOptions storeOptions_;
    platform::sys::ManualClock clock_{false};
    platform::sys::RunLoop loop_{clock_};
    DictationEventLog log_;
    std::unique_ptr<harkener::Out> out_ =
        std::make_unique<harkener::Out>([this](std::string_view line) { log_.add(line); });
    test_support::FakeDesktop desk_;
    harkener::JobGate gate_;
    std::chrono::system_clock::time_point wallNow_ =
        std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 14h;
    std::shared_ptr<harkener::EngineAdapter> engine_;
    std::shared_ptr<harkener::FileTextStores> stores_;
    std::filesystem::path speech_;
    std::shared_ptr<harkener::HotKeyDictation> service_;
    std::shared_ptr<harkener::FileAudioSource> fed_;
};

std::vector<std::string> dictationEventTrail(const std::vector<json> &events) {
    std::vector<std::string> trail;
    for (const auto &e : events) {
        std::string name = e["event"];
        if (name == "levels")
            name = "levels"; // one entry per tick
        else if (name == "panel")
            name += " " + e["state"].get<std::string>();
        else if (name == "dictationState")
            name += e["recording"].get<bool>() ? " recording" : e["busy"].get<bool>() ? " busy" : " idle";
        if (name == "levels" && !trail.empty() && trail.back() == "levels")
            continue;
        trail.push_back(name);
    }
    return trail;
}

TEST_F(HotKeyDictationTest, OneTestModeDictationThenLearningFromTheFieldAndTheHistory) {
    enableTest(speech_);
    EXPECT_EQ(service_->hotkeyMonitor(), nullptr); // no chord in test mode
    const auto enabledEvents = events().size();
    dictateOnce();
    auto all = events();
    all.erase(all.begin(), all.begin() + static_cast<long>(enabledEvents));
    EXPECT_EQ(dictationEventTrail(all),
              (std::vector<std::string>{"panel show", "dictationState recording", "levels", "panel working",
                                        "dictationState busy", "historyAdded", "panel hide", "pasted",
                                        "dictationState idle"}));
    for (const auto &e : all) {
        EXPECT_FALSE(e.contains("id")) << e.dump();
        if (e["event"] == "levels") {
            EXPECT_EQ(e["peaks"].size(), 5u);
            for (double p : e["peaks"])
                EXPECT_DOUBLE_EQ(p, harkener::roundToFourDecimals(p));
        }
    }
    const auto added = named("historyAdded").at(0)["item"];
    const std::string id = added["id"];
    EXPECT_EQ(id, "20250301-140000");
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "root" / "history" / id / "entry.json"));
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "root" / "history" / id / "audio.m4a"));
    const auto pasted = named("pasted").at(0);
    EXPECT_EQ(pasted["outcome"], "event");
    const std::string text = pasted["text"];
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(added["text"], text);
    EXPECT_TRUE(desk_.clipboard->history.empty()); // no paste in test mode
    EXPECT_TRUE(desk_.sounds->played.empty());
    EXPECT_TRUE(service_->copyLast());
    EXPECT_TRUE(desk_.clipboard->history.empty());

    // The user's edit, learned when the next dictation starts.
    const std::string edited = "Hallo" + text.substr(text.find(' '));
    EXPECT_TRUE(service_->testEdit(edited));
    wallNow_ += 10s;
    dictateOnce();
    auto learned = named("learned");
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0]["from"], "field");
    const auto flashes = named("panel");
    EXPECT_TRUE(std::any_of(flashes.begin(), flashes.end(), [](const json &e) {
        return e["state"] == "flash" && e["text"].get<std::string>().rfind("Imparato: ", 0) == 0;
    }));

    // A correction in the history, learned at the next start.
    auto item = service_->historyItems().at(0);
    // One word changed out of four: few enough to learn from.
    auto firstWordAs = [&](const std::string &word) { return word + item.text.substr(item.text.find(' ')); };
    item.corrected = firstWordAs("Hullo");
    auto updated = service_->updateHistory(item);
    ASSERT_TRUE(updated);
    EXPECT_TRUE(updated->first.wrong);
    EXPECT_EQ(updated->second, 1); // learned right away through the text stores' store
    EXPECT_EQ(updated->first.learned, updated->first.corrected);
    item.corrected = "  " + item.text + "\n"; // back to the text: no correction
    auto cleared = service_->updateHistory(item);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->first.wrong);
    EXPECT_EQ(cleared->first.corrected, "");
    item.corrected = firstWordAs("Hillo");
    service_->updateHistory(item);
    EXPECT_FALSE(service_->listCorrections().empty());
    harkener::Dictation unknown = item;
    unknown.id = "20000101-000000";
    EXPECT_FALSE(service_->updateHistory(unknown));
    EXPECT_FALSE(service_->deleteHistory("20000101-000000"));
    EXPECT_TRUE(service_->deleteHistory(item.id));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "root" / "history" / item.id));

    // A correction not learned yet (made on disk) is learned when the next dictation starts.
    auto older = service_->historyItems().back();
    older.wrong = true;
    older.corrected = "Hollo" + older.text.substr(older.text.find(' '));
    harkener::HistoryStore(folder_.path() / "root" / "history").save(older);
    service_->reloadHistory();
    wallNow_ += 10s;
    dictateOnce();
    learned = named("learned");
    ASSERT_FALSE(learned.empty());
    EXPECT_EQ(learned.back(), (json{{"event", "learned"}, {"swaps", 1}, {"from", "history"}}));
}

TEST_F(HotKeyDictationTest, StartRefusesWithItsReasons) {
    service_->setEngine(engine_);
    ASSERT_EQ(service_->enable(folder_.path() / "root", false, harkener::DictationTest{speech_}, {}),
              std::nullopt);
    const auto base = events().size();
    service_->toggle(); // still loading
    auto all = events();
    ASSERT_EQ(all.size(), base + 2);
    EXPECT_EQ(all[base]["state"], "show");
    EXPECT_EQ(
        all[base + 1],
        (json{
            {"event", "panel"}, {"state", "flash"}, {"text", "Modello in caricamento…"}, {"seconds", 2.5}}));
    step(2500ms);
    EXPECT_EQ(events().back(), (json{{"event", "panel"}, {"state", "hide"}}));

    service_->setModelState("mancante");
    service_->toggle();
    EXPECT_EQ(events().back()["text"], "Modello vocale mancante");

    service_->setModelState("pronto");
    gate_.setHelper(true);
    const auto beforeBusy = events().size();
    service_->toggle();
    all = events();
    ASSERT_EQ(all.size(), beforeBusy + 1); // the panel is left alone
    EXPECT_EQ(all.back(),
              (json{{"event", "error"}, {"code", "busy"}, {"message", "another job is running"}}));
    EXPECT_FALSE(gate_.dictation()) << "a refused start holds nothing";
    gate_.setHelper(false);

    ASSERT_EQ(service_->enable(folder_.path() / "root", false,
                               harkener::DictationTest{folder_.path() / "absent.wav"}, {}),
              std::nullopt);
    service_->toggle();
    EXPECT_EQ(events().back()["text"], "Microfono non disponibile");
    EXPECT_TRUE(named("dictationState").back() ==
                (json{{"event", "dictationState"}, {"recording", false}, {"busy", false}}));
    EXPECT_TRUE(idle());
    EXPECT_FALSE(gate_.dictation()) << "a start that made no recording gives the gate back";
    EXPECT_TRUE(gate_.tryTakeHelper());
}

TEST_F(HotKeyDictationTest, ShortSilentGuardedAndCancelledDictations) {
    // 0.3 s: discarded without a trace.
    const auto shortFile = folder_.path() / "short.wav";
    testsupport::writeBytes(shortFile, testsupport::wavBytes16({std::vector<float>(4800, 0.0f)}, 16000));
    enableTest(shortFile);
    dictateOnce();
    EXPECT_TRUE(named("historyAdded").empty());
    EXPECT_TRUE(named("pasted").empty());
    EXPECT_EQ(named("panel").back()["state"], "hide");
    EXPECT_EQ(named("dictationState").back(),
              (json{{"event", "dictationState"}, {"recording", false}, {"busy", false}}));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "root" / "history" / "20250301-140000"));
    EXPECT_FALSE(gate_.dictation());

    // 2 s of silence: kept with an empty text, no paste.
    const auto silentFile = folder_.path() / "silent.wav";
    testsupport::writeBytes(silentFile, testsupport::wavBytes16({std::vector<float>(32000, 0.0f)}, 16000));
    enableTest(silentFile);
    dictateOnce();
    ASSERT_EQ(named("historyAdded").size(), 1u);
    EXPECT_EQ(named("historyAdded")[0]["item"]["text"], "");
    EXPECT_TRUE(named("pasted").empty());
    EXPECT_EQ(named("panel").back()["text"], "Nessuna voce rilevata");

    // The 0.5 s guard, then cancel while idle and while finishing.
    enableTest(speech_);
    wallNow_ += 5s;
    service_->toggle();
    loop_.runPending();
    step(300ms);
    service_->toggle();
    EXPECT_TRUE(service_->hasLive());
    step(300ms);
    service_->toggle();
    EXPECT_FALSE(service_->hasLive());
    EXPECT_TRUE(service_->busy());
    const std::string id = "20250301-140005";
    service_->cancel();
    EXPECT_TRUE(idle());
    EXPECT_EQ(named("panel").back()["state"], "hide");
    EXPECT_EQ(named("dictationState").back(),
              (json{{"event", "dictationState"}, {"recording", false}, {"busy", false}}));
    const auto afterCancel = events().size();
    ASSERT_TRUE(stepUntil([&] { return events().size() > afterCancel; })); // the task's end publishes
    step(1s);
    EXPECT_EQ(named("historyAdded").size(), 1u); // only the silent one
    EXPECT_TRUE(named("pasted").empty());
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "root" / "history" / id));
    const auto quiet = events().size();
    service_->cancel();
    EXPECT_EQ(events().size(), quiet);
}

TEST_F(HotKeyDictationTest, CancelAfterTheSaveKeepsTheRecord) {
    // Outside test mode, Escape during the paste: the saved record stays on disk and in memory.
    desk_.focus->focusedId.reset();
    service_ = makeOnMicFile(desk_.desktop());
    auto &fed = fed_;
    ASSERT_EQ(service_->enable(folder_.path() / "root", true, std::nullopt, {}), std::nullopt);
    EXPECT_NE(service_->hotkeyMonitor(), nullptr);
    auto *monitor = service_->hotkeyMonitor();
    ASSERT_EQ(service_->enable(folder_.path() / "root", true, std::nullopt, {}), std::nullopt);
    EXPECT_EQ(service_->hotkeyMonitor(), monitor);
    EXPECT_EQ(desk_.keys->watches, 1);

    service_->toggle();
    loop_.runPending();
    EXPECT_TRUE(desk_.escape->registered);
    EXPECT_EQ(desk_.sounds->played, (std::vector<std::string>{"Tink"}));
    step(600ms);
    ASSERT_TRUE(loop_.runUntil([&] { return fed && fed->done(); })) << "the recording was never fed";
    service_->toggle();
    ASSERT_TRUE(stepUntil([&] { return !named("historyAdded").empty(); }));
    desk_.escape->press();
    loop_.runPending();
    EXPECT_TRUE(idle());
    ASSERT_TRUE(stepUntil([&] { return !named("pasted").empty(); }));
    EXPECT_EQ(named("pasted")[0]["outcome"], "unconfirmed");
    const std::string id = named("historyAdded")[0]["item"]["id"];
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "root" / "history" / id / "entry.json"));
    ASSERT_EQ(service_->historyItems().size(), 1u);
    EXPECT_EQ(desk_.sounds->played, (std::vector<std::string>{"Tink", "Pop", "Funk"}));
    EXPECT_FALSE(desk_.escape->registered);
    EXPECT_EQ(service_->enable(folder_.path() / "root", false, std::nullopt, {}), std::nullopt);
    EXPECT_EQ(service_->hotkeyMonitor(), nullptr);
    service_->reloadHistory();
    EXPECT_EQ(service_->historyItems().size(), 1u);
}

// A live loop whose start or finish fails, over any source.
class FailingDictationLoop final : public harkener::LiveLoop {
public:
    FailingDictationLoop(bool failStart) : failStart_(failStart) {}
    void start() override {
        if (failStart_)
            throw std::runtime_error("no microphone");
    }
    Result finish() override { throw std::runtime_error("the recogniser failed"); }
    void cancel() override {}

private:
    bool failStart_;
};

TEST_F(HotKeyDictationTest, FailuresOfTheSourceAndTheTranscriptionLeaveNoEntry) {
    for (bool failStart : {true, false}) {
        auto parts = harkener::HotKeyDictation::Parts{
            loop_,
            *out_,
            stores_,
            std::make_shared<fakes::FakeMicrophone>(),
            desk_.desktop(),
            [failStart](auto, auto) { return std::make_shared<FailingDictationLoop>(failStart); },
            [this](std::optional<std::filesystem::path> rec, auto, auto, auto) {
                return std::static_pointer_cast<HarkenerCore::LiveAudioSource>(
                    harkener::fileSourceFactory()(speech_, 1000, 1, rec));
            },
            harkener::fileSourceFactory(),
            {},
            [this] { return wallNow_; },
            &gate_};
        service_ = std::make_shared<harkener::HotKeyDictation>(parts);
        service_->setEngine(engine_);
        service_->setModelState("pronto");
        ASSERT_EQ(service_->enable(folder_.path() / "root", false, std::nullopt, {}), std::nullopt);
        service_->toggle();
        loop_.runPending();
        if (failStart) {
            EXPECT_TRUE(idle());
            EXPECT_FALSE(desk_.escape->registered);
            EXPECT_EQ(named("panel").back()["text"], "Microfono non disponibile");
            continue;
        }
        step(600ms);
        service_->toggle();
        ASSERT_TRUE(stepUntil([&] { return idle(); }));
        EXPECT_EQ(named("panel").back()["text"], "Trascrizione non riuscita");
        EXPECT_FALSE(desk_.escape->registered);
    }
    EXPECT_TRUE(named("historyAdded").empty());
    EXPECT_TRUE(service_->historyItems().empty());
}

// A microphone that delivers the test file, then reports that the audio server went away.
class LostMicrophoneSource final : public HarkenerCore::LiveAudioSource {
public:
    explicit LostMicrophoneSource(std::shared_ptr<HarkenerCore::LiveAudioSource> feed)
        : feed_(std::move(feed)) {}
    void start() override { feed_->start(); }
    int64_t stop() override { return feed_->stop(); }
    int64_t sampleCount() override { return feed_->sampleCount(); }
    std::vector<float> samples(int64_t from, int64_t to) override { return feed_->samples(from, to); }
    void discard(int64_t before) override { feed_->discard(before); }
    std::optional<std::string> failure() override {
        return "Cannot record from the audio server: Connection terminated";
    }

private:
    std::shared_ptr<HarkenerCore::LiveAudioSource> feed_;
};

TEST_F(HotKeyDictationTest, AMicrophoneLostMidDictationKeepsTheTextAndSaysWhy) {
    std::shared_ptr<harkener::FileAudioSource> feed;
    auto parts = harkener::HotKeyDictation::Parts{
        loop_,
        *out_,
        stores_,
        std::make_shared<fakes::FakeMicrophone>(),
        desk_.desktop(),
        harkener::liveLoopFactory(),
        [this, &feed](std::optional<std::filesystem::path> rec, auto, auto, auto) {
            feed = harkener::fileSourceFactory()(speech_, 1000, 1, rec);
            return std::make_shared<LostMicrophoneSource>(feed);
        },
        harkener::fileSourceFactory(),
        {},
        [this] { return wallNow_; },
        &gate_};
    service_ = std::make_shared<harkener::HotKeyDictation>(parts);
    service_->setEngine(engine_);
    service_->setModelState("pronto");
    ASSERT_EQ(service_->enable(folder_.path() / "root", false, std::nullopt, {}), std::nullopt);
    service_->toggle();
    loop_.runPending();
    step(600ms);
    // The file is fed in real time (sped up): all of it is in before the stop.
    ASSERT_TRUE(test_support::waitUntil([&] { return feed->done(); })) << "the feed never ended";
    service_->toggle();
    ASSERT_TRUE(stepUntil([&] { return idle(); }));
    EXPECT_EQ(named("error"), std::vector<json>{json({{"event", "error"},
                                                      {"code", "microphoneUnavailable"},
                                                      {"message", "Cannot record from the audio server: "
                                                                  "Connection terminated"}})});
    ASSERT_EQ(named("historyAdded").size(), 1u);
    EXPECT_FALSE(named("historyAdded")[0]["item"]["text"].get<std::string>().empty());
    EXPECT_EQ(named("pasted").size(), 1u);
}

// A microphone that delivers the test file and fails when told to, as the recorder does: the
// failure text from then on (the capture's, then the recording file's), and its failure callback
// called from a thread of its own.
class FailingMicrophoneSource final : public HarkenerCore::LiveAudioSource {
public:
    FailingMicrophoneSource(std::shared_ptr<HarkenerCore::LiveAudioSource> feed,
                            std::function<void(const std::string &)> onFailure)
        : feed_(std::move(feed)), onFailure_(std::move(onFailure)) {}
    void start() override { feed_->start(); }
    int64_t stop() override { return feed_->stop(); }
    int64_t sampleCount() override { return feed_->sampleCount(); }
    std::vector<float> samples(int64_t from, int64_t to) override { return feed_->samples(from, to); }
    void discard(int64_t before) override { feed_->discard(before); }
    std::optional<std::string> failure() override {
        std::lock_guard lock(mutex_);
        if (capture_ && recording_)
            return *capture_ + "; " + *recording_;
        return capture_ ? capture_ : recording_;
    }
    std::optional<std::string> recordingFailure() override {
        std::lock_guard lock(mutex_);
        return recording_;
    }
    // The capture ends, told with failure()'s text unless `quietly`.
    void lose(const std::string &reason, bool quietly = false) {
        {
            std::lock_guard lock(mutex_);
            capture_ = reason;
        }
        if (!quietly)
            tell(*failure());
    }
    // The recording file can no longer be written; told with tell().
    void failRecording(const std::string &reason) {
        std::lock_guard lock(mutex_);
        recording_ = reason;
    }
    void tell(const std::string &text) {
        std::thread([this, text] { onFailure_(text); }).join();
    }

private:
    std::shared_ptr<HarkenerCore::LiveAudioSource> feed_;
    std::function<void(const std::string &)> onFailure_;
    std::mutex mutex_;
    std::optional<std::string> capture_;
    std::optional<std::string> recording_;
};

// The front end learns of a lost microphone as it happens, once: not again when the text so far
// is pasted, and not at all for a dictation cancelled before the loss reached the loop.
TEST_F(HotKeyDictationTest, AMicrophoneLostWhileRecordingIsToldAtOnceAndOnce) {
    const std::string lostText = "Cannot record from the audio server: Connection terminated";
    for (const bool cancelFirst : {false, true}) {
        SCOPED_TRACE(cancelFirst ? "cancelled before the loss is handled" : "stopped after the loss");
        std::shared_ptr<harkener::FileAudioSource> feed;
        std::shared_ptr<FailingMicrophoneSource> microphone;
        auto parts = harkener::HotKeyDictation::Parts{
            loop_,
            *out_,
            stores_,
            std::make_shared<fakes::FakeMicrophone>(),
            desk_.desktop(),
            harkener::liveLoopFactory(),
            [&](std::optional<std::filesystem::path> rec, auto, auto,
                std::function<void(const std::string &)> onFailure) {
                feed = harkener::fileSourceFactory()(speech_, 1000, 1, rec);
                microphone = std::make_shared<FailingMicrophoneSource>(feed, std::move(onFailure));
                return std::static_pointer_cast<HarkenerCore::LiveAudioSource>(microphone);
            },
            harkener::fileSourceFactory(),
            {},
            [this] { return wallNow_; },
            &gate_};
        service_ = std::make_shared<harkener::HotKeyDictation>(parts);
        service_->setEngine(engine_);
        service_->setModelState("pronto");
        ASSERT_EQ(service_->enable(folder_.path() / ("root" + std::to_string(cancelFirst)), false,
                                   std::nullopt, {}),
                  std::nullopt);
        const size_t before = events().size();
        const auto errorsSince = [&] {
            std::vector<json> errors;
            for (size_t i = before; i < events().size(); ++i)
                if (events()[i]["event"] == "error")
                    errors.push_back(events()[i]);
            return errors;
        };
        service_->toggle();
        loop_.runPending();
        step(600ms);
        ASSERT_TRUE(test_support::waitUntil([&] { return feed->done(); })) << "the feed never ended";
        microphone->lose(lostText);
        if (cancelFirst) {
            service_->cancel();
            loop_.runPending();
            EXPECT_TRUE(errorsSince().empty()) << "a cancelled dictation has nothing to report";
            continue;
        }
        ASSERT_TRUE(stepUntil([&] { return !errorsSince().empty(); }))
            << "the loss was not told while recording";
        EXPECT_TRUE(service_->hasLive()) << "the dictation records on until it is stopped";
        service_->toggle();
        ASSERT_TRUE(stepUntil([&] { return idle(); }));
        EXPECT_EQ(errorsSince(),
                  std::vector<json>{
                      json({{"event", "error"}, {"code", "microphoneUnavailable"}, {"message", lostText}})});
        ASSERT_EQ(named("historyAdded").size(), 1u);
        EXPECT_FALSE(named("historyAdded")[0]["item"]["text"].get<std::string>().empty());
        EXPECT_EQ(named("pasted").size(), 1u);
    }
}

// The history recording lives in the data folder: a recording that can no longer be written is the
// folder's fault, told once, whether the recorder tells it as it happens or the end finds it, and
// it hides no later loss of the microphone.
TEST_F(HotKeyDictationTest, AHistoryRecordingThatFailsIsTheDataFoldersFaultAndHidesNoLaterLoss) {
    const std::string full =
        "Failed to write audio file /root/a.m4a: writing a packet (No space left on device)";
    const std::string gone = "Cannot record from the audio server: Connection terminated";
    const auto error = [](const std::string &code, const std::string &message) {
        return json({{"event", "error"}, {"code", code}, {"message", message}});
    };
    struct Case {
        const char *name;
        bool toldWhileRecording; // the recorder's callback, or only failure() at the end
        bool microphoneLost;
    };
    int round = 0;
    for (const Case c :
         {Case{"told while recording, then the microphone lost", true, true},
          Case{"told while recording, twice", true, false}, Case{"found at the end", false, false},
          Case{"found at the end with the microphone lost", false, true}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<harkener::FileAudioSource> feed;
        std::shared_ptr<FailingMicrophoneSource> microphone;
        auto parts = harkener::HotKeyDictation::Parts{
            loop_,
            *out_,
            stores_,
            std::make_shared<fakes::FakeMicrophone>(),
            desk_.desktop(),
            harkener::liveLoopFactory(),
            [&](std::optional<std::filesystem::path> rec, auto, auto,
                std::function<void(const std::string &)> onFailure) {
                feed = harkener::fileSourceFactory()(speech_, 1000, 1, rec);
                microphone = std::make_shared<FailingMicrophoneSource>(feed, std::move(onFailure));
                return std::static_pointer_cast<HarkenerCore::LiveAudioSource>(microphone);
            },
            harkener::fileSourceFactory(),
            {},
            [this] { return wallNow_; },
            &gate_};
        service_ = std::make_shared<harkener::HotKeyDictation>(parts);
        service_->setEngine(engine_);
        service_->setModelState("pronto");
        ASSERT_EQ(
            service_->enable(folder_.path() / ("history" + std::to_string(round++)), false, std::nullopt, {}),
            std::nullopt);
        const size_t before = events().size();
        const auto errorsSince = [&] {
            std::vector<json> errors;
            const auto all = events();
            for (size_t i = before; i < all.size(); ++i)
                if (all[i]["event"] == "error")
                    errors.push_back(all[i]);
            return errors;
        };
        service_->toggle();
        loop_.runPending();
        step(600ms);
        ASSERT_TRUE(test_support::waitUntil([&] { return feed->done(); })) << "the feed never ended";
        microphone->failRecording(full);
        std::vector<json> expected{error("dataRoot", full)};
        if (c.toldWhileRecording) {
            microphone->tell(full);
            ASSERT_TRUE(stepUntil([&] { return !errorsSince().empty(); }))
                << "the history recording's failure was not told while recording";
            EXPECT_EQ(errorsSince(), expected);
            if (!c.microphoneLost)
                microphone->tell(full);
        }
        if (c.microphoneLost) {
            microphone->lose(gone, !c.toldWhileRecording);
            if (c.toldWhileRecording) {
                ASSERT_TRUE(stepUntil([&] { return errorsSince().size() == 2; }))
                    << "the microphone lost after the file was not told";
            }
            // As the recorder gives it: the capture's failure, then the file's.
            expected.push_back(error("microphoneUnavailable", gone + "; " + full));
        }
        EXPECT_TRUE(service_->hasLive()) << "the dictation records on until it is stopped";
        service_->toggle();
        ASSERT_TRUE(stepUntil([&] { return idle(); }));
        EXPECT_EQ(errorsSince(), expected);
        ASSERT_EQ(named("historyAdded").size(), static_cast<size_t>(round));
        EXPECT_FALSE(named("historyAdded").back()["item"]["text"].get<std::string>().empty());
        EXPECT_EQ(named("pasted").size(), static_cast<size_t>(round));
    }
}

// In test mode the replayed file is also written as the history recording: one that cannot be made, or
// is removed while the replay writes it, is the data folder's fault, told once, naming the file; the
// text is still pasted and kept.
TEST_F(HotKeyDictationTest, ATestDictationsHistoryRecordingThatFailsIsTheDataFoldersFault) {
    std::ofstream(folder_.path() / "blocker") << "a file where a folder should be";
    struct Case {
        const char *name;
        bool removed; // else made where no file can be
    };
    int round = 0;
    for (const Case c : {Case{"cannot be made", false}, Case{"removed while it records", true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::path recording;
        auto parts = harkener::HotKeyDictation::Parts{
            loop_,
            *out_,
            stores_,
            std::make_shared<fakes::FakeMicrophone>(),
            desk_.desktop(),
            harkener::liveLoopFactory(),
            harkener::recorderFactory(),
            [&](const std::filesystem::path &file, double speed, int loops,
                std::optional<std::filesystem::path> rec) {
                recording = c.removed ? rec.value() : folder_.path() / "blocker" / "audio.m4a";
                auto source = harkener::fileSourceFactory()(file, speed, loops, recording);
                if (c.removed)
                    std::filesystem::remove(recording);
                return source;
            },
            {},
            [this] { return wallNow_; },
            &gate_};
        service_ = std::make_shared<harkener::HotKeyDictation>(parts);
        service_->setEngine(engine_);
        service_->setModelState("pronto");
        ASSERT_EQ(service_->enable(folder_.path() / ("replayed" + std::to_string(round++)), true,
                                   harkener::DictationTest{speech_}, {}),
                  std::nullopt);
        const size_t before = events().size();
        dictateOnce();
        std::vector<json> errors;
        const auto all = events();
        for (size_t i = before; i < all.size(); ++i)
            if (all[i]["event"] == "error")
                errors.push_back(all[i]);
        ASSERT_EQ(errors.size(), 1u) << "the recording's failure is told once";
        EXPECT_EQ(errors[0]["code"], "dataRoot") << errors[0].dump();
        EXPECT_NE(errors[0]["message"].get<std::string>().find(recording.string()), std::string::npos)
            << errors[0].dump();
        EXPECT_EQ(named("historyAdded").size(), static_cast<size_t>(round));
        EXPECT_EQ(named("pasted").size(), static_cast<size_t>(round));
    }
}

TEST_F(HotKeyDictationTest, MicrophonePermissionLevelsAndEnableWhileRecording) {
    auto microphone = std::make_shared<fakes::FakeMicrophone>();
    std::function<void(float)> onLevel;
    std::function<void(const std::vector<float> &)> onPeaks;
    auto parts = harkener::HotKeyDictation::Parts{
        loop_,
        *out_,
        stores_,
        microphone,
        desk_.desktop(),
        harkener::liveLoopFactory(),
        [&](std::optional<std::filesystem::path> rec, std::function<void(float)> level,
            std::function<void(const std::vector<float> &)> peaks, auto) {
            onLevel = std::move(level);
            onPeaks = std::move(peaks);
            return std::static_pointer_cast<HarkenerCore::LiveAudioSource>(
                harkener::fileSourceFactory()(speech_, 1000, 1, rec));
        },
        harkener::fileSourceFactory(),
        [] { return std::optional<std::string>("Microfono USB"); },
        [this] { return wallNow_; },
        &gate_};
    service_ = std::make_shared<harkener::HotKeyDictation>(parts);
    service_->setEngine(engine_);
    service_->setModelState("pronto");
    ASSERT_EQ(service_->enable(folder_.path() / "root", false, std::nullopt, {}), std::nullopt);

    microphone->setStatus("denied");
    service_->toggle();
    EXPECT_EQ(named("panel").back()["text"], "Consenti il microfono in Impostazioni ▸ Permessi");
    EXPECT_TRUE(idle());

    microphone->setStatus("authorized");
    service_->toggle();
    loop_.runPending();
    ASSERT_TRUE(service_->hasLive());
    EXPECT_TRUE(gate_.dictation());
    onLevel(0.5f);
    onPeaks({0.123456f, 1.0f});
    EXPECT_EQ(named("levels").back(), (json{{"event", "levels"}, {"level", 0.5}, {"peaks", {0.1235, 1.0}}}));
    EXPECT_EQ(service_->enable(folder_.path() / "root", false, std::nullopt, {}),
              std::optional<std::string>("a dictation is in progress"));
    service_->cancel();
    EXPECT_TRUE(idle());
    EXPECT_FALSE(gate_.dictation());
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "root" / "history" / "20250301-140000"));
}

std::vector<std::string> desktopErrorMessages(const std::vector<json> &errors) {
    std::vector<std::string> messages;
    for (const auto &e : errors) {
        EXPECT_EQ(e["code"], "desktopUnavailable") << e.dump();
        EXPECT_FALSE(e.contains("id"));
        messages.push_back(e["message"]);
    }
    return messages;
}

TEST_F(HotKeyDictationTest, TheChordWorksAfterEveryReEnableAndARefusedOrLostWatchIsReported) {
    service_ = makeOnMicFile(desk_.desktop());
    const auto root = folder_.path() / "root";
    const auto chord = [&] {
        desk_.keys->modifiers(platform::desktop::modifier::option | platform::desktop::modifier::command);
        desk_.keys->modifiers(0);
        loop_.runPending();
    };
    desk_.keys->refuse = true; // no XInput2
    ASSERT_EQ(service_->enable(root, true, std::nullopt, {}), std::nullopt);
    EXPECT_EQ(service_->hotkeyMonitor(), nullptr);
    EXPECT_EQ(desktopErrorMessages(named("error")).size(), 1u);

    desk_.keys->refuse = false;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(service_->enable(root, true, std::nullopt, {}), std::nullopt);
        ASSERT_TRUE(desk_.keys->watching());
        chord();
        ASSERT_TRUE(service_->hasLive()) << "the chord did not start a dictation";
        service_->cancel();
        ASSERT_EQ(service_->enable(root, false, std::nullopt, {}), std::nullopt);
        EXPECT_FALSE(desk_.keys->watching()) << "a dropped monitor keeps the watch";
        chord();
        EXPECT_FALSE(service_->hasLive());
    }
    EXPECT_EQ(desk_.keys->watches, 3);

    ASSERT_EQ(service_->enable(root, true, std::nullopt, {}), std::nullopt);
    desk_.loseDisplay();
    loop_.runPending();
    EXPECT_EQ(service_->hotkeyMonitor(), nullptr);
    EXPECT_EQ(desktopErrorMessages(named("error")).size(), 2u);
    ASSERT_EQ(service_->enable(root, true, std::nullopt, {}), std::nullopt);
    EXPECT_EQ(desktopErrorMessages(named("error")).size(), 3u) << "a watch the desktop refuses is reported";
}

TEST_F(HotKeyDictationTest, APasteAfterTheDisplayWentAwayEndsWithAnErrorAndKeepsTheService) {
    service_ = makeOnMicFile(desk_.desktop());
    ASSERT_EQ(service_->enable(folder_.path() / "root", true, std::nullopt, {}), std::nullopt);
    const Item users = {{Clipboard::plainText, "mine"}};
    desk_.clipboard->copiedElsewhere({users});
    const auto dictate = [&](size_t pastes) {
        service_->toggle();
        loop_.runPending();
        step(600ms);
        ASSERT_TRUE(loop_.runUntil([&] { return fed_ && fed_->done(); })) << "the recording was never fed";
        service_->toggle();
        ASSERT_TRUE(stepUntil([&] { return named("pasted").size() == pastes && idle(); }));
    };
    dictate(1);
    EXPECT_EQ(desk_.paste->sent, 1);
    EXPECT_EQ(desk_.clipboard->contents, std::vector<Item>{users});

    desk_.loseDisplay();
    dictate(2);
    EXPECT_EQ(named("pasted").back()["outcome"], "unconfirmed");
    const auto messages = desktopErrorMessages(named("error"));
    ASSERT_EQ(messages.size(), 2u) << "the lost watch and the failed paste";
    EXPECT_NE(messages[1].find("not pasted"), std::string::npos) << messages[1];
    EXPECT_FALSE(desk_.escape->registered);
    EXPECT_EQ(service_->historyItems().size(), 2u) << "the dictation itself is kept";
}

TEST_F(HotKeyDictationTest, EndOfServiceHandsTheRestoredClipboardOver) {
    service_ = makeOnMicFile(desk_.desktop());
    ASSERT_EQ(service_->enable(folder_.path() / "root", false, std::nullopt, {}), std::nullopt);
    const Item users = {{Clipboard::plainText, "mine"}};
    desk_.clipboard->copiedElsewhere({users});
    service_->toggle();
    loop_.runPending();
    step(600ms);
    ASSERT_TRUE(loop_.runUntil([&] { return fed_ && fed_->done(); }));
    service_->toggle();
    ASSERT_TRUE(stepUntil([&] { return !named("pasted").empty() && idle(); }));
    ASSERT_TRUE(desk_.clipboard->owned) << "the service owns the restored contents";
    service_->endOfService();
    EXPECT_EQ(desk_.clipboard->handedOff, std::vector<std::vector<Item>>{{users}});
}

TEST_F(HotKeyDictationTest, TheChordTypedOnTheServerTogglesAfterEveryReEnable) {
    test_support::PrivateDisplay display;
    if (!display.started())
        GTEST_SKIP() << "no private X server: " << display.failure();
    auto desktop = desk_.desktop();
    desktop.keys = std::make_shared<platform::desktop::X11KeyEvents>(loop_);
    service_ = makeOnMicFile(desktop);
    test_support::XTestKeyboard keyboard;
    const auto root = folder_.path() / "root";
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(service_->enable(root, true, std::nullopt, {}), std::nullopt);
        keyboard.press("Alt_L");
        keyboard.press("Super_L");
        keyboard.release("Super_L");
        keyboard.release("Alt_L");
        keyboard.sync();
        ASSERT_TRUE(loop_.runUntil([&] { return service_->hasLive(); }, 20s)) << "the chord did not fire";
        service_->cancel();
        ASSERT_EQ(service_->enable(root, false, std::nullopt, {}), std::nullopt);
    }
    EXPECT_TRUE(desktopErrorMessages(named("error")).empty());
}

TEST(HotKeyDictationLevelsTest, TicksCycleThroughTheFramesAtFourDecimals) {
    std::vector<float> samples(1000, 0.0f);
    for (int frame = 0; frame < 6; ++frame)
        samples[static_cast<std::size_t>(frame) * 160] = 0.01f * static_cast<float>(frame + 1);
    samples[0] = 0.123456f;
    auto levels = harkener::TestLevels::fromSamples(samples);
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->frameCount(), 6u);
    auto tick = levels->nextTick();
    EXPECT_EQ(tick["peaks"], (json{0.1235, 0.02, 0.03, 0.04, 0.05}));
    tick = levels->nextTick();
    EXPECT_EQ(tick["peaks"], (json{0.06, 0.1235, 0.02, 0.03, 0.04}));
    tick = levels->nextTick();
    EXPECT_EQ(tick["peaks"], (json{0.05, 0.06, 0.1235, 0.02, 0.03}));
    EXPECT_FALSE(harkener::TestLevels::fromSamples(std::vector<float>(159, 0.5f)));
}

// The test file's NaN samples must not make a level the levels event cannot carry.
TEST(HotKeyDictationLevelsTest, ASampleThatIsNoNumberLeavesEveryLevelANumber) {
    // Every frame holds a NaN; frame 1 nothing else, frame 2 an infinite sample too.
    std::vector<float> samples(960, 0.25f);
    for (std::size_t frame = 0; frame < 6; ++frame)
        samples[frame * 160 + 5] = std::numeric_limits<float>::quiet_NaN();
    std::fill(samples.begin() + 160, samples.begin() + 320, std::numeric_limits<float>::quiet_NaN());
    samples[330] = std::numeric_limits<float>::infinity();
    auto levels = harkener::TestLevels::fromSamples(samples);
    ASSERT_TRUE(levels);
    for (int tick = 0; tick < 6; ++tick) {
        const json event = levels->nextTick();
        ASSERT_TRUE(event["level"].is_number()) << event.dump();
        const double level = event["level"].get<double>();
        EXPECT_TRUE(std::isfinite(level) && level >= 0 && level <= 1) << event.dump();
        for (const json &peak : event["peaks"])
            EXPECT_TRUE(peak.is_number() && std::isfinite(peak.get<double>())) << event.dump();
    }
}

TEST(HotKeyDictationPanelTest, ANewerShowKeepsAnOlderFlashFromHiding) {
    platform::sys::ManualClock clock(false);
    platform::sys::RunLoop loop(clock);
    DictationEventLog log;
    harkener::Out out([&](std::string_view line) { log.add(line); });
    auto panel = std::make_shared<harkener::PanelEvents>(loop, out);
    panel->flash("A", 2.5);
    clock.advance(1s);
    loop.runPending();
    panel->show();
    clock.advance(1500ms);
    loop.runPending();
    panel->flash("B", 2.5);
    clock.advance(2500ms);
    loop.runPending();
    out.flush();
    std::vector<std::string> states;
    for (const auto &e : log.all())
        states.push_back(e["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"flash", "show", "flash", "hide"}));
}

} // namespace
