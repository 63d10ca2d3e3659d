#pragma once
#include <functional>

namespace test_support {

// Runs on every way out of a scope, a failed assertion included: tests use it to let a blocked
// background task finish, so a failure ends the test instead of hanging or aborting it.
struct OnExit {
    std::function<void()> run;
    ~OnExit() {
        if (run)
            run();
    }
};

} // namespace test_support
