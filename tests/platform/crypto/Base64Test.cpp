#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Base64Vector {
    std::string input;
    std::string encoded;
};

TEST(Base64Test, EncodesTheStandardVectorsWithPadding) {
    const Base64Vector vectors[] = {{"", ""},
                                    {"f", "Zg=="},
                                    {"fo", "Zm8="},
                                    {"foo", "Zm9v"},
                                    {"foob", "Zm9vYg=="},
                                    {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"},
                                    {"\xff\xfe\x3f", "//4/"}};
    for (const auto &v : vectors)
        EXPECT_EQ(platform::crypto::base64Encode(v.input.data(), v.input.size()), v.encoded) << v.input;
}

TEST(Base64Test, LongInputStaysOnOneLine) {
    const std::string input(3000, 'a');
    const std::string text = platform::crypto::base64Encode(input.data(), input.size());
    EXPECT_EQ(text.size(), 4000u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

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
        const auto decoded = platform::crypto::base64DecodeSkippingForeign(testCase.text);
        ASSERT_EQ(decoded.has_value(), testCase.bytes.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *testCase.bytes);
        }
    }
}

} // namespace
