#include "platform/audio/PulseCapture.h"

#include "platform/audio/AudioError.h"
#include "platform/audio/CaptureBlocks.h"
#include "platform/audio/PulseConnection.h"
#include "platform/sys/NumberCheck.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::audio {

namespace {

[[noreturn]] void captureFailure(const std::string &reason) {
    throw AudioError(AudioError::Code::captureFailed, "Cannot record from the audio server: " + reason);
}

} // namespace

struct PulseCapture::Impl {
    std::string clientName;
    uint32_t blockFrames;
    std::chrono::milliseconds timeout;

    PulseConnection connection;
    pa_stream *stream = nullptr;
    std::string sourceName;
    AudioFormat format;
    std::optional<CaptureBlocks> blocks;
    BufferHandler handler;
    bool streaming = false; // between a successful start and teardown

    mutable std::mutex failureMutex; // failure is read from any thread
    std::optional<std::string> failure;
    // The end handler runs on a watcher of its own: the mainloop thread holds the mainloop lock
    // in every callback, and a handler that waits for its caller's lock would hold up the stop.
    EndHandler onEnd;
    std::thread endWatcher;
    std::condition_variable endChanged; // failure set or the watcher released, under failureMutex
    bool releaseWatcher = false;

    // Everything below runs with the mainloop lock held, apart from teardown's final steps.
    static void onStreamState(pa_stream *s, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            self->lost();
        self->connection.signal();
    }

    // The server dropped the stream or the connection while recording: delivery has ended, and
    // the recorder must learn it rather than take the silence for the end of speech.
    void lost() {
        if (!streaming)
            return; // a failed start is thrown to its caller
        std::lock_guard lock(failureMutex);
        if (!failure) {
            failure = "Cannot record from the audio server: " + connection.serverText();
            endChanged.notify_all();
        }
    }

    void watchForEnd(const EndHandler &handler) {
        std::unique_lock lock(failureMutex);
        endChanged.wait(lock, [this] { return failure || releaseWatcher; });
        if (releaseWatcher)
            return;
        const std::string reason = *failure;
        lock.unlock();
        try {
            handler(reason);
        } catch (...) {
            // failure() still tells; an escaping exception would end the process.
        }
    }

    void startEndWatcher() {
        releaseEndWatcher(); // of a start before, never assigned over while it runs
        {
            std::lock_guard lock(failureMutex);
            releaseWatcher = false;
        }
        if (onEnd)
            endWatcher = std::thread([this, handler = onEnd] { watchForEnd(handler); });
    }

    // An end the stop finds is the stop's caller's to read; a handler that runs is waited for.
    void releaseEndWatcher() {
        {
            std::lock_guard lock(failureMutex);
            releaseWatcher = true;
        }
        endChanged.notify_all();
        if (endWatcher.joinable())
            endWatcher.join();
    }

    static void onRead(pa_stream *s, size_t, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        PulseConnection::drain(s, [self](const void *data, size_t bytes) { self->deliver(data, bytes); });
    }

    void deliver(const void *data, size_t bytes) {
        if (!blocks || !handler)
            return;
        try {
            blocks->push(data, bytes, handler);
        } catch (...) {
            // A failing receiver must not take the audio server's thread down.
        }
    }

    void connect() {
        try {
            connection.connect(clientName, timeout, [this] { lost(); });
        } catch (const PulseConnection::Failure &error) {
            captureFailure(error.what());
        }
    }

    void readDefaultSource() {
        struct Answer {
            Impl *self = nullptr;
            bool done = false;
            pa_sample_spec spec{};
            bool found = false;
        } answer;
        answer.self = this;
        std::string name;
        connection.lock();
        try {
            try {
                name = connection.serverDefaults().source;
            } catch (const PulseConnection::Failure &error) {
                captureFailure(std::string("server information: ") + error.what());
            }
            if (name.empty())
                captureFailure("the server has no default source");
            try {
                connection.await(
                    pa_context_get_source_info_by_name(
                        connection.context(), name.c_str(),
                        [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                            auto *a = static_cast<Answer *>(userdata);
                            if (info && !a->found) {
                                a->spec = info->sample_spec;
                                a->found = true;
                            }
                            if (eol != 0) {
                                a->done = true;
                                a->self->connection.signal();
                            }
                        },
                        &answer),
                    [&] { return answer.done; }, "pa_context_get_source_info_by_name");
            } catch (const PulseConnection::Failure &error) {
                captureFailure(std::string("source information: ") + error.what());
            }
        } catch (...) {
            connection.unlock();
            throw;
        }
        connection.unlock();
        if (!answer.found)
            captureFailure("the default source " + name + " was not found: " + connection.serverText());
        sourceName = name;
        format = AudioFormat{static_cast<double>(answer.spec.rate), answer.spec.channels,
                             SampleFormat::float32, false};
        if (!format.isValid())
            captureFailure("the default source has an unusable format (" + format.description() + ")");
    }

