#include "HarkenerCore/LiveHarkener.h"

#include "HarkenerCore/TextJoin.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace HarkenerCore {

// One cut piece: its recognition runs on its own task once the piece before it has ended.
struct LiveHarkener::Piece {
    int64_t first = 0; // its samples in the recording
    int64_t count = 0;
    std::mutex mutex;
    std::condition_variable_any ended;
    bool done = false;
    std::string text;
    std::exception_ptr error;

    void finish(std::string result, std::exception_ptr failure) {
        {
            std::lock_guard lock(mutex);
            text = std::move(result);
            error = std::move(failure);
            done = true;
        }
        ended.notify_all();
    }
    // True when the piece ended, false when `stop` came first.
    bool waitEnded(std::stop_token stop) {
        std::unique_lock lock(mutex);
        return ended.wait(lock, stop, [this] { return done; });
    }
};

namespace {

// Digits with at most one decimal point: "0x10", "1e2", " 5" or "-3" are no number of seconds.
bool liveDecimalText(std::string_view text) {
    bool digit = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

// Read at every tick: a bad value is told once, not 86 times a minute.
void liveRefuseLimit(const std::string &value, const std::string &message) {
    static std::mutex mutex;
    static std::string told;
    std::lock_guard lock(mutex);
    if (told == value)
        return;
    told = value;
    static const DuzezorEduzu::AppLogger logger("LiveHarkener");
    logger.warning(message + "; using 300 s");
}

std::string liveSecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string liveLostText(const std::vector<LiveTranscriptionLostError::Stretch> &lost,
                         const std::exception_ptr &cause) {
    std::string stretches;
    for (const auto &stretch : lost)
        stretches += (stretches.empty() ? "" : ", ") + liveSecondsText(stretch.fromSeconds) + " to " +
                     liveSecondsText(stretch.toSeconds);
    std::string reason = "unknown error";
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception &error) {
        reason = error.what();
    } catch (...) {
    }
    return "The live transcription could not transcribe the recording from " + stretches + " (" + reason +
           "); no text is returned, as it would miss those words.";
}

} // namespace

LiveTranscriptionLostError::LiveTranscriptionLostError(std::vector<Stretch> lost, std::exception_ptr cause)
    : std::runtime_error(liveLostText(lost, cause)), lost_(std::move(lost)), cause_(std::move(cause)) {}

double LiveHarkener::allAtOnceUpTo() {
    constexpr double fallback = 300;
    const char *variable = std::getenv("HARKENER_ALL_AT_ONCE_UP_TO");
    if (!variable || !*variable)
        return fallback;
    const std::string value = variable;
    try {
        const platform::sys::NumberCheck check("HARKENER_ALL_AT_ONCE_UP_TO");
        double seconds = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), seconds, std::chars_format::fixed);
        if (!liveDecimalText(value) || error != std::errc() || end != value.data() + value.size())
            check.refuse("the all-at-once limit", "\"" + value + "\"", "a decimal number of seconds");
        // A limit too large for a double would never cut and keep every sample in memory.
        return check.nonNegative(seconds, "the all-at-once limit");
    } catch (const platform::sys::NumberError &e) {
        liveRefuseLimit(value, e.what());
        return fallback;
    }
}

LiveHarkener::LiveHarkener(std::shared_ptr<LiveEngine> engine, std::shared_ptr<LiveAudioSource> source,
                           platform::sys::Sleeper &sleeper)
    : engine_(std::move(engine)), source_(std::move(source)), sleeper_(sleeper) {}

LiveHarkener::~LiveHarkener() {
    cancelSource_.request_stop();
    endLoop();
    pieceTasks_.requestStop();
    pieceTasks_.joinAll();
}

void LiveHarkener::start() {
    std::lock_guard operation(operationMutex_);
    // A second loop would cut the same audio again; a restarted source counts from 0 again.
    if (started_ || ended_)
        throw std::logic_error("the live transcription was already started");
    source_->start();
    started_ = true;
    loop_.spawn([this](std::stop_token stop) { runLoop(stop); });
}

void LiveHarkener::runLoop(std::stop_token stop) {
    while (sleeper_.sleepFor(pollInterval, stop)) {
        try {
            step(stop);
        } catch (...) {
            // A failed look at the source is retried at the next tick.
        }
    }
}

void LiveHarkener::step(std::stop_token stop) {
    const int64_t total = source_->sampleCount();
    const double limit = allAtOnceUpTo() * 16000.0;
    if (!(static_cast<double>(total) > limit))
        return;
    int64_t committed = 0;
    {
        std::lock_guard lock(stateMutex_);
        committed = committed_;
    }
    if (total - committed < static_cast<int64_t>(cutAfterSeconds * 16000.0))
        return;
    std::vector<float> uncut = source_->samples(committed, total);
    const std::optional<int64_t> cut = engine_->livePause(uncut);
    // A step that was still looking for a pause when finish or cancel began cuts nothing: the
    // rest that finish transcribes already holds its audio.
    if (!cut || *cut <= 0 || stop.stop_requested())
        return;
    const auto length = static_cast<size_t>(std::min<int64_t>(*cut, static_cast<int64_t>(uncut.size())));
    uncut.resize(length);
    int64_t newCommitted = 0;
    {
        std::lock_guard lock(stateMutex_);
        committed_ += static_cast<int64_t>(length);
        newCommitted = committed_;
    }
    source_->discard(newCommitted);
    enqueue(committed, std::move(uncut));
}

