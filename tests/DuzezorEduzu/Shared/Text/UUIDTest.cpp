#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>

TEST(UUIDTest, RandomVersion4InUpperCaseText) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string text = DuzezorEduzu::UUID::random().uuidString();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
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
