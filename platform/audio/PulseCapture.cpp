#include "platform/audio/PulseCapture.h"

#include "platform/audio/AudioError.h"
#include "platform/audio/CaptureBlocks.h"

#include <pulse/pulseaudio.h>

#include <mutex>
#include <optional>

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

    pa_threaded_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    std::string sourceName;
    AudioFormat format;
    std::optional<CaptureBlocks> blocks;
    BufferHandler handler;
    bool timedOut = false;
    bool streaming = false; // between a successful start and teardown

    mutable std::mutex failureMutex; // failure is read from any thread
    std::optional<std::string> failure;

    // Everything below runs with the mainloop lock held, apart from teardown's final steps.
    void signal() { pa_threaded_mainloop_signal(mainloop, 0); }

    std::string serverText() const {
        return context ? pa_strerror(pa_context_errno(context)) : std::string("no connection");
    }

    static void onTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        self->timedOut = true;
        self->signal();
    }

    // Waits (lock held) until `done` holds or the timeout passes; false on timeout.
    template <class Done> bool waitFor(Done done) {
        if (done())
            return true;
        timedOut = false;
        pa_time_event *timer =
            pa_context_rttime_new(context, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000,
                                  &Impl::onTimeout, this);
        while (!done() && !timedOut)
            pa_threaded_mainloop_wait(mainloop);
        if (timer)
            pa_threaded_mainloop_get_api(mainloop)->time_free(timer);
        return done();
    }

    template <class Done> void awaitOperation(pa_operation *operation, Done done, const char *what) {
        if (!operation)
            captureFailure(std::string(what) + ": " + serverText());
        const bool finished = waitFor(done);
        if (!finished)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!finished)
            captureFailure(std::string(what) + ": the server did not answer");
    }

    static void onContextState(pa_context *c, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
            self->lost();
        self->signal();
    }
    static void onStreamState(pa_stream *s, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            self->lost();
        self->signal();
    }

    // The server dropped the stream or the connection while recording: delivery has ended, and
    // the recorder must learn it rather than take the silence for the end of speech.
    void lost() {
        if (!streaming)
            return; // a failed start is thrown to its caller
        std::lock_guard lock(failureMutex);
        if (!failure)
            failure = "Cannot record from the audio server: " + serverText();
    }

    static void onRead(pa_stream *s, size_t, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        while (pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            if (data)
                self->deliver(data, bytes); // a hole (no data) was lost by the server: skipped
            pa_stream_drop(s);
        }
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
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop)
            captureFailure("out of memory");
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), clientName.c_str());
        if (!context)
            captureFailure("out of memory");
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            captureFailure(serverText());
        if (pa_threaded_mainloop_start(mainloop) < 0)
            captureFailure("cannot start the client thread");
        pa_threaded_mainloop_lock(mainloop);
        const bool settled = waitFor([this] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        const bool ready = pa_context_get_state(context) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(mainloop);
        if (!settled)
            captureFailure("the server did not answer");
        if (!ready)
            captureFailure(serverText());
    }

    void readDefaultSource() {
        struct Answer {
            Impl *self = nullptr;
            bool done = false;
            std::string name;
            pa_sample_spec spec{};
            bool found = false;
        } answer;
        answer.self = this;
        pa_threaded_mainloop_lock(mainloop);
        try {
            awaitOperation(
                pa_context_get_server_info(
                    context,
                    [](pa_context *, const pa_server_info *info, void *userdata) {
                        auto *a = static_cast<Answer *>(userdata);
                        if (info && info->default_source_name)
                            a->name = info->default_source_name;
                        a->done = true;
                        a->self->signal();
                    },
                    &answer),
                [&] { return answer.done; }, "server information");
            if (answer.name.empty())
                captureFailure("the server has no default source");
            answer.done = false;
            awaitOperation(
                pa_context_get_source_info_by_name(
                    context, answer.name.c_str(),
                    [](pa_context *, const pa_source_info *info, int eol, void *userdata) {
                        auto *a = static_cast<Answer *>(userdata);
                        if (info && !a->found) {
                            a->spec = info->sample_spec;
                            a->found = true;
                        }
                        if (eol != 0) {
                            a->done = true;
                            a->self->signal();
                        }
                    },
                    &answer),
                [&] { return answer.done; }, "source information");
        } catch (...) {
            pa_threaded_mainloop_unlock(mainloop);
            throw;
        }
        pa_threaded_mainloop_unlock(mainloop);
        if (!answer.found)
            captureFailure("the default source " + answer.name + " was not found: " + serverText());
        sourceName = answer.name;
        format = AudioFormat{static_cast<double>(answer.spec.rate), answer.spec.channels,
                             SampleFormat::float32, false};
        if (!format.isValid())
            captureFailure("the default source has an unusable format (" + format.description() + ")");
    }

    void openStream() {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = static_cast<uint32_t>(format.sampleRate);
        spec.channels = static_cast<uint8_t>(format.channelCount);
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_threaded_mainloop_lock(mainloop);
        stream = pa_stream_new(context, "Microphone", &spec, &map);
        if (!stream) {
            const std::string reason = serverText();
            pa_threaded_mainloop_unlock(mainloop);
            captureFailure(reason);
        }
        pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
        pa_stream_set_read_callback(stream, &Impl::onRead, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = blockFrames * static_cast<uint32_t>(pa_frame_size(&spec));
        bool ready = false;
        bool settled = false;
        if (pa_stream_connect_record(stream, sourceName.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
            settled = waitFor([this] {
                const pa_stream_state_t state = pa_stream_get_state(stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            });
            ready = pa_stream_get_state(stream) == PA_STREAM_READY;
        }
        const std::string reason = settled ? serverText() : std::string("the server did not answer");
        pa_threaded_mainloop_unlock(mainloop);
        if (!ready)
            captureFailure(reason);
    }

    // A server that died just before a stop may not have been noticed yet, and its silence would
    // pass for the end of speech: one round trip over the stream tells (lock held).
    void confirmAlive() {
        struct Answer {
            Impl *self;
            bool answered = false;
        } answer{this};
        const auto alive = [this] {
            return PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) &&
                   PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
        };
        pa_operation *operation = pa_stream_update_timing_info(
            stream,
            [](pa_stream *, int, void *userdata) {
                auto *a = static_cast<Answer *>(userdata);
                a->answered = true;
                a->self->signal();
            },
            &answer);
        if (operation) {
            waitFor([&] { return answer.answered || !alive(); });
            if (!answer.answered)
                pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        if (!alive())
            lost();
    }

    // Removes the stream and the connection; the last unfinished block goes to the handler first.
    void teardown() {
        if (mainloop) {
            pa_threaded_mainloop_lock(mainloop);
            if (stream && streaming)
                confirmAlive();
            if (stream) {
                if (blocks && handler) {
                    try {
                        blocks->flush(handler);
                    } catch (...) {
                    }
                }
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_disconnect(stream);
                pa_stream_unref(stream);
                stream = nullptr;
            }
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
            }
            pa_threaded_mainloop_unlock(mainloop);
            pa_threaded_mainloop_stop(mainloop);
        }
        if (context) {
            pa_context_unref(context);
            context = nullptr;
        }
        if (mainloop) {
            pa_threaded_mainloop_free(mainloop);
            mainloop = nullptr;
        }
        blocks.reset();
        handler = nullptr;
        streaming = false;
    }
};

PulseCapture::PulseCapture(std::string clientName, uint32_t blockFrames, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    impl_->clientName = std::move(clientName);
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
        if (!impl_->context)
            open();
        impl_->blocks.emplace(impl_->format, impl_->blockFrames);
        impl_->handler = std::move(handler);
        {
            std::lock_guard lock(impl_->failureMutex);
            impl_->failure.reset();
        }
        impl_->openStream();
        pa_threaded_mainloop_lock(impl_->mainloop);
        impl_->streaming = true;
        // A stream that failed between its start and this point counts as lost too.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(impl_->stream)) ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(impl_->context)))
            impl_->lost();
        pa_threaded_mainloop_unlock(impl_->mainloop);
    } catch (...) {
        impl_->teardown();
        throw;
    }
}

void PulseCapture::stop() {
    impl_->teardown();
}

std::optional<std::string> PulseCapture::failure() const {
    std::lock_guard lock(impl_->failureMutex);
    return impl_->failure;
}

} // namespace platform::audio
