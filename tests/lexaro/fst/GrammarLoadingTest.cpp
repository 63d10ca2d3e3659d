// Lazy loading of the embedded grammars, in child processes since the statics live for the whole
// process, and grammar normalisation through the C interface from many threads.
#include "lexaro/fst/Grammars.h"
#include "lexaro/nemo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lexaro::fst {
namespace {

std::optional<std::string> tnFst(const char *text, const char *code) {
    char *raw = nemo_tn_fst(text, code);
    if (raw == nullptr)
        return std::nullopt;
    std::string result(raw);
    nemo_free_string(raw);
    return result;
}

// Ends the child with status 0 when the grammars loaded so far are exactly `expected`.
void exitWithLoaded(const std::vector<std::string> &expected) {
    const auto loaded = loaded_grammars();
    if (loaded == expected)
        std::exit(0);
    for (const auto &name : loaded)
        std::fprintf(stderr, "loaded %s\n", name.c_str());
    std::exit(1);
}

void germanThenEnglish() {
    tnFst("Guten Tag", "de");
    if (loaded_grammars() != std::vector<std::string>{"de_classify.fst", "de_verbalize.fst"})
        std::exit(2);
    tnFst("noch einmal", "de");
    if (loaded_grammars().size() != 2)
        std::exit(3);
    tnFst("hello", "en");
    exitWithLoaded(
        {"de_classify.fst", "de_verbalize.fst", "en_classify.fst", "en_verbalize.fst", "en_postprocess.fst"});
}

void hindiFromTwoThreadsAtOnce() {
    std::latch start(2);
    auto firstCall = [&] {
        start.arrive_and_wait();
        tnFst("namaste", "hi");
    };
    std::thread a(firstCall);
    std::thread b(firstCall);
    a.join();
    b.join();
    exitWithLoaded({"hi_classify.fst", "hi_verbalize.fst", "hi_postprocess.fst"});
}

TEST(GrammarLoadingDeathTest, FirstCallOfALanguageLoadsExactlyItsGrammarsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(germanThenEnglish(), ::testing::ExitedWithCode(0), "");
}

TEST(GrammarLoadingDeathTest, TwoThreadsStartingHindiAtOnceLoadItOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hindiFromTwoThreadsAtOnce(), ::testing::ExitedWithCode(0), "");
}

TEST(GrammarNormalisation, PassThroughInEveryLanguageFromEightThreads) {
    const char *codes[] = {"de", "en", "es", "fr", "hi", "ja", "zh"};
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"Hello ,  world!", "Hello , world!"},
        {"  日本語  テスト ", "日本語 テスト"},
        {"Ünïcödé\ttext\n", "Ünïcödé\ttext\n"},
        {"say \"quoted\" words", "say \"quoted\" words"},
        {"", ""},
    };
    std::vector<std::thread> threads;
    std::vector<std::string> failures[8];
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (const char *code : codes)
                    for (const auto &c : cases)
                        if (tnFst(c.text, code) != std::optional<std::string>(c.expected))
                            failures[t].push_back(std::string(code) + ": " + c.text);
        });
    for (auto &thread : threads)
        thread.join();
    for (const auto &list : failures)
        for (const auto &failure : list)
            ADD_FAILURE() << failure;
}

} // namespace
} // namespace lexaro::fst