void LiveHarkener::enqueue(int64_t first, std::vector<float> samples) {
    auto piece = std::make_shared<Piece>();
    piece->first = first;
    piece->count = static_cast<int64_t>(samples.size());
    std::shared_ptr<Piece> predecessor;
    {
        std::lock_guard lock(stateMutex_);
        if (!pieces_.empty())
            predecessor = pieces_.back();
        pieces_.push_back(piece);
    }
    pieceTasks_.spawn([engine = engine_, piece, predecessor, samples = std::move(samples),
                       cancelled = cancelSource_.get_token()](std::stop_token task) mutable {
        // A cancel of the whole transcription ends the piece too, also one enqueued by a finish
        // that the cancel overtook, or one that finish is already waiting for.
        std::stop_source ending;
        const std::stop_callback onTaskStop(task, [&ending] { ending.request_stop(); });
        const std::stop_callback onCancel(cancelled, [&ending] { ending.request_stop(); });
        const std::stop_token stop = ending.get_token();
        // The predecessor's outcome does not matter: a failed piece does not stop the ones after it.
        // The predecessor may end because of the same cancellation: check the request as well.
        if ((predecessor && !predecessor->waitEnded(stop)) || stop.stop_requested()) {
            piece->finish({}, std::make_exception_ptr(DuzezorEduzu::CancellationError()));
            return;
        }
        try {
            piece->finish(engine->transcribe(std::move(samples), stop).text, nullptr);
        } catch (...) {
            piece->finish({}, std::current_exception());
        }
    });
}

void LiveHarkener::endLoop() {
    loop_.requestStop();
    loop_.joinAll();
}

LiveHarkener::Result LiveHarkener::finish() {
    std::lock_guard operation(operationMutex_);
    // Before start there is nothing to finish; after finish or cancel the text is gone. An empty
    // text would pass for a silent recording.
    if (!started_)
        throw std::logic_error("the live transcription was not started");
    if (ended_)
        throw std::logic_error("the live transcription has already ended");
    ended_ = true;
    const int64_t total = source_->stop();
    endLoop();
    const double seconds = static_cast<double>(total) / 16000.0;

    int64_t committed = 0;
    {
        std::lock_guard lock(stateMutex_);
        committed = committed_;
    }
    if (committed == 0) {
        std::vector<float> all = source_->samples(0, total);
        source_->discard(total);
        return {engine_->transcribe(std::move(all), cancelSource_.get_token()).text, seconds};
    }

    // After a cut the rest follows a pause the loop chose; a rest too short to hold a word would
    // only make the recogniser refuse it and lose every piece before it.
    std::vector<float> rest = source_->samples(committed, total);
    if (static_cast<int64_t>(rest.size()) >= shortestRest)
        enqueue(committed, std::move(rest));
    pieceTasks_.joinAll();

    std::vector<std::shared_ptr<Piece>> pieces;
    {
        std::lock_guard lock(stateMutex_);
        pieces = pieces_;
    }
    std::vector<std::string> texts;
    std::vector<LiveTranscriptionLostError::Stretch> lost;
    std::exception_ptr firstFailure;
    for (const auto &piece : pieces) {
        std::lock_guard lock(piece->mutex);
        if (piece->error) {
            if (!firstFailure)
                firstFailure = piece->error;
            lost.push_back({static_cast<double>(piece->first) / 16000.0,
                            static_cast<double>(piece->first + piece->count) / 16000.0});
        } else if (!piece->text.empty()) {
            texts.push_back(piece->text);
        }
    }
    if (firstFailure) {
        // A cancel that overtook finish is the caller's own doing: it ends finish as it is.
        if (cancelSource_.get_token().stop_requested())
            std::rethrow_exception(firstFailure);
        try {
            std::rethrow_exception(firstFailure);
        } catch (const DuzezorEduzu::CancellationError &) {
            throw;
        } catch (...) {
        }
        throw LiveTranscriptionLostError(std::move(lost), firstFailure);
    }
    {
        std::lock_guard lock(stateMutex_);
        pieces_.clear();
    }
    source_->discard(total);
    return {TextJoin::join(texts), seconds};
}

void LiveHarkener::cancel() {
    cancelSource_.request_stop();
    pieceTasks_.requestStop();
    std::lock_guard operation(operationMutex_);
    ended_ = true;
    source_->stop();
    endLoop();
    pieceTasks_.requestStop();
    pieceTasks_.joinAll();
    std::lock_guard lock(stateMutex_);
    pieces_.clear();
}

} // namespace HarkenerCore
