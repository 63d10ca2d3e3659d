#include "harkener-speech/Meetings/MeetingLiveLoop.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "HarkenerCore/LiveHarkener.h"
#include "HarkenerCore/TextJoin.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace harkener {

// One cut piece: transcribed on its own task once the piece before it has ended.
struct MeetingLiveLoop::Piece {
    std::mutex mutex;
    std::condition_variable_any ended;
    bool done = false;
    std::optional<LivePiece> result;
    std::exception_ptr error;

    void end(std::optional<LivePiece> piece, std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            result = std::move(piece);
            error = std::move(failure);
            done = true;
        }
        ended.notify_all();
    }
    // True when the piece ended, false when `stop` came first.
    bool waitEnded(std::stop_token stop = {}) {
        std::unique_lock lock(mutex);
        return ended.wait(lock, stop, [this] { return done; });
    }
};

MeetingLiveLoop::MeetingLiveLoop(std::shared_ptr<Engine> engine,
                                 std::shared_ptr<HarkenerCore::LiveAudioSource> source,
                                 std::function<void(const LivePiece &)> onPiece,
                                 std::function<void(const std::string &)> onFailure,
                                 platform::sys::Sleeper &sleeper)
    : engine_(std::move(engine)), source_(std::move(source)), onPiece_(std::move(onPiece)),
      onFailure_(std::move(onFailure)), sleeper_(sleeper) {}

MeetingLiveLoop::~MeetingLiveLoop() {
    loop_.request_stop();
    // The loop's own thread drops the last reference when the meeting was let go during a tick.
    if (loop_.joinable() && loop_.get_id() == std::this_thread::get_id())
        loop_.detach();
}

void MeetingLiveLoop::start() {
    std::lock_guard actor(actor_);
    if (started_ || stopped_)
        throw std::logic_error("the live meeting was already started");
    source_->start();
    started_ = true;
    loop_ = std::jthread([meeting = weak_from_this(), &sleeper = sleeper_](std::stop_token stop) {
        while (!stop.stop_requested()) {
            sleeper.sleepFor(tickInterval, stop);
            if (stop.stop_requested())
                return;
            const auto self = meeting.lock();
            if (!self)
                return;
            std::optional<std::string> failure;
            try {
                self->tick();
            } catch (const std::exception &e) {
                failure = e.what();
            } catch (...) {
                failure = "the live meeting failed";
            }
            if (failure) {
                try {
                    if (self->onFailure_)
                        self->onFailure_(*failure);
                } catch (...) {
                    // Nothing may leave the loop's thread: it would end the process.
                }
                return;
            }
        }
    });
}

void MeetingLiveLoop::tick() {
    std::unique_lock actor(actor_);
    if (stopped_)
        return;
    const int64_t count = source_->sampleCount();
    ticks_.push_back(count);
    const std::size_t tickEntry = ticks_.size() - 1;
    // A recording up to the limit is transcribed all at once by finish.
    if (!(static_cast<double>(count) > HarkenerCore::LiveHarkener::allAtOnceUpTo() * sampleRate))
        return;
    if (count - committed_ < samplesBeforeCut)
        return;
    std::vector<float> uncut = source_->samples(committed_, count);
    actor.unlock();
    const std::optional<int64_t> cut = engine_->livePause(uncut);
    if (!cut)
        return;
    actor.lock();
    if (stopped_) {
        ticks_.erase(ticks_.begin() + static_cast<std::ptrdiff_t>(tickEntry));
        return;
    }
    // A cut outside the samples would lose audio or repeat it.
    const int64_t length = std::min<int64_t>(*cut, static_cast<int64_t>(uncut.size()));
    if (length <= 0)
        return;
    uncut.resize(static_cast<std::size_t>(length));
    const int64_t start = committed_;
    committed_ = start + length;
    cuts_.push_back(committed_);
    source_->discard(committed_);
    enqueue(std::move(uncut), start);
}

