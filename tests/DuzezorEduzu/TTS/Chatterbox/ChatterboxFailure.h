#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace DuzezorEduzu {

// The message of the ChatterboxError the body throws, checked to be of the expected case.
inline std::string chatterboxFailure(ChatterboxError::Case expected, const std::function<void()> &body) {
    try {
        body();
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(error.errorCase(), expected) << error.what();
        return error.message();
    }
    return "no error";
}

inline std::string chatterboxMalformed(const std::function<void()> &body) {
    return chatterboxFailure(ChatterboxError::Case::malformedAsset, body);
}

} // namespace DuzezorEduzu
