#pragma once
// Scripted stand-ins for the loops and sources the handler's jobs run on.
#include "HelperFakes.h"
#include "harkener-speech/Diarizer.h"
#include "harkener-speech/Factories.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// A source that delivers nothing; the file-replay variant is done after `doneAfter` polls.
class FakeSource final : public harkener::FileAudioSource {
public:
    explicit FakeSource(int doneAfter = 0) : doneAfter_(doneAfter) {}
    void start() override {}
    int64_t stop() override { return 0; }
    int64_t sampleCount() override { return 0; }
    std::vector<float> samples(int64_t, int64_t) override { return {}; }
    void discard(int64_t) override {}
    bool done() override { return ++polls_ > doneAfter_; }
    // As the recorder reports a lost capture or an unwritable recording file.
    std::optional<std::string> failure() override {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    void fail(std::string reason) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(reason);
    }
    std::optional<std::string> recordingFailure() override {
        std::lock_guard lock(mutex_);
        return recordingFailure_;
    }
    // As the recorder reports a recording file it could not make.
    void failRecording(std::string reason) {
        std::lock_guard lock(mutex_);
        recordingFailure_ = reason;
        failure_ = std::move(reason);
    }

private:
    std::mutex mutex_;
    std::optional<std::string> failure_;
    std::optional<std::string> recordingFailure_;
    int doneAfter_;
    std::atomic<int> polls_{0};
};

// The replay source as the live-cutting test uses it: the i-th poll sees min(counts[i], samples);
// the poll after the last count calls the exhaustion callback once and, like every later one,
// sees the highest discarded position.
class FakeReplaySource final : public harkener::ReplaySource {
public:
    FakeReplaySource(std::vector<float> samples, std::vector<int64_t> counts)
        : samples_(std::move(samples)), counts_(std::move(counts)) {}
    void start() override {}
    int64_t stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        return static_cast<int64_t>(samples_.size());
    }
    int64_t sampleCount() override {
        std::function<void()> exhausted;
        int64_t count = 0;
        {
            std::lock_guard lock(mutex_);
            const std::size_t i = polls_++;
            if (i < counts_.size()) {
                count = std::min<int64_t>(counts_[i], static_cast<int64_t>(samples_.size()));
            } else {
                if (i == counts_.size())
                    exhausted = std::exchange(exhausted_, nullptr);
                count = highest_;
            }
            seen.push_back(count);
        }
        if (exhausted)
            exhausted();
        return count;
    }
    std::vector<float> samples(int64_t, int64_t) override { return {}; }
    void discard(int64_t before) override {
        std::lock_guard lock(mutex_);
        if (before > highest_ && !stopped_)
            cuts_.push_back(before);
        highest_ = std::max(highest_, before);
    }
    void setExhaustionCallback(std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        exhausted_ = std::move(callback);
    }
    std::vector<int64_t> cuts() override {
        std::lock_guard lock(mutex_);
        return cuts_;
    }
    std::vector<float> allSamples() const { return samples_; }
    std::vector<int64_t> seen; // what each poll returned

private:
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<int64_t> counts_;
    std::size_t polls_ = 0;
    int64_t highest_ = 0;
    bool stopped_ = false;
    std::vector<int64_t> cuts_;
    std::function<void()> exhausted_;
};

struct LoopScript {
    std::string startFailure;      // non-empty: start throws it
    int polls = 0;                 // polls of the source at start, a replay loop's ticks
    std::vector<int64_t> discards; // discarded by the first poll's cut
    std::string finishFailure;
    harkener::LiveLoop::Result result{"raw words", 1.5};
    Gate *holdFinish = nullptr;
};

class FakeLiveLoop final : public harkener::LiveLoop {
public:
    FakeLiveLoop(LoopScript script, std::shared_ptr<HarkenerCore::LiveAudioSource> source)
        : script_(script), source_(std::move(source)) {}
    void start() override {
        ++starts;
        if (!script_.startFailure.empty())
            throw std::runtime_error(script_.startFailure);
        for (int poll = 0; poll < script_.polls; ++poll) {
            source_->sampleCount();
            if (poll == 0)
                for (const int64_t before : script_.discards)
                    source_->discard(before);
        }
    }
    Result finish() override {
        if (script_.holdFinish)
            script_.holdFinish->wait();
        ++finishes;
        if (!script_.finishFailure.empty())
            throw std::runtime_error(script_.finishFailure);
        return script_.result;
    }
    void cancel() override { ++cancels; }
    std::atomic<int> starts{0}, finishes{0}, cancels{0};

private:
    LoopScript script_;
    std::shared_ptr<HarkenerCore::LiveAudioSource> source_;
};

