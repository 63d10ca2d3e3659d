#pragma once
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/coreml/PredictionHook.h"

namespace test_support {

// One call of a caller's script over a stream: `run` may be stopped through its token; `goOn` is what
// the caller does after the call was stopped or failed (call again, or the family's way to go on
// without giving the input a second time). No `goOn`: run again with no stop.
struct InterruptionStep {
    std::string name;
    std::function<void(std::stop_token)> run;
    std::function<void()> goOn;
};

// A fresh subject: its steps in order, and the result read after the last one, as bytes compared
// exactly (floats by their bits, text as it stands).
struct InterruptionScript {
    std::vector<InterruptionStep> steps;
    std::function<std::string()> result;
};

enum class InterruptionKind {
    stopBeforeStep, // the step's token is stopped before it starts
    stopAtCall,     // the stop is requested while model call k runs: it lands after it
    failCall,       // model call k fails before it runs
};

struct InterruptionRow {
    InterruptionKind kind;
    int point; // the step index for stopBeforeStep, else the model call index
    std::string label() const {
        switch (kind) {
        case InterruptionKind::stopBeforeStep:
            return "stop before step " + std::to_string(point);
        case InterruptionKind::stopAtCall:
            return "stop at model call " + std::to_string(point);
        case InterruptionKind::failCall:
            return "failure of model call " + std::to_string(point);
        }
        return {};
    }
};

// How a row ended: the result, or the text of the error with which the family refused to go on.
struct InterruptionOutcome {
    bool refused = false;
    std::string refusal;
    std::string result;
    bool fired = false; // the interruption happened at all
};

// An asynchronous stream that a step drains: `next` gives the next frame as bytes, or nothing at the
// stream's normal end, and throws the stream's error; `cancel` ends it early. The stop may come from
// the thread that makes the frames (inside a model call), so `cancel` must not wait for it.
struct InterruptionDrain {
    std::function<std::optional<std::string>()> next;
    std::function<void()> cancel;
};

// A step that opens a stream and drains it whole into `output`. A drain the caller stopped throws once
// it has ended (the caller knows it stopped it), so going on opens the stream again and nothing of the
// unfinished drain is kept.
inline InterruptionStep drainingStep(std::string name, std::function<InterruptionDrain()> open,
                                     std::shared_ptr<std::string> output) {
    auto run = [open = std::move(open), output](std::stop_token stop) {
        auto drain = open();
        std::string frames;
        {
            std::stop_callback onStop(stop, [&drain] { drain.cancel(); });
            while (auto frame = drain.next())
                frames += *frame;
        }
        if (stop.stop_requested())
            throw std::runtime_error("the drain was stopped by its caller");
        *output = std::move(frames);
    };
    return {std::move(name), std::move(run), {}};
}

class InjectedModelFault : public std::runtime_error {
public:
    InjectedModelFault() : std::runtime_error("injected model failure") {}
};

inline std::string floatBytes(std::span<const float> values) {
    std::string bytes(values.size_bytes(), '\0');
    if (!values.empty())
        std::memcpy(bytes.data(), values.data(), values.size_bytes());
    return bytes;
}

// Runs a script through every model call the runtime makes, counting them; the hook is removed after.
class InterruptionRunner {
public:
    // The uninterrupted run: its result and how many model calls it made.
    struct Reference {
        std::string result;
        int modelCalls = 0;
        int steps = 0;
    };

    static Reference reference(const std::function<InterruptionScript()> &subject) {
        auto script = subject();
        std::atomic<int> calls{0};
        HookScope hook([&] { ++calls; });
        for (auto &step : script.steps)
            step.run({});
        return {script.result(), calls.load(), static_cast<int>(script.steps.size())};
    }

    // Every row: a stop before each step, a stop at and a failure of each model call. A family whose
    // calls take no stop gets the failures alone (its stop rows would run the uninterrupted script).
    static std::vector<InterruptionRow> rows(const Reference &reference, bool takesStop = true) {
        std::vector<InterruptionRow> all;
        for (int s = 0; takesStop && s < reference.steps; ++s)
            all.push_back({InterruptionKind::stopBeforeStep, s});
        for (int k = 0; k < reference.modelCalls; ++k) {
            if (takesStop)
                all.push_back({InterruptionKind::stopAtCall, k});
            all.push_back({InterruptionKind::failCall, k});
        }
        return all;
    }

    static InterruptionOutcome run(const std::function<InterruptionScript()> &subject,
                                   const InterruptionRow &row) {
        auto script = subject();
        std::stop_source stop;
        // Model calls may run on a thread of the family's own (a frame stream's).
        std::atomic<int> calls{0};
        std::atomic<bool> fired{false};
        InterruptionOutcome outcome;
        HookScope hook([&] {
            const int k = calls++;
            if (row.kind == InterruptionKind::stopBeforeStep || k != row.point)
                return;
            fired = true;
            if (row.kind == InterruptionKind::failCall)
                throw InjectedModelFault();
            stop.request_stop();
        });
        for (std::size_t s = 0; s < script.steps.size(); ++s) {
            auto &step = script.steps[s];
            const bool stopHere =
                row.kind == InterruptionKind::stopBeforeStep && static_cast<int>(s) == row.point;
            if (stopHere) {
                stop.request_stop();
                fired = true;
            }
            const bool interruptible = !fired || stopHere;
            try {
                step.run(interruptible ? stop.get_token() : std::stop_token{});
                continue;
            } catch (const std::exception &) {
                if (!fired)
                    throw; // a failure the row did not cause
            }
            // The caller goes on: the same call again, or the family's own way on.
            try {
                if (step.goOn)
                    step.goOn();
                else
                    step.run({});
            } catch (const std::exception &error) {
                outcome.refused = true;
                outcome.refusal = error.what();
                outcome.fired = fired;
                return outcome;
            }
        }
        outcome.result = script.result();
        outcome.fired = fired;
        return outcome;
    }

private:
    struct HookScope {
        explicit HookScope(std::function<void()> onCall) {
            platform::coreml::setPredictionHookForTesting(
                [onCall = std::move(onCall)](const platform::coreml::MLModel &,
                                             const platform::coreml::MLFeatureProvider &) { onCall(); });
        }
        ~HookScope() { platform::coreml::setPredictionHookForTesting({}); }
        HookScope(const HookScope &) = delete;
        HookScope &operator=(const HookScope &) = delete;
    };
};

} // namespace test_support