void MeetingLiveLoop::enqueue(std::vector<float> samples, int64_t start) {
    auto piece = std::make_shared<Piece>();
    std::shared_ptr<Piece> previous = pieces_.empty() ? nullptr : pieces_.back();
    pieces_.push_back(piece);
    pieceTasks_.spawn([engine = engine_, onPiece = onPiece_, piece, previous, samples = std::move(samples),
                       start](std::stop_token stop) {
        // Only the previous piece's end matters, not its success.
        if (previous)
            previous->waitEnded(stop);
        if (stop.stop_requested()) {
            piece->end(std::nullopt, std::make_exception_ptr(DuzezorEduzu::CancellationError()));
            return;
        }
        try {
            LivePiece live{
                start, static_cast<int64_t>(samples.size()),
                engine->transcribeTimed(samples, [stop](int, int) { return !stop.stop_requested(); })};
            if (!live.result.transcript.text.empty() && !stop.stop_requested())
                onPiece(live);
            piece->end(std::move(live), nullptr);
        } catch (...) {
            piece->end(std::nullopt, std::current_exception());
        }
    });
}

MeetingLive::Result MeetingLiveLoop::finish() {
    std::unique_lock actor(actor_);
    if (!started_)
        throw std::logic_error("the live meeting was not started");
    if (stopped_)
        throw std::logic_error("the live meeting has already ended");
    stopped_ = true;
    loop_.request_stop();
    int64_t total = 0;
    try {
        total = source_->stop();
    } catch (...) {
        // The meeting ends with the failure: nothing queued may go on and report after it.
        cancelled_.request_stop();
        pieceTasks_.requestStop();
        pieces_.clear();
        throw;
    }
    const double seconds = static_cast<double>(total) / sampleRate;

    if (committed_ == 0) {
        std::vector<float> all = source_->samples(0, total);
        source_->discard(total);
        actor.unlock();
        const std::stop_token cancelled = cancelled_.get_token();
        LivePiece piece{
            0, static_cast<int64_t>(all.size()),
            engine_->transcribeTimed(all, [cancelled](int, int) { return !cancelled.stop_requested(); })};
        if (cancelled.stop_requested())
            throw DuzezorEduzu::CancellationError();
        if (piece.result.transcript.text.empty())
            return {"", seconds, {}};
        onPiece_(piece);
        std::string text = piece.result.transcript.text;
        return {std::move(text), seconds, {std::move(piece)}};
    }

    enqueue(source_->samples(committed_, total), committed_);
    const std::vector<std::shared_ptr<Piece>> pieces = pieces_;
    actor.unlock();

    std::vector<std::string> texts;
    std::vector<LivePiece> kept;
    for (const auto &piece : pieces) {
        piece->waitEnded();
        std::optional<LivePiece> result;
        std::exception_ptr error;
        {
            std::lock_guard lock(piece->mutex);
            result = piece->result;
            error = piece->error;
        }
        if (error) {
            // Nothing may reach the front end after the failure: end the pieces still queued first.
            pieceTasks_.requestStop();
            pieceTasks_.joinAll();
            {
                std::lock_guard clearing(actor_);
                pieces_.clear();
            }
            std::rethrow_exception(error);
        }
        if (result && !result->result.transcript.text.empty()) {
            texts.push_back(result->result.transcript.text);
            kept.push_back(std::move(*result));
        }
    }
    {
        std::lock_guard clearing(actor_);
        pieces_.clear();
    }
    source_->discard(total);
    return {HarkenerCore::TextJoin::join(texts), seconds, std::move(kept)};
}

void MeetingLiveLoop::cancel() {
    cancelled_.request_stop();
    std::lock_guard actor(actor_);
    stopped_ = true;
    source_->stop();
    loop_.request_stop();
    pieceTasks_.requestStop();
    pieces_.clear();
}

std::vector<int64_t> MeetingLiveLoop::ticks() {
    std::lock_guard actor(actor_);
    return ticks_;
}

std::vector<int64_t> MeetingLiveLoop::cuts() {
    std::lock_guard actor(actor_);
    return cuts_;
}

} // namespace harkener
