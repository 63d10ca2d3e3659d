#pragma once
// Benchmarks only (needs Google Benchmark): a run's model predictions recorded and replayed bare as
// the reference, with wall-time ratios reported as medians of per-iteration ratios.
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace test_support {

using WallClock = std::chrono::steady_clock;

inline double wallMs(WallClock::time_point from, WallClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double medianOf(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// "ratio": the median of the per-iteration ratios; "ratio_of_totals": the quotient of the sums; the
// medians of both sides in ms, and the target when there is one (above 0).
inline void reportWallRatios(benchmark::State &state, const std::vector<double> &ours,
                             const std::vector<double> &reference, double target) {
    std::vector<double> ratios;
    double oursTotal = 0, referenceTotal = 0;
    for (std::size_t k = 0; k < ours.size() && k < reference.size(); ++k) {
        ratios.push_back(ours[k] / reference[k]);
        oursTotal += ours[k];
        referenceTotal += reference[k];
    }
    state.counters["ratio"] = medianOf(ratios);
    state.counters["ratio_of_totals"] = referenceTotal > 0 ? oursTotal / referenceTotal : 0.0;
    state.counters["ours_ms"] = medianOf(ours);
    state.counters["ref_ms"] = medianOf(reference);
    if (target > 0)
        state.counters["target"] = target;
}

// The calls a run made, in order, and the first input each model was given. Later inputs differ only
// in cache contents and positions, which cost the same; keeping them all would pin every cache.
struct RecordedPredictions {
    std::vector<const platform::coreml::MLModel *> order;
    std::map<const platform::coreml::MLModel *,
             std::shared_ptr<platform::coreml::MLDictionaryFeatureProvider>>
        firstInput;
};

inline RecordedPredictions recordPredictions(const std::function<void()> &run) {
    RecordedPredictions calls;
    std::mutex mutex;
    platform::coreml::setPredictionHookForTesting(
        [&calls, &mutex](const platform::coreml::MLModel &model,
                         const platform::coreml::MLFeatureProvider &input) {
            std::lock_guard lock(mutex);
            calls.order.push_back(&model);
            if (!calls.firstInput.count(&model)) {
                auto copy = std::make_shared<platform::coreml::MLDictionaryFeatureProvider>();
                for (const auto &name : input.featureNames())
                    copy->set(name, *input.featureValue(name));
                calls.firstInput[&model] = copy;
            }
        });
    run();
    platform::coreml::setPredictionHookForTesting({});
    return calls;
}

} // namespace test_support
