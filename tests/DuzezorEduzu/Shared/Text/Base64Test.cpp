#include "DuzezorEduzu/Shared/Text/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::Base64::decodeSkippingForeign;

struct Base64DecodeCase {
    std::string text;
    std::optional<std::string> bytes; // absent: does not decode
};

TEST(Base64Test, DecodesWholeGroupsAndSkipsForeignCharacters) {
    const std::vector<Base64DecodeCase> cases = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"TW\nFu\r\n", std::string("Man")},
        {" T W F u ", std::string("Man")},
        {"TWFu\nTWE=", std::string("ManMa")},
        {"////", std::string("\xff\xff\xff")},
        {"+-_A", std::nullopt}, // "-" and "_" are foreign: "+A" is left, not a whole group
        {"TWF", std::nullopt},
        {"TQ=", std::nullopt},
        {"T===", std::nullopt},
        {"TQ==TWFu", std::nullopt}, // padding before the end
        {"T=Fu", std::nullopt},
    };
    for (const Base64DecodeCase &testCase : cases) {
        SCOPED_TRACE(testCase.text);
        const auto decoded = decodeSkippingForeign(testCase.text);
        ASSERT_EQ(decoded.has_value(), testCase.bytes.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *testCase.bytes);
        }
    }
}

} // namespace
