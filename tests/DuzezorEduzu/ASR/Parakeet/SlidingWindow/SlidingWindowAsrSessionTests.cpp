#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include "../AsrModelsTestSupport.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>

namespace DuzezorEduzu {

// The tests' window into the loads in flight: how many callers wait on each.
struct SlidingWindowAsrSessionInternals {
    static int modelLoadWaiters(SlidingWindowAsrSession &session) {
        std::lock_guard lock(session.mutex_);
        return session.modelLoad_.waiting();
    }
    static int engineLoadWaiters(SlidingWindowAsrSession &session, AudioSource source) {
        std::lock_guard lock(session.mutex_);
        const auto found = session.enginesInFlight_.find(source);
        return found == session.enginesInFlight_.end() ? 0 : found->second.waiting();
    }
};

} // namespace DuzezorEduzu

namespace slidingsession_test {

using namespace DuzezorEduzu;

platform::sys::SystemLogType warningType() {
    return AppLogger::systemLogType(AppLogger::Level::warning);
}
platform::sys::SystemLogType infoType() {
    return AppLogger::systemLogType(AppLogger::Level::info);
}

const std::string sessionV3Hub = "VoxtaneInference/parakeet-tdt-0.6b-v3-coreml";

// A streaming engine that only records, and fails its loading or reset on request.
class FakeEngine : public StreamingAsrManager {
public:
    bool failLoad = false;
    bool failReset = false;
    int resets = 0;
    std::string displayName() const override { return "fake"; }
    void loadModels(const ModelHub::CallOptions &) override {
        if (failLoad)
            throw std::runtime_error("no models");
    }
    void appendAudio(const platform::audio::PCMBuffer &) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return ""; }
    void reset() override {
        ++resets;
        if (failReset)
            throw std::runtime_error("reset failed");
    }
    void cleanup() override {}
    void setPartialTranscriptCallback(PartialTranscriptCallback) override {}
    std::string getPartialTranscript() const override { return ""; }
};

class SlidingWindowSession : public testing::Test {
protected:
    test_support::TempFolder dir{"sliding-session"};
    test_support::LocalHub hub{dir.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (dir.path() / "data").c_str()};

    void publish() {
        test_support::TempFolder staging{"sliding-stage"};
        const auto folder = asr_models_test::writeModelFolder(staging.path(), AsrModelVersion::v3);
        const auto target = hub.root() / sessionV3Hub;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy(folder, target, std::filesystem::copy_options::recursive);
    }
    std::size_t hubRequests() const {
        std::size_t count = 0;
        for (const auto &request : hub.requests())
            if (request.path.find(sessionV3Hub) != std::string::npos)
                ++count;
        return count;
    }
};

TEST_F(SlidingWindowSession, FirstStreamLoadsTheSharedModelsOnceAndLaterCallsReuseThem) {
    publish();
    test_support::LogCapture log("SlidingWindowSession");
    SlidingWindowAsrSession session;
    const auto microphone =
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming(), {});
    ASSERT_TRUE(microphone);
    EXPECT_TRUE(session.hasLoadedModels());
    const std::size_t afterLoad = hubRequests();
    EXPECT_GT(afterLoad, 0u);
    EXPECT_TRUE(microphone->isRecognitionRunning());
    EXPECT_EQ(microphone->source(), AudioSource::microphone);

    // Same source: the very same recogniser; the second configuration is not used.
    const auto again =
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(4.0, 0.5), {});
    EXPECT_EQ(again, microphone);
    EXPECT_EQ(again->config(), SlidingWindowAsrConfig::streaming());
    EXPECT_TRUE(
        log.hasAt(warningType(), "Stream already exists for source: microphone. Returning existing stream."));
    EXPECT_TRUE(log.hasAt(infoType(), "Creating new stream for source: microphone"));

    const auto system =
        session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultPreset(), {});
    EXPECT_NE(system, microphone);
    EXPECT_EQ(hubRequests(), afterLoad); // no second download
    EXPECT_EQ(session.activeStreams().size(), 2u);
    EXPECT_EQ(session.getStream(AudioSource::system), system);

    const std::vector<std::string> expected{
        "Created new SlidingWindowAsrSession",
        "Loading ASR models for session...",
        "ASR models loaded successfully",
        "Creating new stream for source: microphone",
        "Stream already exists for source: microphone. Returning existing stream.",
        "Creating new stream for source: system",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(SlidingWindowSession, AStreamThatFailsToStartIsNotKept) {
    publish();
    SlidingWindowAsrSession session;
    try {
        session.createStream(AudioSource::system, SlidingWindowAsrConfig::custom(12.0, 0.8), {});
        ADD_FAILURE() << "an oversized window started";
    } catch (const SlidingWindowAsrError &error) {
        EXPECT_EQ(error.errorCase(), SlidingWindowAsrError::Case::invalidConfiguration);
    }
    EXPECT_FALSE(session.getStream(AudioSource::system));
    EXPECT_TRUE(session.hasLoadedModels()); // the shared models stay for the next try
    EXPECT_TRUE(session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming(), {}));
}

