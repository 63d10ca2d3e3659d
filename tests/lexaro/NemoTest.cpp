#include "lexaro/nemo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

extern "C" int lexaro_test_c_calls(void);

namespace {

struct NemoFree {
    void operator()(char *s) const { nemo_free_string(s); }
};
using NemoString = std::unique_ptr<char, NemoFree>;

// The result as text, or none for NULL; the string is released either way.
std::optional<std::string> takeNemoString(char *raw) {
    NemoString owned(raw);
    return owned ? std::optional<std::string>(owned.get()) : std::nullopt;
}

class Nemo : public ::testing::Test {
protected:
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }
};

const std::pair<const char *, std::function<char *(const char *)>> kNemoNormalisers[] = {
    {"nemo_normalize", nemo_normalize},
    {"nemo_normalize_sentence", nemo_normalize_sentence},
    {"nemo_normalize_sentence_with_options",
     [](const char *t) { return nemo_normalize_sentence_with_options(t, 1, 3, 1); }},
    {"nemo_tn_normalize", nemo_tn_normalize},
    {"nemo_tn_normalize_sentence", nemo_tn_normalize_sentence},
    {"nemo_tn_fst", [](const char *t) { return nemo_tn_fst(t, "en"); }},
};

TEST_F(Nemo, NullArgumentsGiveNull) {
    for (const auto &[name, fn] : kNemoNormalisers)
        EXPECT_EQ(takeNemoString(fn(nullptr)), std::nullopt) << name;
    EXPECT_EQ(takeNemoString(nemo_tn_fst("text", nullptr)), std::nullopt);
    EXPECT_EQ(takeNemoString(nemo_tn_fst(nullptr, nullptr)), std::nullopt);
    nemo_add_rule(nullptr, "x");
    nemo_add_rule("x", nullptr);
    EXPECT_EQ(nemo_rule_count(), 0u);
    EXPECT_FALSE(nemo_remove_rule(nullptr));
}

