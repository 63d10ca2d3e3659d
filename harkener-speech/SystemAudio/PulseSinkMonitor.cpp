#include "harkener-speech/SystemAudio/PulseSinkMonitor.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace harkener {

PulseSinkMonitor::Error::Error(std::string step_, int status_, bool noSink_)
    : std::runtime_error(step_ + " failed (" + std::to_string(status_) + ")"), step(std::move(step_)),
      status(status_), noSink(noSink_) {}

namespace {

struct SinkMonitorInput {
    uint32_t index = 0;
    uint32_t sink = 0;
    std::optional<int32_t> pid;
};

std::optional<int32_t> sinkMonitorPid(const pa_proplist *properties) {
    const char *text = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text)
        return std::nullopt;
    int32_t pid = 0;
    const char *end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, pid);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return pid;
}

} // namespace

struct PulseSinkMonitor::Impl {
    // One other stream of the sink, recorded through its own monitor while something is left out.
    struct Member {
        Impl *owner = nullptr;
        pa_stream *stream = nullptr;
        std::deque<float> queue;
        bool dead = false;
    };

    Settings settings;
    std::shared_ptr<SystemAudioChunker> chunker;
    pa_threaded_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;
    pa_stream *clock = nullptr;
    uint32_t sinkIndex = PA_INVALID_INDEX;
    std::string monitorName;
    uint32_t rate = 0;
    platform::audio::AudioFormat format;
    std::map<uint32_t, std::unique_ptr<Member>> members; // by sink-input index
    std::set<uint32_t> excludedInputs;
    bool mixing = false;
    bool stopping = false;
    bool ended = false;
    bool timedOut = false;
    bool listing = false;
    bool relist = false;
    std::vector<SinkMonitorInput> listed;
    std::vector<float> mix;

    // Everything below runs with the mainloop lock held.
    void signal() { pa_threaded_mainloop_signal(mainloop, 0); }
    int errorCode() const { return context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED; }