TEST_F(SlidingWindowSession, OverlappingFirstCallsShareOneLoad) {
    publish();
    test_support::LogCapture log("SlidingWindowSession");
    SlidingWindowAsrSession session;
    auto microphone = std::async(std::launch::async, [&] {
        return session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming(), {});
    });
    auto system = std::async(std::launch::async, [&] {
        return session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming(), {});
    });
    EXPECT_TRUE(microphone.get());
    EXPECT_TRUE(system.get());
    EXPECT_EQ(log.containing("Loading ASR models for session...").size(), 1u);
}

TEST_F(SlidingWindowSession, RemovingLogsOnlyWhatWasThere) {
    std::vector<std::shared_ptr<FakeEngine>> made;
    SlidingWindowAsrSession session([&](StreamingModelVariant) {
        made.push_back(std::make_shared<FakeEngine>());
        return made.back();
    });
    test_support::LogCapture log("SlidingWindowSession");
    session.removeStream(AudioSource::system);
    session.removeEngine(AudioSource::system);
    EXPECT_TRUE(log.lines().empty());

    session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system, {});
    session.removeEngine(AudioSource::system);
    EXPECT_FALSE(session.getEngine(AudioSource::system));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Creating Nemotron 0.6B (560ms) engine for source: system",
                                        "Removed engine for source: system"}));
}

TEST_F(SlidingWindowSession, CleanupOfAnEmptySessionWritesItsTwoLines) {
    SlidingWindowAsrSession session;
    test_support::LogCapture log("SlidingWindowSession");
    session.cleanup();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Cleaning up SlidingWindowAsrSession...",
                                                     "SlidingWindowAsrSession cleanup complete"}));
    EXPECT_FALSE(session.hasLoadedModels());
}

TEST_F(SlidingWindowSession, CleanupCancelsStreamsAndResetsEveryEngineDespiteFailures) {
    publish();
    std::vector<std::shared_ptr<FakeEngine>> made;
    SlidingWindowAsrSession session([&](StreamingModelVariant) {
        made.push_back(std::make_shared<FakeEngine>());
        made.back()->failReset = made.size() == 1;
        return made.back();
    });
    const auto stream =
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming(), {});
    auto updates = stream->transcriptionUpdates();
    session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone, {});
    session.createEngine(StreamingModelVariant::parakeetUnified320ms, AudioSource::system, {});
    test_support::LogCapture log("SlidingWindowSession");
    session.cleanup();

    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Cleaning up SlidingWindowAsrSession...",
                               "Cancelled stream for source: microphone",
                               "Reset engine for source: microphone",
                               "Reset engine for source: system",
                               "SlidingWindowAsrSession cleanup complete",
                           }));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->resets, 1);
    EXPECT_EQ(made[1]->resets, 1);
    EXPECT_FALSE(updates.next({})); // the cancelled stream's updates end
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.getEngine(AudioSource::system));
    EXPECT_FALSE(session.hasLoadedModels());
}

