#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

TEST(UUIDTest, RandomVersion4InUpperCaseText) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = DuzezorEduzu::UUID::random().uuidString();
        // Reading back and writing again gives the same text only for the canonical upper-case form.
        const auto parsed = DuzezorEduzu::UUID::parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->uuidString(), text);
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UUIDTest, ParsesEitherCaseAndRefusesOtherText) {
    const auto uuid = DuzezorEduzu::UUID::random();
    EXPECT_EQ(DuzezorEduzu::UUID::parse(uuid.uuidString()), uuid);
    std::string lower = uuid.uuidString();
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(DuzezorEduzu::UUID::parse(lower), uuid);
    for (const char *bad : {"", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8C36C-495A-93FC-0C247A3E6E5F0",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "{621E1F8-C36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(DuzezorEduzu::UUID::parse(bad).has_value()) << bad;
}
