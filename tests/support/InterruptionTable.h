#pragma once
#include <cstring>
#include <functional>
#include <memory>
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
        int calls = 0;
        HookScope hook([&] { ++calls; });
        for (auto &step : script.steps)
            step.run({});
        return {script.result(), calls, static_cast<int>(script.steps.size())};
    }

    // Every row: a stop before each step, a stop at and a failure of each model call.
    static std::vector<InterruptionRow> rows(const Reference &reference) {
        std::vector<InterruptionRow> all;
        for (int s = 0; s < reference.steps; ++s)
            all.push_back({InterruptionKind::stopBeforeStep, s});
        for (int k = 0; k < reference.modelCalls; ++k) {
            all.push_back({InterruptionKind::stopAtCall, k});
            all.push_back({InterruptionKind::failCall, k});
        }
        return all;
    }

    static InterruptionOutcome run(const std::function<InterruptionScript()> &subject,
                                   const InterruptionRow &row) {
        auto script = subject();
        std::stop_source stop;
        int calls = 0;
        InterruptionOutcome outcome;
        HookScope hook([&] {
            const int k = calls++;
            if (row.kind == InterruptionKind::stopBeforeStep || k != row.point)
                return;
            outcome.fired = true;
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
                outcome.fired = true;
            }
            const bool interruptible = !outcome.fired || stopHere;
            try {
                step.run(interruptible ? stop.get_token() : std::stop_token{});
                continue;
            } catch (const std::exception &) {
                if (!outcome.fired)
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
                return outcome;
            }
        }
        outcome.result = script.result();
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
