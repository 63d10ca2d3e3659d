// Long documents through every normalising function: memory follows the longest piece the grammars
// read, running out of memory is an error the caller sees, and no step recurses once per word.
#include "lexaro/nemo.h"

#include "tests/support/FolderMutation.h"
#include "tests/support/KillRounds.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// English prose with numbers, money, dates and times, repeated to `bytes`.
std::string longEnglishDocument(std::size_t bytes) {
    static const char *const sentences[] = {
        "On 5 May 2021 the 3 boxes cost $12.50 each.",
        "The train leaves at 10:30 pm from platform 9.",
        "Call 555-123-4567 or write to help@example.com today.",
        "It weighs 2.5 kg and is 30 cm long.",
        "In the 1990s about 45% of the 1200 members voted.",
    };
    std::string text;
    for (std::size_t k = 0; text.size() < bytes; ++k)
        text.append(sentences[k % 5]).append(" ");
    return text;
}

// What a normalising call gave, as text a child can send back.
std::string outcomeOf(char *result) {
    if (result == nullptr)
        return "null";
    std::string described = "text of " + std::to_string(std::string(result).size()) + " bytes";
    nemo_free_string(result);
    return described;
}

bool sanitized() {
#if defined(HARKENER_SANITIZED_BUILD)
    return true;
#else
    return false;
#endif
}

// 400 KB read whole needed about 2 GB; read piece by piece it fits in a fraction of that.
TEST(LongText, GrammarMemoryFollowsThePieceNotTheDocument) {
    if (sanitized())
        GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
    if (test_support::rerunKillTestInFreshProcess())
        return;
    const std::string document = longEnglishDocument(400 * 1024);
    const auto outcome =
        test_support::runLimited([&] { return outcomeOf(nemo_tn_fst(document.c_str(), "en")); },
                                 std::size_t{512} << 20, std::chrono::seconds(300));
    ASSERT_EQ(outcome.kind, test_support::LimitedOutcome::Kind::result) << outcome.describe();
    EXPECT_NE(outcome.text, "null");
}

// With no room left to allocate, the grammar road answers NULL; it never ends the calling process.
TEST(LongText, RunningOutOfMemoryIsNullNotAnAbort) {
    if (sanitized())
        GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
    if (test_support::rerunKillTestInFreshProcess())
        return;
    // The grammars are loaded here first, so the child's limit meets the normalising work itself.
    const std::string warm = outcomeOf(nemo_tn_fst("It costs $5.", "en"));
    ASSERT_NE(warm, "null");
    const std::string sentence = longEnglishDocument(1800);
    const auto outcome = test_support::runLimited(
        [&] {
            // The room the heap already has is taken first, so the call meets the limit itself.
            static void *held[1 << 16];
            std::size_t count = 0;
            for (std::size_t block : {std::size_t{1} << 16, std::size_t{1} << 12, std::size_t{256}})
                while (count < std::size(held) && (held[count] = std::malloc(block)) != nullptr)
                    ++count;
            std::string reply = outcomeOf(nemo_tn_fst(sentence.c_str(), "en"));
            for (std::size_t k = 0; k < count; ++k)
                std::free(held[k]);
            return reply;
        },
        0, std::chrono::seconds(120));
    ASSERT_EQ(outcome.kind, test_support::LimitedOutcome::Kind::result) << outcome.describe();
    EXPECT_EQ(outcome.text, "null");
}

// A small stack is enough for a document of any length, in both directions and on both roads.
TEST(LongText, StackDepthDoesNotGrowWithTheText) {
    if (sanitized())
        GTEST_SKIP() << "the sanitizers reserve address space and widen every frame";
    if (test_support::rerunKillTestInFreshProcess())
        return;
    const std::string written = longEnglishDocument(64 * 1024);
    std::string spoken;
    while (spoken.size() < 64 * 1024)
        spoken += "on may fifth twenty twenty one i paid twelve dollars for three boxes and called five five "
                  "five one two three four ";
    const auto outcome = test_support::runLimited(
        [&] {
            rlimit stack{};
            ::getrlimit(RLIMIT_STACK, &stack);
            stack.rlim_cur = 512 * 1024;
            ::setrlimit(RLIMIT_STACK, &stack);
            std::string out;
            out += outcomeOf(nemo_normalize(spoken.c_str())) + "; ";
            out += outcomeOf(nemo_normalize_sentence(spoken.c_str())) + "; ";
            out += outcomeOf(nemo_tn_normalize(written.c_str())) + "; ";
            out += outcomeOf(nemo_tn_normalize_sentence(written.c_str())) + "; ";
            out += outcomeOf(nemo_tn_fst(written.c_str(), "en"));
            return out;
        },
        std::size_t{4} << 30, std::chrono::seconds(300));
    ASSERT_EQ(outcome.kind, test_support::LimitedOutcome::Kind::result) << outcome.describe();
    EXPECT_EQ(outcome.text.find("null"), std::string::npos) << outcome.text;
}

} // namespace