    static void onTimeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        self->timedOut = true;
        self->signal();
    }

    template <class Done> bool waitFor(Done done) {
        if (done())
            return true;
        timedOut = false;
        pa_time_event *timer = pa_context_rttime_new(
            context, pa_rtclock_now() + static_cast<pa_usec_t>(settings.timeout.count()) * 1000,
            &Impl::onTimeout, this);
        while (!done() && !timedOut)
            pa_threaded_mainloop_wait(mainloop);
        if (timer)
            pa_threaded_mainloop_get_api(mainloop)->time_free(timer);
        return done();
    }

    template <class Done> void await(pa_operation *operation, Done done, const char *step) {
        if (!operation)
            throw Error(step, errorCode());
        const bool finished = waitFor(done);
        if (!finished)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!finished)
            throw Error(step, PA_ERR_TIMEOUT);
    }

    void end(const std::string &reason) {
        if (stopping || ended)
            return;
        ended = true;
        if (settings.onEnd)
            settings.onEnd(reason);
    }

    static void onContextState(pa_context *c, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        const pa_context_state_t state = pa_context_get_state(c);
        if (!PA_CONTEXT_IS_GOOD(state) && self->clock)
            self->end(std::string("the audio server connection ended: ") + pa_strerror(pa_context_errno(c)));
        self->signal();
    }

    static void onClockState(pa_stream *s, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && self->clock == s)
            self->end(std::string("the recording of the sink ended: ") + pa_strerror(self->errorCode()));
        self->signal();
    }

    static void onMemberState(pa_stream *s, void *userdata) {
        auto *member = static_cast<Member *>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            member->dead = true; // its sink input is gone; dropped at the next listing
        member->owner->signal();
    }

    static void onMemberRead(pa_stream *s, size_t, void *userdata) {
        auto *member = static_cast<Member *>(userdata);
        while (pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            if (data) {
                const auto *samples = static_cast<const float *>(data);
                member->queue.insert(member->queue.end(), samples, samples + bytes / sizeof(float));
            }
            pa_stream_drop(s);
        }
    }

    static void onClockRead(pa_stream *s, size_t, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        while (pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            if (data && !self->ended)
                self->deliver(static_cast<const float *>(data), static_cast<uint32_t>(bytes / sizeof(float)));
            pa_stream_drop(s);
        }
    }

    void deliver(const float *samples, uint32_t frames) {
        const void *plane = samples;
        if (mixing) {
            // Every member gives as many frames as the clock: a short queue counts as silence,
            // and a queue grown past a tenth of a second is trimmed to it.
            mix.assign(frames, 0.0f);
            const size_t keep = std::max<size_t>(frames, rate / 10);
            for (auto &[index, member] : members) {
                auto &queue = member->queue;
                const size_t take = std::min<size_t>(frames, queue.size());
                for (size_t i = 0; i < take; ++i)
                    mix[i] += queue[i];
                queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(take));
                if (queue.size() > keep)
                    queue.erase(queue.begin(),
                                queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - keep));
            }
            plane = mix.data();
        } else if (listing && settings.excludes) {
            // A stream came or changed and is not yet known to be someone else's: silence until it is.
            mix.assign(frames, 0.0f);
            plane = mix.data();
        }
        try {
            chunker->push(format, &plane, frames);
        } catch (...) {
            // A failing receiver must not take the audio server's thread down.
        }
    }

    pa_stream *newRecording(const char *name) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = rate;
        spec.channels = 1;
        return pa_stream_new(context, name, &spec, nullptr);
    }

    int connectRecording(pa_stream *s) {
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(rate / 100 * sizeof(float)); // 10 ms
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        return pa_stream_connect_record(s, monitorName.c_str(), &attr, flags);
    }

    static void release(pa_stream *&s) {
        if (!s)
            return;
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
        s = nullptr;
    }

    // A member for one sink input; 0 or the failing step's status.
    int addMember(uint32_t input, std::string &step) {
        auto member = std::make_unique<Member>();
        member->owner = this;
        member->stream = newRecording(settings.streamName.c_str());
        if (!member->stream) {
            step = "pa_stream_new";
            return errorCode();
        }
        if (pa_stream_set_monitor_stream(member->stream, input) < 0) {
            step = "pa_stream_set_monitor_stream";
            const int status = errorCode();
            release(member->stream);
            return status;
        }
        pa_stream_set_state_callback(member->stream, &Impl::onMemberState, member.get());
        pa_stream_set_read_callback(member->stream, &Impl::onMemberRead, member.get());
        if (connectRecording(member->stream) < 0) {
            step = "pa_stream_connect_record";
            const int status = errorCode();
            release(member->stream);
            return status;
        }
        members[input] = std::move(member);
        return 0;
    }

    // Brings exclusion and members in line with the sink's streams. Returns 0 or the status of
    // the first member that could not be made (`step` names its call).
    int apply(const std::vector<SinkMonitorInput> &inputs, bool &changed, size_t &processes,
              std::string &step) {
        std::set<uint32_t> excluded, others;
        std::set<int32_t> pids;
        for (const auto &input : inputs) {
            if (input.sink != sinkIndex)
                continue;
            if (input.pid && settings.excludes(*input.pid)) {
                excluded.insert(input.index);
                pids.insert(*input.pid);
            } else {
                others.insert(input.index);
            }
        }
        changed = excluded != excludedInputs;
        excludedInputs = excluded;
        processes = pids.size();
        mixing = !excluded.empty();
        for (auto it = members.begin(); it != members.end();) {
            if (it->second->dead || !mixing || !others.contains(it->first)) {
                release(it->second->stream);
                it = members.erase(it);
            } else {
                ++it;
            }
        }
        int status = 0;
        if (mixing) {
            for (const uint32_t input : others) {
                if (members.contains(input))
                    continue;
                const int result = addMember(input, step);
                if (result != 0 && status == 0)
                    status = result;
            }
        }
        return status;
    }

    static void onInputInfo(pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (info)
            self->listed.push_back({info->index, info->sink, sinkMonitorPid(info->proplist)});
        if (eol == 0)
            return;
        self->listing = false;
        if (self->clock && !self->stopping && !self->ended) {
            bool changed = false;
            size_t processes = 0;
            std::string step;
            const int status = self->apply(self->listed, changed, processes, step);
            if ((changed || status != 0) && self->settings.onExclusionChange)
                self->settings.onExclusionChange(processes, status);
        }
        self->signal();
        if (self->relist) {
            self->relist = false;
            self->list();
        }
    }

    bool list() {
        if (listing) {
            relist = true; // one more listing once this one ends
            return true;
        }
        listed.clear();
        pa_operation *operation = pa_context_get_sink_input_info_list(context, &Impl::onInputInfo, this);
        if (!operation)
            return false;
        listing = true;
        pa_operation_unref(operation);
        return true;
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
            !self->stopping)
            self->list();
    }

    void connect() {
        mainloop = pa_threaded_mainloop_new();
        if (!mainloop)
            throw Error("pa_threaded_mainloop_new", PA_ERR_INTERNAL);
        context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "harkener-speech");
        if (!context)
            throw Error("pa_context_new", PA_ERR_INTERNAL);
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw Error("pa_context_connect", errorCode());
        if (pa_threaded_mainloop_start(mainloop) < 0)
            throw Error("pa_threaded_mainloop_start", PA_ERR_INTERNAL);
        pa_threaded_mainloop_lock(mainloop);
        const bool settled = waitFor([this] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        const bool ready = pa_context_get_state(context) == PA_CONTEXT_READY;
        const int status = settled ? errorCode() : PA_ERR_TIMEOUT;
        pa_threaded_mainloop_unlock(mainloop);
        if (!ready)
            throw Error("pa_context_connect", status);
    }

    // With the lock held: the default sink's index, monitor and rate.
    void readDefaultSink() {
        struct Answer {
            Impl *self = nullptr;
            bool done = false;
            bool found = false;
            std::string name;
        } answer;
        answer.self = this;
        await(
            pa_context_get_server_info(
                context,
                [](pa_context *, const pa_server_info *info, void *userdata) {
                    auto *a = static_cast<Answer *>(userdata);
                    if (info && info->default_sink_name)
                        a->name = info->default_sink_name;
                    a->done = true;
                    a->self->signal();
                },
                &answer),
            [&] { return answer.done; }, "pa_context_get_server_info");
        if (answer.name.empty())
            throw Error("pa_context_get_server_info", PA_ERR_NOENTITY, true);
        answer.done = false;
        await(
            pa_context_get_sink_info_by_name(
                context, answer.name.c_str(),
                [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                    auto *a = static_cast<Answer *>(userdata);
                    if (info && !a->found) {
                        a->found = true;
                        a->self->sinkIndex = info->index;
                        a->self->monitorName = info->monitor_source_name ? info->monitor_source_name : "";
                        a->self->rate = info->sample_spec.rate;
                    }
                    if (eol != 0) {
                        a->done = true;
                        a->self->signal();
                    }
                },
                &answer),
            [&] { return answer.done; }, "pa_context_get_sink_info_by_name");
        if (!answer.found || monitorName.empty())
            throw Error("pa_context_get_sink_info_by_name", PA_ERR_NOENTITY, true);
    }

    // With the lock held.
    void waitReady(pa_stream *s, const char *step) {
        const bool settled = waitFor([&] {
            const pa_stream_state_t state = pa_stream_get_state(s);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (pa_stream_get_state(s) != PA_STREAM_READY)
            throw Error(step, settled ? errorCode() : PA_ERR_TIMEOUT);
    }

    // With the lock held.
    void open() {
        readDefaultSink();
        if (settings.rate)
            rate = *settings.rate;
        if (rate == 0)
            throw Error("pa_context_get_sink_info_by_name", PA_ERR_INVALID);
        format = platform::audio::AudioFormat{static_cast<double>(rate), 1,
                                              platform::audio::SampleFormat::float32, false};
        if (settings.excludes) {
            pa_context_set_subscribe_callback(context, &Impl::onEvent, this);
            bool subscribed = false, done = false;
            struct Reply {
                Impl *self;
                bool *ok;
                bool *done;
            } reply{this, &subscribed, &done};
            await(
                pa_context_subscribe(
                    context, PA_SUBSCRIPTION_MASK_SINK_INPUT,
                    [](pa_context *, int success, void *userdata) {
                        auto *r = static_cast<Reply *>(userdata);
                        *r->ok = success != 0;
                        *r->done = true;
                        r->self->signal();
                    },
                    &reply),
                [&] { return done; }, "pa_context_subscribe");
            if (!subscribed)
                throw Error("pa_context_subscribe", errorCode());
        }
        clock = newRecording(settings.streamName.c_str());
        if (!clock)
            throw Error("pa_stream_new", errorCode());
        pa_stream_set_state_callback(clock, &Impl::onClockState, this);
        pa_stream_set_read_callback(clock, &Impl::onClockRead, this);
        if (connectRecording(clock) < 0)
            throw Error("pa_stream_connect_record", errorCode());
        waitReady(clock, "pa_stream_connect_record");
        if (!settings.excludes)
            return;
        // The streams playing now decide the first exclusion; a refused monitor fails the start.
        listed.clear();
        pa_operation *operation = pa_context_get_sink_input_info_list(
            context,
            [](pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
                auto *self = static_cast<Impl *>(userdata);
                if (info)
                    self->listed.push_back({info->index, info->sink, sinkMonitorPid(info->proplist)});
                if (eol != 0) {
                    self->listing = false;
                    self->signal();
                }
            },
            this);
        listing = true;
        await(
            operation, [&] { return !listing; }, "pa_context_get_sink_input_info_list");
        bool changed = false;
        size_t processes = 0;
        std::string step;
        const int status = apply(listed, changed, processes, step);
        if (status != 0)
            throw Error(step, status);
        for (auto &[index, member] : members)
            waitReady(member->stream, "pa_stream_connect_record");
        if (relist) {
            relist = false;
            list();
        }
    }

    void close() {
        if (!mainloop)
            return;
        pa_threaded_mainloop_lock(mainloop);
        stopping = true;
        for (auto &[index, member] : members)
            release(member->stream);
        members.clear();
        release(clock);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
    }
};

PulseSinkMonitor::PulseSinkMonitor() = default;

PulseSinkMonitor::~PulseSinkMonitor() {
    stop();
}

void PulseSinkMonitor::start(Settings settings, std::shared_ptr<SystemAudioChunker> chunker) {
    stop();
    impl_ = std::make_unique<Impl>();
    impl_->settings = std::move(settings);
    impl_->chunker = std::move(chunker);
    try {
        impl_->connect();
        pa_threaded_mainloop_lock(impl_->mainloop);
        try {
            impl_->open();
        } catch (...) {
            pa_threaded_mainloop_unlock(impl_->mainloop);
            throw;
        }
        rate_ = impl_->rate;
        pa_threaded_mainloop_unlock(impl_->mainloop);
    } catch (...) {
        stop();
        throw;
    }
}

void PulseSinkMonitor::stop() {
    if (impl_)
        impl_->close();
    impl_.reset();
}

bool PulseSinkMonitor::hasDefaultSink(std::chrono::milliseconds timeout) {
    Impl probe;
    probe.settings.timeout = timeout;
    bool found = false;
    try {
        probe.connect();
        pa_threaded_mainloop_lock(probe.mainloop);
        try {
            probe.readDefaultSink();
            found = true;
        } catch (const Error &) {
        }
        pa_threaded_mainloop_unlock(probe.mainloop);
    } catch (const Error &) {
    }
    probe.close();
    return found;
}

} // namespace harkener
