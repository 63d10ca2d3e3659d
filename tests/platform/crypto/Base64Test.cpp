#include "platform/crypto/Base64.h"

#include <gtest/gtest.h>

#include <string>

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

} // namespace
