#include "harkener-speech/Command.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using harkener::Command;
using nlohmann::json;

TEST(Command, ParsesNameIdAndRawObject) {
    struct Case {
        std::string line;
        std::string cmd;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"cmd":"ping"})", "ping", std::nullopt},
        {R"({"cmd":"ping","id":"abc"})", "ping", "abc"},
        {R"({"cmd":"ping","id":""})", "ping", ""},
        {R"({"cmd":"ping","id":7})", "ping", "7"},
        {R"({"cmd":"ping","id":-3})", "ping", "-3"},
        {R"({"cmd":"ping","id":2.5})", "ping", "2.5"},
        {R"({"cmd":"ping","id":7.0})", "ping", "7"},
        {R"({"cmd":"ping","id":18446744073709551615})", "ping", "18446744073709551615"},
        // Whole numbers beyond 64 bits come back as sent, not as a rounded double.
        {R"({"cmd":"ping","id":12345678901234567890123})", "ping", "12345678901234567890123"},
        {R"({"cmd":"ping","id":-98765432109876543210})", "ping", "-98765432109876543210"},
        {R"({"cmd":"ping","id":1e2})", "ping", "100"},
        {R"({"cmd":"ping","x":{"id":12345678901234567890123},"id":12})", "ping", "12"},
        {R"({"cmd":"ping","id":12345678901234567890123,"id":2.5})", "ping", "2.5"},
        {R"({"cmd":"ping","id":[12345678901234567890123]})", "ping", std::nullopt},
        {R"({"cmd":"ping","id":null})", "ping", std::nullopt},
        {R"({"cmd":"ping","id":[1]})", "ping", std::nullopt},
        {R"({"cmd":"ping","id":true})", "ping", std::nullopt},
        {R"({"cmd":""})", "", std::nullopt},
        {R"({"cmd":"meetingLive.start","path":"/a/b"})", "meetingLive.start", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto command = Command::parse(c.line);
        ASSERT_TRUE(command) << c.line;
        EXPECT_EQ(command->cmd, c.cmd) << c.line;
        EXPECT_EQ(command->id, c.id) << c.line;
        EXPECT_EQ(command->raw, json::parse(c.line)) << c.line;
    }
}

TEST(Command, RefusesWhatIsNotACommandObject) {
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string lines[] = {
        "{}",
        R"({"id":"1"})",
        R"({"cmd":5,"id":"1"})",
        R"({"cmd":null})",
        R"(["cmd","ping"])",
        R"("ping")",
        "42",
        "null",
        "not json",
        R"({"cmd":"ping")",
        R"({"cmd":"ping"} trailing)",
        deep,
        R"({"cmd":"ping","n":1e400})", // beyond the range of a double
    };
    for (const auto &line : lines)
        EXPECT_FALSE(Command::parse(line)) << line.substr(0, 60);
    // Nesting past the limit is refused even inside an otherwise valid command...
    EXPECT_FALSE(
        Command::parse(R"({"cmd":"ping","x":)" + std::string(600, '[') + std::string(600, ']') + "}"));
    // ...while brackets inside texts do not count, and ordinary nesting is fine.
    EXPECT_TRUE(Command::parse(R"({"cmd":"ping","x":")" + std::string(600, '[') + R"(\""})"));
    EXPECT_TRUE(
        Command::parse(R"({"cmd":"ping","x":)" + std::string(100, '[') + std::string(100, ']') + "}"));
}

TEST(Command, ArgumentsOfTheWrongTypeCountAsAbsent) {
    const auto c = Command::parse(
        R"({"cmd":"x","s":"text","e":"","n":3,"b":true,"bs":"no","f":2.75,"o":{"k":1},"neg":-2.5})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->string("s"), "text");
    EXPECT_EQ(c->string("e"), std::nullopt) << "an empty text is absent";
    EXPECT_EQ(c->string("n"), std::nullopt);
    EXPECT_EQ(c->string("missing"), std::nullopt);
    EXPECT_EQ(c->boolean("b"), true);
    EXPECT_EQ(c->boolean("bs"), std::nullopt);
    EXPECT_EQ(c->boolean("n"), std::nullopt);
    EXPECT_EQ(c->number("f"), 2.75);
    EXPECT_EQ(c->number("s"), std::nullopt);
    EXPECT_EQ(c->integer("f"), 2);
    EXPECT_EQ(c->integer("neg"), -2);
    EXPECT_EQ(c->integer("o"), std::nullopt);
    EXPECT_EQ(c->integer("b"), std::nullopt);
}

TEST(Command, HugeNumbersSaturateToTheIntegerRange) {
    constexpr auto hi = std::numeric_limits<int64_t>::max();
    constexpr auto lo = std::numeric_limits<int64_t>::min();
    const std::pair<std::string, int64_t> cases[] = {
        {"1e300", hi},
        {"-1e300", lo},
        {"9223372036854775807", hi},
        {"9223372036854775808", hi},
        {"18446744073709551615", hi},
        {"123456789012345678901234567890", hi},
        {"-123456789012345678901234567890", lo},
        {"9.3e18", hi},
        {"-9223372036854775808", lo},
        {"12.9", 12},
    };
    for (const auto &[text, expected] : cases) {
        const auto c = Command::parse(R"({"cmd":"x","n":)" + text + "}");
        ASSERT_TRUE(c) << text;
        EXPECT_EQ(c->integer("n"), expected) << text;
    }
}