TEST_F(SlidingWindowSession, AFailingEngineIsNotKeptAndTheNextCallBuildsAnother) {
    std::vector<std::shared_ptr<FakeEngine>> made;
    SlidingWindowAsrSession session([&](StreamingModelVariant) {
        made.push_back(std::make_shared<FakeEngine>());
        made.back()->failLoad = made.size() == 1;
        return made.back();
    });
    test_support::LogCapture log("SlidingWindowSession");
    EXPECT_THROW(session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone, {}),
                 std::runtime_error);
    EXPECT_FALSE(session.getEngine(AudioSource::microphone));
    const auto engine =
        session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone, {});
    EXPECT_EQ(engine, made.at(1));
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone, {}),
              engine);
    EXPECT_TRUE(
        log.hasAt(warningType(), "Engine already exists for source: microphone. Returning existing engine."));
}

// The shared models' transfer is held at its first request: the calls that need no models answer
// meanwhile, and a second first stream joins the load in flight.
TEST_F(SlidingWindowSession, OtherCallsAnswerWhileTheSharedModelsDownload) {
    publish();
    const std::string listing = test_support::LocalHub::treePath(sessionV3Hub, "main");
    hub.script(listing, {test_support::LocalHub::Fault{.silent = true}});
    test_support::LogCapture log("SlidingWindowSession");
    SlidingWindowAsrSession session([](StreamingModelVariant) { return std::make_shared<FakeEngine>(); });
    auto microphone = std::async(std::launch::async, [&] {
        return session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming(), {});
    });
    ASSERT_TRUE(hub.waitForRequests(listing, 1));
    auto system = std::async(std::launch::async, [&] {
        return session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming(), {});
    });
    auto others = std::async(std::launch::async, [&] {
        EXPECT_FALSE(session.getStream(AudioSource::microphone));
        EXPECT_TRUE(session.activeStreams().empty());
        session.removeStream(AudioSource::system);
        EXPECT_FALSE(session.hasLoadedModels());
        const auto engine =
            session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::system, {});
        EXPECT_EQ(session.getEngine(AudioSource::system), engine);
    });
    EXPECT_EQ(others.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a call waited for another caller's download";
    EXPECT_TRUE(test_support::waitUntil([&] {
        return SlidingWindowAsrSessionInternals::modelLoadWaiters(session) == 2;
    })) << "the second first stream never joined the load in flight";
    hub.releaseHeld(); // the held listing closes without an answer
    others.get();
    // Both first streams hang on the one load: made from its models, or failed with its error.
    const auto outcome = [](std::future<std::shared_ptr<SlidingWindowAsrManager>> &call) -> std::string {
        try {
            return call.get() ? "stream" : "none";
        } catch (const std::exception &error) {
            return error.what();
        }
    };
    const std::string first = outcome(microphone);
    EXPECT_EQ(outcome(system), first);
    EXPECT_EQ(log.containing("Loading ASR models for session...").size(), 1u);
    EXPECT_EQ(session.hasLoadedModels(), first == "stream");
}

