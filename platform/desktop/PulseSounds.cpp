#include "platform/desktop/PulseSounds.h"

#include "platform/desktop/DesktopLog.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <pulse/pulseaudio.h>

namespace platform::desktop {

namespace {

// A sine of `hertz` that falls off over `seconds`, with a short fade-in against clicks.
void addDecayingTone(std::vector<float> &out, double hertz, double seconds, double amplitude, double decay) {
    const size_t count = static_cast<size_t>(seconds * PulseSounds::sampleRate);
    if (out.size() < count)
        out.resize(count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / PulseSounds::sampleRate;
        const double attack = std::min(1.0, t / 0.002);
        out[i] += static_cast<float>(amplitude * attack * std::exp(-t * decay) *
                                     std::sin(2.0 * std::numbers::pi * hertz * t));
    }
}

} // namespace

std::vector<float> PulseSounds::samplesOf(const std::string &name) {
    std::vector<float> samples;
    if (name == "Tink") { // a high, bright tap
        addDecayingTone(samples, 2600.0, 0.12, 0.35, 40.0);
        addDecayingTone(samples, 5200.0, 0.06, 0.10, 70.0);
    } else if (name == "Pop") { // a low, round knock
        addDecayingTone(samples, 520.0, 0.10, 0.45, 45.0);
    } else if (name == "Funk") { // two falling, buzzing notes
        std::vector<float> second;
        addDecayingTone(samples, 330.0, 0.16, 0.30, 12.0);
        addDecayingTone(samples, 495.0, 0.16, 0.12, 12.0);
        addDecayingTone(second, 247.0, 0.20, 0.30, 10.0);
        addDecayingTone(second, 370.0, 0.20, 0.12, 10.0);
        samples.insert(samples.end(), second.begin(), second.end());
    }
    return samples;
}

PulseSounds::PulseSounds() : thread_([this] { loop(); }) {}

PulseSounds::~PulseSounds() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PulseSounds::play(const std::string &name) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= 4)
            return; // sounds asked for faster than they play are dropped
        queue_.push_back(name);
    }
    wake_.notify_all();
}

void PulseSounds::loop() {
    for (;;) {
        std::string name;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            name = std::move(queue_.front());
            queue_.pop_front();
        }
        const auto samples = samplesOf(name);
        if (samples.empty())
            continue;
        if (!playSamples(samples) && !silenceLogged_) {
            silenceLogged_ = true;
            desktopLog(sys::SystemLogType::info, "no sound server answered: the service's sounds are silent");
        }
    }
}

bool PulseSounds::playSamples(const std::vector<float> &samples) {
    pa_mainloop *mainloop = pa_mainloop_new();
    if (!mainloop)
        return false;
    pa_proplist *clientProps = pa_proplist_new();
    pa_proplist_sets(clientProps, PA_PROP_APPLICATION_NAME, "harkener-speech");
    pa_context *context =
        pa_context_new_with_proplist(pa_mainloop_get_api(mainloop), "harkener-speech", clientProps);
    pa_proplist_free(clientProps);
    pa_stream *stream = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    auto step = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        return left.count() > 0 && pa_mainloop_prepare(mainloop, static_cast<int>(left.count())) >= 0 &&
               pa_mainloop_poll(mainloop) >= 0 && pa_mainloop_dispatch(mainloop) >= 0;
    };
    bool played = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool ready = false;
        for (;;) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || !step())
                break;
        }
        if (ready) {
            const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sampleRate, 1};
            pa_proplist *props = pa_proplist_new();
            pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
            pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "harkener-speech");
            stream = pa_stream_new_with_proplist(context, "harkener-speech", &spec, nullptr, props);
            pa_proplist_free(props);
            // No pre-buffering: a sound shorter than the server's default buffer would never start.
            const uint32_t unset = static_cast<uint32_t>(-1);
            const pa_buffer_attr attributes{unset, static_cast<uint32_t>(sampleRate / 20 * sizeof(float)), 0,
                                            unset, unset};
            if (stream && pa_stream_connect_playback(stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY,
                                                     nullptr, nullptr) >= 0) {
                size_t written = 0;
                const size_t total = samples.size() * sizeof(float);
                const auto *bytes = reinterpret_cast<const uint8_t *>(samples.data());
                bool drained = false;
                pa_operation *drain = nullptr;
                for (;;) {
                    const auto state = pa_stream_get_state(stream);
                    if (!PA_STREAM_IS_GOOD(state))
                        break;
                    if (state == PA_STREAM_READY && written < total) {
                        const size_t room = pa_stream_writable_size(stream);
                        const size_t n = std::min(room, total - written);
                        if (n > 0 &&
                            pa_stream_write(stream, bytes + written, n, nullptr, 0, PA_SEEK_RELATIVE) >= 0)
                            written += n;
                    }
                    if (written == total && !drain)
                        drain = pa_stream_drain(
                            stream, [](pa_stream *, int, void *done) { *static_cast<bool *>(done) = true; },
                            &drained);
                    if (drained) {
                        played = true;
                        break;
                    }
                    if (!step())
                        break;
                }
                if (drain)
                    pa_operation_unref(drain);
                pa_stream_disconnect(stream);
            }
        }
    }
    if (stream)
        pa_stream_unref(stream);
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(mainloop);
    return played;
}

} // namespace platform::desktop
