#pragma once
#include <exception>
#include <string>
#include <utility>

namespace test_support {

// What a call ended with: `returned` when it returned, else the text of the exception it threw. Lets a
// test compare the ends of calls made on other threads.
template <class Call> std::string callOutcome(Call &&call, std::string returned = "returned") {
    try {
        std::forward<Call>(call)();
        return returned;
    } catch (const std::exception &error) {
        return error.what();
    }
}

} // namespace test_support
