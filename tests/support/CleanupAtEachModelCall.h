#pragma once
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// A request whose manager is cleaned up while it runs: once for each model call k the request makes
// (those `counted` picks), cleanup() is called from inside call k, on the request's thread; the request
// must give what it gives undisturbed. The next initialize() then makes the manager speak again.
template <class Result>
void expectACleanupAtEachModelCallLeavesTheRequestWhole(
    const std::function<void()> &initialize, const std::function<Result()> &request,
    const std::function<void()> &cleanup,
    const std::function<bool(const platform::coreml::MLModel &)> &counted = {}) {
    const auto hooked = [&](const std::function<void(int)> &onCall) {
        initialize();
        int calls = 0;
        platform::coreml::setPredictionHookForTesting(
            [&](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
                if (!counted || counted(model))
                    onCall(calls++);
            });
        struct Unhook {
            ~Unhook() { platform::coreml::setPredictionHookForTesting({}); }
        } unhook;
        Result result = request();
        return std::make_pair(std::move(result), calls);
    };
    const auto [reference, calls] = hooked([](int) {});
    ASSERT_GT(calls, 0) << "the request made no model call to clean up in";
    for (int k = 0; k < calls; ++k) {
        try {
            const auto [result, made] = hooked([&](int call) {
                if (call == k)
                    cleanup();
            });
            (void)made;
            EXPECT_EQ(result, reference) << "cleanup at model call " << k << " changed the result";
        } catch (const std::exception &error) {
            ADD_FAILURE() << "cleanup at model call " << k << ": " << error.what();
        }
    }
}

} // namespace test_support