// An engine's own load runs outside the session's lock; a second call for its source waits for that
// one engine instead of building another.
TEST_F(SlidingWindowSession, OverlappingEngineCallsForOneSourceShareOneLoad) {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> built{0};
    class GatedEngine : public FakeEngine {
    public:
        GatedEngine(std::promise<void> *entered, std::shared_future<void> released)
            : entered_(entered), released_(std::move(released)) {}
        void loadModels(const ModelHub::CallOptions &) override {
            if (entered_)
                entered_->set_value();
            released_.wait();
        }

    private:
        std::promise<void> *entered_;
        std::shared_future<void> released_;
    };
    SlidingWindowAsrSession session([&](StreamingModelVariant) -> std::shared_ptr<StreamingAsrManager> {
        return std::make_shared<GatedEngine>(built++ == 0 ? &entered : nullptr, released);
    });
    auto first = std::async(std::launch::async, [&] {
        return session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone, {});
    });
    entered.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        return session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone, {});
    });
    auto read = std::async(std::launch::async, [&] { return session.getEngine(AudioSource::microphone); });
    EXPECT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a read waited for an engine's load";
    EXPECT_TRUE(test_support::waitUntil([&] {
        return SlidingWindowAsrSessionInternals::engineLoadWaiters(session, AudioSource::microphone) == 2;
    })) << "the second call never joined the engine's load";
    release.set_value();
    EXPECT_FALSE(read.get());
    const auto engine = first.get();
    EXPECT_EQ(second.get(), engine);
    EXPECT_EQ(built.load(), 1);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);
}

} // namespace slidingsession_test

namespace slidingsession_test {

// An engine whose load holds until released, and tells whether it was asked to stop meanwhile.
class HeldEngine : public FakeEngine {
public:
    explicit HeldEngine(std::shared_future<void> released) : released_(std::move(released)) {}
    void loadModels(const ModelHub::CallOptions &options) override {
        while (!options.stop.stop_requested() &&
               released_.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        }
        askedToStop = options.stop.stop_requested();
        if (askedToStop)
            throw CancellationError();
    }
    std::atomic<bool> askedToStop{false};

private:
    std::shared_future<void> released_;
};

// A stopped waiter leaves on its own stop and the engine's load goes on for the caller still waiting;
// once the last waiter has left, the engine is asked to stop.
TEST_F(SlidingWindowSession, AStoppedEngineWaiterLeavesWithoutStoppingTheLoadForTheOthers) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::shared_ptr<HeldEngine>> made;
    std::mutex madeMutex;
    SlidingWindowAsrSession session([&](StreamingModelVariant) -> std::shared_ptr<StreamingAsrManager> {
        std::lock_guard guard(madeMutex);
        made.push_back(std::make_shared<HeldEngine>(released));
        return made.back();
    });
    const auto create = [&](AudioSource source, std::stop_token stop) {
        return session.createEngine(StreamingModelVariant::parakeetEou320ms, source,
                                    ModelHub::CallOptions{stop, {}});
    };

    auto staying = std::async(std::launch::async, [&] { return create(AudioSource::microphone, {}); });
    std::stop_source stop;
    auto leaving =
        std::async(std::launch::async, [&] { return create(AudioSource::microphone, stop.get_token()); });
    ASSERT_TRUE(test_support::waitUntil([&] {
        return SlidingWindowAsrSessionInternals::engineLoadWaiters(session, AudioSource::microphone) == 2;
    }));
    stop.request_stop();
    EXPECT_THROW(leaving.get(), CancellationError);
    release.set_value();
    const auto engine = staying.get();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(engine, made[0]);
    EXPECT_FALSE(made[0]->askedToStop);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), engine);

    // The only waiter for the system source leaves: its engine's load is stopped and nothing is kept.
    std::promise<void> never;
    released = never.get_future().share();
    std::stop_source alone;
    auto lone =
        std::async(std::launch::async, [&] { return create(AudioSource::system, alone.get_token()); });
    ASSERT_TRUE(test_support::waitUntil([&] {
        return SlidingWindowAsrSessionInternals::engineLoadWaiters(session, AudioSource::system) == 1;
    }));
    alone.request_stop();
    EXPECT_THROW(lone.get(), CancellationError);
    EXPECT_TRUE(test_support::waitUntil([&] {
        std::lock_guard guard(madeMutex);
        return made.size() == 2 && made[1]->askedToStop;
    })) << "the engine's load never saw the stop";
    EXPECT_FALSE(session.getEngine(AudioSource::system));
}

} // namespace slidingsession_test