// Makes the loops, the microphone recorder and the file sources of the jobs, and keeps what
// it was given.
struct JobMaker {
    std::mutex mutex;
    LoopScript loop;
    std::string recorderFailure;
    std::string recordingFailure; // non-empty: the recorder made reports it, as an unwritable file
    std::vector<std::shared_ptr<FakeSource>> recorders;
    int replayPolls = 12; // polls of a file source until it is done
    std::vector<std::shared_ptr<FakeLiveLoop>> loops;
    std::vector<std::shared_ptr<FakeReplaySource>> replays;
    std::vector<std::optional<std::filesystem::path>> recordingFiles;
    std::vector<double> speeds;
    std::function<void(float)> onLevel;
    std::function<void(const std::vector<float> &)> onPeaks;
    std::function<void(const std::string &)> onFailure;

    void install(harkener::Services &services) {
        services.makeLiveLoop = [this](std::shared_ptr<harkener::Engine>,
                                       std::shared_ptr<HarkenerCore::LiveAudioSource> source) {
            std::lock_guard lock(mutex);
            loops.push_back(std::make_shared<FakeLiveLoop>(loop, source));
            return loops.back();
        };
        services.makeReplaySource = [this](std::vector<float> samples, std::vector<int64_t> counts) {
            std::lock_guard lock(mutex);
            replays.push_back(std::make_shared<FakeReplaySource>(std::move(samples), std::move(counts)));
            return replays.back();
        };
        services.makeRecorder = [this](std::optional<std::filesystem::path> file,
                                       std::function<void(float)> level,
                                       std::function<void(const std::vector<float> &)> peaks,
                                       std::function<void(const std::string &)> failed)
            -> std::shared_ptr<HarkenerCore::LiveAudioSource> {
            std::lock_guard lock(mutex);
            if (!recorderFailure.empty())
                throw std::runtime_error(recorderFailure);
            recordingFiles.push_back(file);
            onLevel = level;
            onPeaks = peaks;
            onFailure = failed;
            recorders.push_back(std::make_shared<FakeSource>());
            if (!recordingFailure.empty())
                recorders.back()->failRecording(recordingFailure);
            return recorders.back();
        };
        services.makeFileSource = [this](const std::filesystem::path &, double speed, int,
                                         std::optional<std::filesystem::path>) {
            std::lock_guard lock(mutex);
            speeds.push_back(speed);
            return std::make_shared<FakeSource>(replayPolls);
        };
    }
    std::shared_ptr<FakeLiveLoop> lastLoop() {
        std::lock_guard lock(mutex);
        return loops.empty() ? nullptr : loops.back();
    }
};

class FakeMeetingLive final : public harkener::MeetingLive {
public:
    FakeMeetingLive(std::function<void(const harkener::LivePiece &)> onPiece,
                    std::function<void(const std::string &)> onFailure, std::string startFailure,
                    Result result, bool holdFinish)
        : onPiece_(std::move(onPiece)), onFailure_(std::move(onFailure)),
          startFailure_(std::move(startFailure)), result_(std::move(result)), holdFinish_(holdFinish) {}
    void start() override {
        if (!startFailure_.empty())
            throw std::runtime_error(startFailure_);
    }
    // Held, the transcription of the rest goes on until release() or a cancel ends it.
    Result finish() override {
        if (holdFinish_) {
            std::unique_lock lock(mutex_);
            ended_.wait(lock, [this] { return finishEnded_; });
            if (cancels > 0)
                throw std::runtime_error("cancelled");
        }
        for (const auto &piece : result_.pieces)
            piece_(piece);
        return result_;
    }
    void cancel() override {
        ++cancels;
        release();
    }
    void release() {
        std::lock_guard lock(mutex_);
        finishEnded_ = true;
        ended_.notify_all();
    }
    std::vector<int64_t> ticks() override { return {16000, 32000}; }
    std::vector<int64_t> cuts() override { return {24000}; }
    // What the loop does with a piece it transcribed while running.
    void piece_(const harkener::LivePiece &piece) {
        if (!piece.result.transcript.text.empty())
            onPiece_(piece);
    }
    // What the loop does when a tick fails while it runs.
    void fail_(const std::string &failure) { onFailure_(failure); }
    std::atomic<int> cancels{0};

private:
    std::function<void(const harkener::LivePiece &)> onPiece_;
    std::function<void(const std::string &)> onFailure_;
    std::string startFailure_;
    Result result_;
    bool holdFinish_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool finishEnded_ = false;
};

