#include "lexaro/CustomRules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace rules = lexaro::custom_rules;

// The store lives for the whole process, so every test starts and ends with it empty.
class CustomRules : public ::testing::Test {
protected:
    void SetUp() override { rules::clear_rules(); }
    void TearDown() override { rules::clear_rules(); }
};

TEST_F(CustomRules, AddingTheSameKeyReplacesInPlace) {
    rules::add_rule("first rule", "1");
    rules::add_rule("Gee Pee Tee", "GPT");
    rules::add_rule("last rule", "L");
    rules::add_rule("gee pee tee", "G.P.T.");
    EXPECT_EQ(rules::rule_count(), 3u);
    EXPECT_EQ(rules::parse("gee pee tee"), "G.P.T.");
    // Order is kept: removing the middle rule leaves the others answering.
    EXPECT_TRUE(rules::remove_rule("GEE pee tee"));
    EXPECT_FALSE(rules::remove_rule("gee pee tee"));
    EXPECT_EQ(rules::rule_count(), 2u);
    EXPECT_EQ(rules::parse("first rule"), "1");
    EXPECT_EQ(rules::parse("last rule"), "L");
}

TEST_F(CustomRules, MatchesTheWholeSpanIgnoringCaseAndEnds) {
    rules::add_rule("gee pee tee", "GPT");
    EXPECT_EQ(rules::parse("GEE PEE TEE"), "GPT");
    EXPECT_EQ(rules::parse(" gee pee tee "), "GPT");
    EXPECT_EQ(rules::parse("\tgee pee tee\u00A0"), "GPT");
    EXPECT_EQ(rules::parse("gee pee tee please"), std::nullopt);
    EXPECT_EQ(rules::parse("gee  pee tee"), std::nullopt);
}

TEST_F(CustomRules, FullUnicodeLowerCase) {
    rules::add_rule("\u00C9COLE", "école");
    EXPECT_EQ(rules::parse("\u00E9cole"), "école");
    rules::add_rule("STRASSE", "Straße");
    EXPECT_EQ(rules::parse("strasse"), "Straße");
}

TEST_F(CustomRules, EmptyAndPaddedKeys) {
    rules::add_rule("", "EMPTY");
    EXPECT_EQ(rules::parse(""), "EMPTY");
    EXPECT_EQ(rules::parse(" \t "), "EMPTY");
    // A key is trimmed as a span is, so blanks at its ends neither stop it matching nor make it a
    // second rule beside the bare key.
    rules::add_rule(" padded\u00A0", "P");
    EXPECT_EQ(rules::rule_count(), 2u);
    EXPECT_EQ(rules::parse(" padded "), "P");
    EXPECT_EQ(rules::parse("padded"), "P");
    rules::add_rule("PADDED", "Q");
    EXPECT_EQ(rules::rule_count(), 2u);
    EXPECT_EQ(rules::parse("padded"), "Q");
    EXPECT_TRUE(rules::remove_rule("\tpadded "));
    EXPECT_EQ(rules::rule_count(), 1u);
    EXPECT_EQ(rules::parse("padded"), std::nullopt);
}

TEST_F(CustomRules, ClearingAnEmptyStore) {
    rules::clear_rules();
    EXPECT_EQ(rules::rule_count(), 0u);
    EXPECT_FALSE(rules::remove_rule("anything"));
}

TEST_F(CustomRules, ConcurrentEditsKeepTheCountConsistent) {
    // Each thread owns its keys, so after its own add it must see the rule until its own remove.
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string key = "key " + std::to_string(t) + " " + std::to_string(r % 5);
                rules::add_rule(key, "v" + std::to_string(t));
                if (rules::parse(key) != "v" + std::to_string(t))
                    ++failures;
                if (rules::rule_count() > kThreads * 5)
                    ++failures;
                if (r % 2 == 1 && !rules::remove_rule(key))
                    ++failures;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Rounds 0..299 with r % 5: odd rounds remove; the even round of each key left last is kept.
    std::size_t expected = 0;
    for (int k = 0; k < 5; ++k) {
        int last = -1;
        for (int r = 0; r < kRounds; ++r)
            if (r % 5 == k)
                last = r;
        expected += last % 2 == 0 ? 1 : 0;
    }
    EXPECT_EQ(rules::rule_count(), expected * kThreads);
}

} // namespace