    void openStream() {
        const auto rate = static_cast<uint32_t>(format.sampleRate);
        const auto channels = static_cast<uint8_t>(format.channelCount);
        connection.lock();
        stream = connection.newRecordStream("Microphone", rate, channels);
        if (!stream) {
            const std::string reason = connection.serverText();
            connection.unlock();
            captureFailure(reason);
        }
        pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
        pa_stream_set_read_callback(stream, &Impl::onRead, this);
        const uint32_t fragmentBytes = blockFrames * channels * static_cast<uint32_t>(sizeof(float));
        std::optional<std::string> reason;
        try {
            if (!connection.connectRecordStream(stream, sourceName, fragmentBytes, false))
                reason = connection.serverText();
            else
                connection.waitReady(stream, "pa_stream_connect_record");
        } catch (const PulseConnection::Failure &error) {
            reason = error.what();
        }
        connection.unlock();
        if (reason)
            captureFailure(*reason);
    }

    // A server that died just before a stop may not have been noticed yet, and its silence would
    // pass for the end of speech: one round trip over the stream tells (lock held).
    void confirmAlive() {
        struct Answer {
            Impl *self;
            bool answered = false;
        } answer{this};
        const auto alive = [this] {
            return PA_CONTEXT_IS_GOOD(pa_context_get_state(connection.context())) &&
                   PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
        };
        pa_operation *operation = pa_stream_update_timing_info(
            stream,
            [](pa_stream *, int, void *userdata) {
                auto *a = static_cast<Answer *>(userdata);
                a->answered = true;
                a->self->connection.signal();
            },
            &answer);
        if (operation) {
            connection.waitFor([&] { return answer.answered || !alive(); });
            if (!answer.answered)
                pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        if (!alive())
            lost();
    }

    // Removes the stream and the connection; the last unfinished block goes to the handler first.
    void teardown() {
        releaseEndWatcher();
        connection.close([this] {
            if (stream && streaming)
                confirmAlive();
            if (stream) {
                if (blocks && handler) {
                    try {
                        blocks->flush(handler);
                    } catch (...) {
                    }
                }
                PulseConnection::release(stream);
            }
        });
        blocks.reset();
        handler = nullptr;
        streaming = false;
    }
};

PulseCapture::PulseCapture(std::string clientName, uint32_t blockFrames, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    impl_->clientName = std::move(clientName);
    // A block of every channel the server may give must fit the stream's 32-bit fragment size in bytes;
    // a larger one would wrap into a fragment of another size and a block of gigabytes.
    platform::sys::NumberCheck("PulseCapture", [](const std::string &message) {
        throw AudioError(AudioError::Code::captureFailed, message);
    }).atMost<uint32_t>(blockFrames, UINT32_MAX / (PA_CHANNELS_MAX * sizeof(float)), "blockFrames");
    impl_->blockFrames = blockFrames == 0 ? 1 : blockFrames;
    impl_->timeout = timeout;
}

PulseCapture::~PulseCapture() {
    stop();
}

AudioFormat PulseCapture::open() {
    impl_->teardown();
    try {
        impl_->connect();
        impl_->readDefaultSource();
    } catch (...) {
        impl_->teardown();
        throw;
    }
    return impl_->format;
}

void PulseCapture::start(BufferHandler handler) {
    try {
        if (!impl_->connection.isOpen())
            open();
        impl_->blocks.emplace(impl_->format, impl_->blockFrames);
        impl_->handler = std::move(handler);
        {
            std::lock_guard lock(impl_->failureMutex);
            impl_->failure.reset();
        }
        impl_->openStream();
        impl_->connection.lock();
        impl_->streaming = true;
        // A stream that failed between its start and this point counts as lost too.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(impl_->stream)) ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->connection.context())))
            impl_->lost();
        impl_->connection.unlock();
        impl_->startEndWatcher();
    } catch (...) {
        impl_->teardown();
        throw;
    }
}

void PulseCapture::stop() {
    impl_->teardown();
}

void PulseCapture::setOnEnd(EndHandler handler) {
    impl_->onEnd = std::move(handler);
}

std::optional<std::string> PulseCapture::failure() const {
    std::lock_guard lock(impl_->failureMutex);
    return impl_->failure;
}

} // namespace platform::audio
