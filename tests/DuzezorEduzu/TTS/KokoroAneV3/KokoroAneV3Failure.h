#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include <functional>
#include <string>

namespace kokoro_v3_test {

// The Kokoro error's full description, or a note that something else (or nothing) was thrown, so
// tables of cases compare one text.
inline std::string failureOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const DuzezorEduzu::KokoroAneError &error) {
        return error.errorDescription();
    } catch (const std::exception &error) {
        return std::string("other error: ") + error.what();
    }
    return "no error";
}

} // namespace kokoro_v3_test
