#include "platform/audio/DefaultInput.h"

#include <pulse/pulseaudio.h>

namespace platform::audio {

namespace {

struct DefaultInputQuery {
    bool serverDone = false;
    bool sourceDone = false;
    std::string sourceName;
    std::optional<std::string> description;
};

void defaultInputServerInfo(pa_context *, const pa_server_info *info, void *userdata) {
    auto *q = static_cast<DefaultInputQuery *>(userdata);
    if (info && info->default_source_name)
        q->sourceName = info->default_source_name;
    q->serverDone = true;
}

void defaultInputSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata) {
    auto *q = static_cast<DefaultInputQuery *>(userdata);
    if (eol != 0) {
        q->sourceDone = true;
        return;
    }
    if (info && info->description && *info->description)
        q->description = info->description;
}

} // namespace

std::optional<std::string> defaultInputName(std::chrono::milliseconds timeout) {
    pa_mainloop *mainloop = pa_mainloop_new();
    if (!mainloop)
        return std::nullopt;
    pa_context *context = pa_context_new(pa_mainloop_get_api(mainloop), "harkener-speech");
    DefaultInputQuery query;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Runs the mainloop until `done` holds; false when the connection fails or time runs out.
    auto runUntil = [&](auto done) {
        while (!done()) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            if (pa_mainloop_prepare(mainloop, static_cast<int>(left.count())) < 0 ||
                pa_mainloop_poll(mainloop) < 0 || pa_mainloop_dispatch(mainloop) < 0)
                return false;
        }
        return true;
    };
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        runUntil([&] { return pa_context_get_state(context) == PA_CONTEXT_READY; })) {
        if (pa_operation *op = pa_context_get_server_info(context, defaultInputServerInfo, &query)) {
            runUntil([&] { return query.serverDone; });
            pa_operation_unref(op);
        }
        if (!query.sourceName.empty()) {
            if (pa_operation *op = pa_context_get_source_info_by_name(context, query.sourceName.c_str(),
                                                                      defaultInputSourceInfo, &query)) {
                runUntil([&] { return query.sourceDone; });
                pa_operation_unref(op);
            }
        }
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(mainloop);
    return query.sourceDone ? query.description : std::nullopt;
}

} // namespace platform::audio
