#include "platform/audio/PulseConnection.h"

#include <pulse/pulseaudio.h>

namespace platform::audio {

namespace {

struct Wait {
    pa_threaded_mainloop *mainloop;
    bool timedOut = false;
};

void onWaitTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
    auto *wait = static_cast<Wait *>(userdata);
    wait->timedOut = true;
    pa_threaded_mainloop_signal(wait->mainloop, 0);
}

} // namespace

PulseConnection::Failure::Failure(std::string step_, int status_, const std::string &reason)
    : std::runtime_error(reason), step(std::move(step_)), status(status_) {}

PulseConnection::~PulseConnection() {
    close();
}

PulseConnection::Failure PulseConnection::failed(const char *step) const {
    return Failure(step, errorCode(), serverText());
}

PulseConnection::Failure PulseConnection::unanswered(const char *step) {
    return Failure(step, PA_ERR_TIMEOUT, "the server did not answer");
}

void PulseConnection::connect(const std::string &clientName, std::chrono::milliseconds timeout,
                              std::function<void()> onContextFailed) {
    timeout_ = timeout;
    onContextFailed_ = std::move(onContextFailed);
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_)
        throw Failure("pa_threaded_mainloop_new", PA_ERR_INTERNAL, "out of memory");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName.c_str());
    if (!context_)
        throw Failure("pa_context_new", PA_ERR_INTERNAL, "out of memory");
    pa_context_set_state_callback(
        context_,
        [](pa_context *context, void *userdata) {
            auto *self = static_cast<PulseConnection *>(userdata);
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && self->onContextFailed_)
                self->onContextFailed_();
            self->signal();
        },
        this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw failed("pa_context_connect");
    if (pa_threaded_mainloop_start(mainloop_) < 0)
        throw Failure("pa_threaded_mainloop_start", PA_ERR_INTERNAL, "cannot start the client thread");
    lock();
    const bool settled = waitFor([this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
    const Failure failure = settled ? failed("pa_context_connect") : unanswered("pa_context_connect");
    unlock();
    if (!ready)
        throw failure;
}

void PulseConnection::close(const std::function<void()> &whileLocked) {
    if (!mainloop_)
        return;
    lock();
    if (whileLocked)
        whileLocked();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    unlock();
    pa_threaded_mainloop_stop(mainloop_);
    if (context_) {
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
    onContextFailed_ = nullptr;
}

void PulseConnection::lock() {
    pa_threaded_mainloop_lock(mainloop_);
}

void PulseConnection::unlock() {
    pa_threaded_mainloop_unlock(mainloop_);
}

void PulseConnection::signal() {
    pa_threaded_mainloop_signal(mainloop_, 0);
}

int PulseConnection::errorCode() const {
    return context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONREFUSED;
}

std::string PulseConnection::serverText() const {
    return context_ ? pa_strerror(pa_context_errno(context_)) : std::string("no connection");
}

bool PulseConnection::waitFor(const std::function<bool()> &done) {
    if (done())
        return true;
    Wait wait{mainloop_};
    pa_time_event *timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout_.count()) * 1000, &onWaitTimeout, &wait);
    while (!done() && !wait.timedOut)
        pa_threaded_mainloop_wait(mainloop_);
    if (timer)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    return done();
}

void PulseConnection::await(pa_operation *operation, const std::function<bool()> &done, const char *step) {
    if (!operation)
        throw failed(step);
    const bool finished = waitFor(done);
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!finished)
        throw unanswered(step);
}

PulseConnection::Defaults PulseConnection::serverDefaults() {
    struct Answer {
        PulseConnection *self = nullptr;
        bool done = false;
        Defaults defaults;
    } answer;
    answer.self = this;
    await(
        pa_context_get_server_info(
            context_,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *a = static_cast<Answer *>(userdata);
                if (info && info->default_sink_name)
                    a->defaults.sink = info->default_sink_name;
                if (info && info->default_source_name)
                    a->defaults.source = info->default_source_name;
                a->done = true;
                a->self->signal();
            },
            &answer),
        [&] { return answer.done; }, "pa_context_get_server_info");
    return answer.defaults;
}

pa_stream *PulseConnection::newRecordStream(const char *name, uint32_t rate, uint8_t channels) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = rate;
    spec.channels = channels;
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    return pa_stream_new(context_, name, &spec, &map);
}

bool PulseConnection::connectRecordStream(pa_stream *stream, const std::string &device,
                                          uint32_t fragmentBytes, bool pinned) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = fragmentBytes;
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      (pinned ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS));
    return pa_stream_connect_record(stream, device.c_str(), &attr, flags) == 0;
}

void PulseConnection::waitReady(pa_stream *stream, const char *step) {
    const bool settled = waitFor([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        throw settled ? failed(step) : unanswered(step);
}

void PulseConnection::drain(pa_stream *stream, const std::function<void(const void *, size_t)> &consume) {
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        if (data)
            consume(data, bytes);
        pa_stream_drop(stream);
    }
}

void PulseConnection::release(pa_stream *&stream) {
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

} // namespace platform::audio