TEST_F(Nemo, InvalidUtf8GivesNullEverywhere) {
    const char *invalid[] = {
        "abc\xC3",          // truncated two-byte form
        "\xE2\x82",         // truncated three-byte form
        "\xF0\x9F\x98",     // truncated four-byte form
        "\x80",             // lone continuation byte
        "\xC0\xAF",         // overlong '/'
        "\xC1\xBF",         // overlong two-byte
        "\xE0\x80\xAF",     // overlong three-byte
        "\xF0\x80\x80\xAF", // overlong four-byte
        "\xED\xA0\x80",     // surrogate U+D800
        "\xED\xBF\xBF",     // surrogate U+DFFF
        "\xF4\x90\x80\x80", // U+110000
        "\xF5\x80\x80\x80", // lead byte past U+10FFFF
        "\xFF",             // never valid
        "twenty \xE9 five", // Latin-1 byte inside text
    };
    for (const char *text : invalid) {
        for (const auto &[name, fn] : kNemoNormalisers)
            EXPECT_EQ(takeNemoString(fn(text)), std::nullopt) << name;
        EXPECT_EQ(takeNemoString(nemo_tn_fst("ok", text)), std::nullopt);
        nemo_add_rule(text, "x");
        nemo_add_rule("x", text);
        EXPECT_EQ(nemo_rule_count(), 0u);
        EXPECT_FALSE(nemo_remove_rule(text));
    }
    // The largest valid forms at each length pass.
    for (const char *text : {"\x7F", "\xDF\xBF", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xEE\x80\x80"})
        for (const auto &[name, fn] : kNemoNormalisers)
            EXPECT_NE(takeNemoString(fn(text)), std::nullopt) << name;
}

TEST_F(Nemo, LanguageCodes) {
    for (const char *code : {"en", "de", "es", "fr", "hi", "ja", "zh"})
        EXPECT_EQ(takeNemoString(nemo_tn_fst("hello", code)), "hello") << code;
    for (const char *code : {"EN", "en-US", "eng", "e", "", "it"})
        EXPECT_EQ(takeNemoString(nemo_tn_fst("hello", code)), std::nullopt) << code;
    EXPECT_EQ(takeNemoString(nemo_tn_fst("", "en")), "");
}

TEST_F(Nemo, Conversions) {
    EXPECT_EQ(takeNemoString(nemo_normalize(" twenty five ")), "25");
    EXPECT_EQ(takeNemoString(nemo_normalize_sentence("  I have   twenty five apples ")),
              "I have   25 apples");
    EXPECT_EQ(takeNemoString(nemo_tn_normalize(" 1/2 ")), "one half");
    EXPECT_EQ(takeNemoString(nemo_tn_normalize_sentence("``3``")), "\"three\"");
    EXPECT_EQ(takeNemoString(nemo_normalize_sentence("")), "");
    EXPECT_EQ(takeNemoString(nemo_tn_normalize_sentence(" \t")), "");
}

TEST_F(Nemo, MoneyWithAnEmptyFractionIsNoDecimalAmount) {
    // These once came out as "five point  million dollars": a dangling "point" and a double blank.
    for (const char *text : {"$5.m", "$5. million", "€0.k", "it costs $5.m now"})
        for (const auto &tn : {nemo_tn_normalize, nemo_tn_normalize_sentence}) {
            const auto spoken = takeNemoString(tn(text));
            ASSERT_TRUE(spoken) << text;
            EXPECT_EQ(spoken->find("point"), std::string::npos) << text << " -> " << *spoken;
            EXPECT_EQ(spoken->find("  "), std::string::npos) << text << " -> " << *spoken;
        }
    EXPECT_EQ(takeNemoString(nemo_tn_normalize("$5.5m")), "five point five million dollars");
}

TEST_F(Nemo, OptionsZeroMatchTheDefaultSentence) {
    for (const char *text :
         {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
          "fifteen sixteen seventeen eighteen",
          "wait a second", "climb to twenty twenty", ""}) {
        EXPECT_EQ(takeNemoString(nemo_normalize_sentence_with_options(text, 0, 0, 0)),
                  takeNemoString(nemo_normalize_sentence(text)))
            << text;
    }
    EXPECT_EQ(takeNemoString(nemo_normalize_sentence_with_options("twenty twenty", 7, 0, 0)), "2020");
    EXPECT_EQ(takeNemoString(nemo_normalize_sentence_with_options("wait a second", 0, 0, -1)),
              "wait a second");
    EXPECT_EQ(takeNemoString(nemo_normalize_sentence_with_options("twenty five", 0, 1, 0)), "20 5");
}

TEST_F(Nemo, Rules) {
    nemo_add_rule("gee pee tee", "GPT");
    nemo_add_rule("Gee Pee Tee", "GPT-4");
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(takeNemoString(nemo_normalize_sentence("ask gee pee tee")), "ask GPT-4");
    EXPECT_FALSE(nemo_remove_rule("no such rule"));
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_TRUE(nemo_remove_rule("GEE PEE TEE"));
    EXPECT_EQ(nemo_rule_count(), 0u);
    nemo_clear_rules();
    EXPECT_EQ(nemo_rule_count(), 0u);
}

TEST_F(Nemo, VersionIsStatic) {
    const char *first = nemo_version();
    EXPECT_STREQ(first, "0.3.0");
    EXPECT_EQ(nemo_version(), first);
    nemo_free_string(nullptr);
}

// Ends the process while calls run on other threads: the tables, rules and grammars those calls read
// must outlive the exit, which once freed them under the calls (a crash instead of status 0).
void exitWhileCallsRunOnOtherThreads(char *(*call)()) {
    constexpr int kCallingThreads = 6;
    nemo_add_rule("gee pee tee", "GPT");
    std::latch called(kCallingThreads);
    for (int t = 0; t < kCallingThreads; ++t)
        std::thread([&called, call] {
            nemo_free_string(call());
            called.count_down();
            for (;;)
                nemo_free_string(call());
        }).detach();
    called.wait();
    std::exit(0);
}

TEST(NemoDeathTest, ExitWhileOtherThreadsNormaliseEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<const char *, char *(*)()> calls[] = {
        {"grammar normalisation",
         [] { return nemo_tn_fst("On Jan 5, 2020 I paid $12.50 for 3 kg at 10:30 pm.", "en"); }},
        {"spoken to written",
         [] {
             return nemo_normalize_sentence(
                 "ask doctor gee pee tee about twenty five dollars on january fifth at five thirty p m");
         }},
        {"written to spoken",
         [] {
             return nemo_tn_normalize_sentence("Dr. Smith paid $5.50 for 3 kg on Jan 5, 2020, see www.x.com");
         }},
    };
    // Each exit is a race with the callers, so each is run a few times.
    for (const auto &[name, call] : calls)
        for (int attempt = 0; attempt < 4; ++attempt)
            EXPECT_EXIT(exitWhileCallsRunOnOtherThreads(call), ::testing::ExitedWithCode(0), "") << name;
}

TEST_F(Nemo, HeaderWorksFromC) {
    EXPECT_EQ(lexaro_test_c_calls(), 0);
}

} // namespace
