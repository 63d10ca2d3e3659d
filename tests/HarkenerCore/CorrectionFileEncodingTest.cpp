// The corrections file is written by hand for speed; it must stay byte for byte what the JSON
// library writes (other writers of the file use the same settings).
#include "HarkenerCore/CorrectionStore.h"

#include "tests/support/RandomText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace {

using HarkenerCore::CorrectionRule;
using HarkenerCore::CorrectionStore;

std::string libraryEncoding(const std::vector<CorrectionRule> &rules) {
    nlohmann::json array = nlohmann::json::array();
    for (const CorrectionRule &r : rules)
        array.push_back({{"wrong", r.wrong},
                         {"right", r.right},
                         {"learnedAt", CorrectionStore::formatDate(r.learnedAt)},
                         {"timesLearned", r.timesLearned},
                         {"timesApplied", r.timesApplied}});
    return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// clang-format off
const char *const kEncodingTextParts[] = {
    "a", "Roma", "è", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", "\x01", "\x1f", "\x7f", " ",
    "\xF0\x9F\x98\x80",                      // an emoji
    "\xE2\x82\xAC",                          // the euro sign
    "\xff", "\xC3", "\xC0\x80",              // invalid: stray bytes, an overlong form
    "\xED\xA0\x80",                          // a surrogate
    "\xF4\x90\x80\x80",                      // above U+10FFFF
    "\xE2\x82", "\xF0\x9F\x98",              // cut sequences
    "$1", "\xEF\xBB\xBF",
};
// clang-format on

TEST(CorrectionFileEncoding, SameTextAsTheJsonLibrary) {
    EXPECT_EQ(CorrectionStore::encode({}), libraryEncoding({}));
    std::mt19937 rng(61);
    for (int round = 0; round < 2000; ++round) {
        std::vector<CorrectionRule> rules;
        for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
            CorrectionRule r;
            r.wrong = testsupport::randomText(rng, kEncodingTextParts, static_cast<int>(rng() % 6));
            r.right = testsupport::randomText(rng, kEncodingTextParts, static_cast<int>(rng() % 6));
            // Dates from 1716 to 2255 (what the clock can hold), negative and huge counters.
            r.learnedAt = std::chrono::system_clock::time_point(std::chrono::seconds(
                static_cast<int64_t>(std::uniform_int_distribution<int64_t>(0, 17'000'000'000)(rng)) -
                8'000'000'000));
            r.timesLearned = static_cast<int64_t>(rng() % 1000) - 10;
            r.timesApplied = round % 7 == 0 ? INT64_MIN + round : static_cast<int64_t>(rng());
            rules.push_back(r);
        }
        ASSERT_EQ(CorrectionStore::encode(rules), libraryEncoding(rules)) << round;
    }
}

} // namespace
