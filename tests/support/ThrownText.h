#pragma once
#include <exception>
#include <functional>
#include <string>

namespace test_support {

// what() of the exception the call throws, or "" when it returns.
inline std::string thrownText(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "";
}

} // namespace test_support
