#pragma once
#include <exception>
#include <string>

namespace DuzezorEduzu {

// The description of any caught error: its what() when it is a std::exception, else "Unknown error"
// (also for no error at all).
inline std::string describeError(const std::exception_ptr &error) {
    if (!error)
        return "Unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace DuzezorEduzu