struct MeetingMaker {
    std::mutex mutex;
    std::string startFailure;
    harkener::MeetingLive::Result result;
    bool holdFinish = false; // the meetings made finish only once released (or cancelled)
    std::vector<std::shared_ptr<FakeMeetingLive>> made;

    void install(harkener::Services &services) {
        services.makeGrowingWavSource = [](const std::filesystem::path &) {
            return std::make_shared<FakeSource>();
        };
        services.makeMeetingLive = [this](std::shared_ptr<harkener::Engine>,
                                          std::shared_ptr<HarkenerCore::LiveAudioSource>,
                                          std::function<void(const harkener::LivePiece &)> onPiece,
                                          std::function<void(const std::string &)> onFailure) {
            std::lock_guard lock(mutex);
            made.push_back(
                std::make_shared<FakeMeetingLive>(onPiece, onFailure, startFailure, result, holdFinish));
            return made.back();
        };
    }
    std::shared_ptr<FakeMeetingLive> last() {
        std::lock_guard lock(mutex);
        return made.empty() ? nullptr : made.back();
    }
};

// A diarizer with five model files that reports two chunks, waiting on `hold` between them.
class ScriptedDiarizer final : public harkener::Diarizer {
public:
    struct Call {
        std::optional<int64_t> speakers, minSpeakers, maxSpeakers;
        std::optional<double> threshold;
    };
    std::vector<std::string> requiredFiles() override {
        return {"seg.mlmodelc", "fbank.mlmodelc", "embed.mlmodelc", "rho.mlmodelc", "plda.json"};
    }
    Result run(const std::filesystem::path &, const std::filesystem::path &, std::optional<int64_t> speakers,
               std::optional<int64_t> minSpeakers, std::optional<int64_t> maxSpeakers,
               std::optional<double> threshold, std::function<void(int, int)> progress,
               std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({speakers, minSpeakers, maxSpeakers, threshold});
        }
        progress(1, 2);
        if (hold)
            hold->wait();
        if (holdRun) {
            std::unique_lock lock(mutex_);
            runStop_ = stop;
            runStarted_ = true;
            runChanged_.notify_all();
            runChanged_.wait(lock, stop, [this] { return released_; });
            if (stop.stop_requested())
                throw std::runtime_error("diarization cancelled");
        }
        progress(2, 2);
        if (!failure.empty())
            throw std::runtime_error(failure);
        return {{{0, 1.5, "S1"}, {1.5, 2.25, "S2"}}, 2, 3.0};
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // A held run: wait until it runs, see whether it was asked to stop, let it end.
    void waitRunStarted() {
        std::unique_lock lock(mutex_);
        runChanged_.wait(lock, [this] { return runStarted_; });
    }
    bool runStopRequested() {
        std::lock_guard lock(mutex_);
        return runStop_.stop_requested();
    }
    void releaseRun() {
        std::lock_guard lock(mutex_);
        released_ = true;
        runChanged_.notify_all();
    }
    Gate *hold = nullptr;
    bool holdRun = false; // the run goes on until releaseRun() or a stop request
    std::string failure;

private:
    std::mutex mutex_;
    std::condition_variable_any runChanged_;
    std::stop_token runStop_;
    bool runStarted_ = false;
    bool released_ = false;
    std::vector<Call> calls_;
};

} // namespace fakes
