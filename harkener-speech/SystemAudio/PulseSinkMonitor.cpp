#include "harkener-speech/SystemAudio/PulseSinkMonitor.h"

#include "harkener-speech/Log.h"
#include "platform/audio/PulseConnection.h"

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
    // One other stream, recorded through its own monitor while the sink's monitor alone is not
    // what is wanted.
    struct Member {
        Impl *owner = nullptr;
        pa_stream *stream = nullptr;
        uint32_t sink = PA_INVALID_INDEX; // where the stream played when its monitor was made
        std::deque<float> queue;
        bool dead = false;
    };

    struct Sink {
        uint32_t index = PA_INVALID_INDEX;
        std::string name;
        std::string monitor;
    };

    Settings settings;
    std::shared_ptr<SystemAudioChunker> chunker;
    platform::audio::PulseConnection connection;
    pa_stream *clock = nullptr; // the recording of the default sink's monitor, which paces delivery
    uint32_t sinkIndex = PA_INVALID_INDEX;
    std::string sinkName;
    std::string monitorName;
    uint32_t rate = 0;
    platform::audio::AudioFormat format;
    std::map<uint32_t, std::unique_ptr<Member>> members; // by sink-input index
    std::map<uint32_t, uint32_t> refused; // sink inputs whose monitor ended, with the sink they played on
    std::set<uint32_t> excludedInputs;
    bool mixing = false;
    bool running = false; // the start has returned
    bool stopping = false;
    bool ended = false;
    bool clockLost = false;
    std::string clockLostText;
    // When the clock was asked for, and whether its first samples came since: a sink that renders
    // nothing while nothing plays (an idle null sink, one that waits for its next block) sends its
    // monitor nothing either, and that wait is silence the capture must keep.
    std::chrono::steady_clock::time_point clockOpened;
    bool clockFlowing = false;
    // A refresh asks, in turn, for the server's defaults, the sinks and the streams.
    bool listing = false;
    bool listedOk = false;
    bool relist = false;
    std::string listedDefault;
    std::vector<Sink> listedSinks;
    std::vector<SinkMonitorInput> listed;
    std::vector<float> mix;

    // Everything below runs with the mainloop lock held.
    void signal() { connection.signal(); }
    int errorCode() const { return connection.errorCode(); }

    // The connection's waits, failing with this monitor's error.
    template <class Call> auto monitorStep(Call call) {
        try {
            return call();
        } catch (const platform::audio::PulseConnection::Failure &failure) {
            throw Error(failure.step, failure.status);
        }
    }
    void await(pa_operation *operation, const std::function<bool()> &done, const char *step) {
        monitorStep([&] { connection.await(operation, done, step); });
    }

    void end(const std::string &reason) {
        if (stopping || ended)
            return;
        ended = true;
        if (settings.onEnd)
            settings.onEnd(reason);
    }

    bool following() const { return running && !stopping && !ended; }

    void onContextFailed() {
        if (running)
            end("the audio server connection ended: " + connection.serverText());
    }

    static void onClockState(pa_stream *s, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && self->clock == s && !self->clockLost) {
            // Its sink went away: the capture goes on where the server's default output now is,
            // or ends when there is none.
            self->clockLost = true;
            self->clockLostText = pa_strerror(self->errorCode());
            if (self->following() && !self->list())
                self->end("the recording of the sink ended: " + self->clockLostText);
        }
        self->signal();
    }

    static void onMemberState(pa_stream *s, void *userdata) {
        auto *member = static_cast<Member *>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && !member->dead) {
            member->dead = true; // its stream ended or moved to another sink: look again
            if (member->owner->following())
                member->owner->list();
        }
        member->owner->signal();
    }

    static void onMemberRead(pa_stream *s, size_t, void *userdata) {
        auto *member = static_cast<Member *>(userdata);
        platform::audio::PulseConnection::drain(s, [member](const void *data, size_t bytes) {
            const auto *samples = static_cast<const float *>(data);
            member->queue.insert(member->queue.end(), samples, samples + bytes / sizeof(float));
        });
    }

    // Silence for the time the clock's first samples were on their way; what they hold is taken
    // as the latest audio. A wait under a fiftieth of a second is the stream's own latency.
    void padFirstWait(pa_stream *s) {
        if (clockFlowing)
            return;
        clockFlowing = true;
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - clockOpened).count() * rate;
        const double arrived = static_cast<double>(pa_stream_readable_size(s) / sizeof(float));
        auto missing = static_cast<size_t>(std::max(0.0, waited - arrived));
        if (missing < rate / 50 || ended)
            return;
        const std::vector<float> silence(std::min<size_t>(missing, rate / 10), 0.0f);
        const void *plane = silence.data();
        try {
            while (missing > 0) {
                const auto frames = static_cast<uint32_t>(std::min(missing, silence.size()));
                chunker->push(format, &plane, frames);
                missing -= frames;
            }
        } catch (...) {
            // As in deliver: a failing receiver must not take the audio server's thread down.
        }
    }

    static void onClockRead(pa_stream *s, size_t, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        self->padFirstWait(s);
        platform::audio::PulseConnection::drain(s, [self](const void *data, size_t bytes) {
            if (!self->ended)
                self->deliver(static_cast<const float *>(data), static_cast<uint32_t>(bytes / sizeof(float)));
        });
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

    pa_stream *newRecording(const char *name) { return connection.newRecordStream(name, rate, 1); }

    bool connectRecording(pa_stream *s, const std::string &monitor) {
        const auto tenMilliseconds = static_cast<uint32_t>(rate / 100 * sizeof(float));
        return connection.connectRecordStream(s, monitor, tenMilliseconds, true);
    }

    static void release(pa_stream *&s) { platform::audio::PulseConnection::release(s); }

    // A new clock on the monitor of `sinkIndex`; false when the server refuses it at once.
    bool openClock() {
        clockLost = false;
        clockOpened = std::chrono::steady_clock::now();
        clockFlowing = false;
        clock = newRecording(settings.streamName.c_str());
        if (!clock)
            return false;
        pa_stream_set_state_callback(clock, &Impl::onClockState, this);
        pa_stream_set_read_callback(clock, &Impl::onClockRead, this);
        return connectRecording(clock, monitorName);
    }

    // A member for one sink input playing on `sink`; 0 or the failing step's status.
    int addMember(uint32_t input, uint32_t sink, const std::string &monitor, std::string &step) {
        auto member = std::make_unique<Member>();
        member->owner = this;
        member->sink = sink;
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
        if (!connectRecording(member->stream, monitor)) {
            step = "pa_stream_connect_record";
            const int status = errorCode();
            release(member->stream);
            return status;
        }
        members[input] = std::move(member);
        return 0;
    }

    // Brings exclusion and members in line with the streams of every sink. The sink's monitor
    // alone is recorded while it holds exactly what is wanted; otherwise every stream that is not
    // left out, whatever its sink, is recorded through its own monitor and mixed. Returns 0 or
    // the status of the first member that could not be made (`step` names its call).
    int apply(const std::vector<SinkMonitorInput> &inputs, const std::vector<Sink> &sinks, bool &changed,
              size_t &processes, std::string &step) {
        std::set<uint32_t> excluded;
        std::map<uint32_t, uint32_t> others; // sink input -> its sink
        std::set<int32_t> pids;
        bool excludedHere = false, elsewhere = false;
        for (const auto &input : inputs) {
            if (input.pid && settings.excludes && settings.excludes(*input.pid)) {
                excluded.insert(input.index);
                pids.insert(*input.pid);
                excludedHere = excludedHere || input.sink == sinkIndex;
            } else {
                others[input.index] = input.sink;
                elsewhere = elsewhere || input.sink != sinkIndex;
            }
        }
        changed = excluded != excludedInputs;
        excludedInputs = excluded;
        processes = pids.size();
        mixing = excludedHere || elsewhere;
        for (auto it = members.begin(); it != members.end();) {
            const auto other = others.find(it->first);
            if (it->second->dead || !mixing || other == others.end() || other->second != it->second->sink) {
                if (it->second->dead)
                    refused[it->first] = it->second->sink;
                release(it->second->stream);
                it = members.erase(it);
            } else {
                ++it;
            }
        }
        // A monitor that ended while its stream stayed put is not asked for again (the server
        // would refuse it again at once); one that moved gets a new one.
        for (auto it = refused.begin(); it != refused.end();) {
            const auto other = others.find(it->first);
            it = other == others.end() || other->second != it->second ? refused.erase(it) : std::next(it);
        }
        int status = 0;
        if (mixing) {
            for (const auto &[input, sink] : others) {
                if (members.contains(input) || refused.contains(input))
                    continue;
                const auto where = std::find_if(sinks.begin(), sinks.end(),
                                                [sink = sink](const Sink &s) { return s.index == sink; });
                if (where == sinks.end() || where->monitor.empty())
                    continue; // its sink is going away; the next listing sees where it went
                const int result = addMember(input, sink, where->monitor, step);
                if (result != 0 && status == 0)
                    status = result;
            }
        }
        return status;
    }

    // After a refresh: moves to the server's default sink when it changed, or ends the capture
    // when the recorded sink is gone and there is no other to go to. False when it ended.
    bool follow() {
        const auto target = std::find_if(listedSinks.begin(), listedSinks.end(), [this](const Sink &s) {
            return !listedDefault.empty() && s.name == listedDefault;
        });
        if (target != listedSinks.end() && target->index != sinkIndex && !target->monitor.empty()) {
            release(clock);
            sinkIndex = target->index;
            sinkName = target->name;
            monitorName = target->monitor;
            if (!openClock()) {
                end("cannot record the new default output " + sinkName + ": " + pa_strerror(errorCode()));
                return false;
            }
            log("system audio: recording the default output " + sinkName);
            return true;
        }
        if (clockLost) {
            end("the recording of the sink ended: " + clockLostText);
            return false;
        }
        return true;
    }

    void settle() {
        if (!follow())
            return;
        bool changed = false;
        size_t processes = 0;
        std::string step;
        const int status = apply(listed, listedSinks, changed, processes, step);
        if ((changed || status != 0) && settings.onExclusionChange)
            settings.onExclusionChange(processes, status);
    }

    void refreshed(bool ok) {
        listing = false;
        listedOk = ok;
        if (following()) {
            if (ok)
                settle();
            else if (clockLost)
                end("the recording of the sink ended: " + clockLostText);
        }
        signal();
        if (relist && following()) {
            relist = false;
            list();
        }
    }

    static void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (!info)
            return self->refreshed(false);
        self->listedDefault = info->default_sink_name ? info->default_sink_name : "";
        self->listedSinks.clear();
        pa_operation *operation = pa_context_get_sink_info_list(context, &Impl::onSinkInfo, self);
        if (!operation)
            return self->refreshed(false);
        pa_operation_unref(operation);
    }

    static void onSinkInfo(pa_context *context, const pa_sink_info *info, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (info)
            self->listedSinks.push_back({info->index, info->name ? info->name : "",
                                         info->monitor_source_name ? info->monitor_source_name : ""});
        if (eol == 0)
            return;
        if (eol < 0)
            return self->refreshed(false);
        self->listed.clear();
        pa_operation *operation = pa_context_get_sink_input_info_list(context, &Impl::onInputInfo, self);
        if (!operation)
            return self->refreshed(false);
        pa_operation_unref(operation);
    }

    static void onInputInfo(pa_context *, const pa_sink_input_info *info, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (info)
            self->listed.push_back({info->index, info->sink, sinkMonitorPid(info->proplist)});
        if (eol != 0)
            self->refreshed(eol > 0);
    }

    // Starts a refresh, or asks for one more once the running one ends; false when the server
    // cannot be asked.
    bool list() {
        if (listing) {
            relist = true;
            return true;
        }
        pa_operation *operation = pa_context_get_server_info(connection.context(), &Impl::onServerInfo, this);
        if (!operation)
            return false;
        listing = true;
        pa_operation_unref(operation);
        return true;
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A sink's own changes (volume, idle or running) change nothing recorded.
        const bool matters = facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
                             facility == PA_SUBSCRIPTION_EVENT_SERVER ||
                             (facility == PA_SUBSCRIPTION_EVENT_SINK && kind != PA_SUBSCRIPTION_EVENT_CHANGE);
        if (matters && self->following())
            self->list();
    }

    void connect() {
        monitorStep([this] {
            connection.connect("harkener-speech", settings.timeout, [this] { onContextFailed(); });
        });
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
        answer.name = monitorStep([this] { return connection.serverDefaults().sink; });
        if (answer.name.empty())
            throw Error("pa_context_get_server_info", PA_ERR_NOENTITY, true);
        await(
            pa_context_get_sink_info_by_name(
                connection.context(), answer.name.c_str(),
                [](pa_context *, const pa_sink_info *info, int eol, void *userdata) {
                    auto *a = static_cast<Answer *>(userdata);
                    if (info && !a->found) {
                        a->found = true;
                        a->self->sinkIndex = info->index;
                        a->self->sinkName = info->name ? info->name : "";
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
        monitorStep([&] { connection.waitReady(s, step); });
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
        // Streams, sinks and the default sink are followed for the whole capture.
        pa_context_set_subscribe_callback(connection.context(), &Impl::onEvent, this);
        bool subscribed = false, done = false;
        struct Reply {
            Impl *self;
            bool *ok;
            bool *done;
        } reply{this, &subscribed, &done};
        await(
            pa_context_subscribe(
                connection.context(),
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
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
        if (!openClock())
            throw Error(clock ? "pa_stream_connect_record" : "pa_stream_new", errorCode());
        waitReady(clock, "pa_stream_connect_record");
        // The streams playing now decide the first exclusion; a refused monitor fails the start.
        if (!list())
            throw Error("pa_context_get_server_info", errorCode());
        const auto contextGood = [this] {
            return PA_CONTEXT_IS_GOOD(pa_context_get_state(connection.context()));
        };
        if (!connection.waitFor([&] { return !listing || !contextGood(); }))
            throw Error("pa_context_get_sink_input_info_list", PA_ERR_TIMEOUT);
        if (listing || !listedOk)
            throw Error("pa_context_get_sink_input_info_list", errorCode());
        bool changed = false;
        size_t processes = 0;
        std::string step;
        const int status = apply(listed, listedSinks, changed, processes, step);
        if (status != 0)
            throw Error(step, status);
        for (auto &[index, member] : members)
            waitReady(member->stream, "pa_stream_connect_record");
        if (clockLost || !contextGood())
            throw Error("pa_stream_connect_record", errorCode());
        // From here on an end is reported through onEnd; before, the start fails instead.
        running = true;
        // What changed meanwhile, the default sink included, is looked at once more.
        if (relist || listedDefault != sinkName) {
            relist = false;
            list();
        }
    }

    void close() {
        connection.close([this] {
            stopping = true;
            for (auto &[index, member] : members)
                release(member->stream);
            members.clear();
            release(clock);
        });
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
        impl_->connection.lock();
        try {
            impl_->open();
        } catch (...) {
            impl_->connection.unlock();
            throw;
        }
        rate_ = impl_->rate;
        impl_->connection.unlock();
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
        probe.connection.lock();
        try {
            probe.readDefaultSink();
            found = true;
        } catch (const Error &) {
        }
        probe.connection.unlock();
    } catch (const Error &) {
    }
    probe.close();
    return found;
}

} // namespace harkener
