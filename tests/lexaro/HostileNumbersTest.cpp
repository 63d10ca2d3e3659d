#include "lexaro/CustomRules.h"
#include "lexaro/Drivers.h"
#include "lexaro/Text.h"
#include "lexaro/nemo.h"
#include "tests/support/HostileNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Every numeric input of lexaro's C++ and C interfaces, tried with hostile values: a span limit means
// "up to that many tokens", so any limit at least as long as the sentence reads it whole, and a flag is
// on for any nonzero value.
namespace lexaro_hostile_numbers {

using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

const std::string spoken = "25 apples and thirty six pears";
const std::string written = "five kilometers and 6 kg";

Outcome sameAs(const std::string &got, const std::string &expected) {
    return got == expected ? sound() : unsound("'" + got + "', not '" + expected + "'");
}

std::string takeString(char *s) {
    const std::unique_ptr<char, decltype(&nemo_free_string)> owned(s, &nemo_free_string);
    return s ? std::string(s) : std::string("<null>");
}

// The answer with the default span of 16 for limits of 16 and more; any answer for shorter ones.
Outcome spanAnswer(std::uint64_t span, const std::string &got, const std::string &whole) {
    if (got.empty())
        return unsound("empty");
    return span >= 16 ? sameAs(got, whole) : sound();
}

std::vector<NumberInput> driverInputs() {
    const std::string header = "lexaro/Drivers.h";
    return {
        {header, "normalize_sentence_inner(max_span)", "max_span", "searchSentenceSpans (saturating end)",
         NumberKind::size, {},
         [](const HostileValue &v) {
             return spanAnswer(v.unsignedWhole,
                               lexaro::normalize_sentence_inner(spoken, v.as<std::size_t>(), false, false),
                               lexaro::normalize_sentence_inner(spoken, 16, false, false));
         }},
        {header, "tn_normalize_sentence_with_max_span(max_span)", "max_span", "searchSentenceSpans (saturating end)",
         NumberKind::size, {},
         [](const HostileValue &v) {
             return spanAnswer(v.unsignedWhole, lexaro::tn_normalize_sentence_with_max_span(written, v.as<std::size_t>()),
                               lexaro::tn_normalize_sentence_with_max_span(written, 16));
         }},
    };
}

std::vector<NumberInput> cInterfaceInputs() {
    const std::string header = "lexaro/nemo.h";
    const auto withOptions = [](std::int32_t aviation, std::uint32_t span, std::int32_t keepSecond) {
        return takeString(nemo_normalize_sentence_with_options(spoken.c_str(), aviation, span, keepSecond));
    };
    return {
        {header, "nemo_normalize_sentence_with_options(aviation)", "aviation", "nonzero is on",
         NumberKind::int32, {},
         [=](const HostileValue &v) {
             return sameAs(withOptions(v.as<std::int32_t>(), 16, 0), withOptions(v.whole != 0 ? 1 : 0, 16, 0));
         }},
        {header, "nemo_normalize_sentence_with_options(max_span)", "max_span", "0 means 16; then as max_span above",
         NumberKind::uint32, {},
         [=](const HostileValue &v) {
             const std::uint32_t span = v.as<std::uint32_t>();
             return spanAnswer(span == 0 ? 16 : span, withOptions(0, span, 0), withOptions(0, 16, 0));
         }},
        {header, "nemo_normalize_sentence_with_options(keep_second)", "keep_second", "nonzero is on",
         NumberKind::int32, {},
         [=](const HostileValue &v) {
             return sameAs(withOptions(0, 16, v.as<std::int32_t>()), withOptions(0, 16, v.whole != 0 ? 1 : 0));
         }},
    };
}

// Positions in a text: inside it they read the code point there, outside they are refused by name.
std::vector<NumberInput> textInputs() {
    const std::string header = "lexaro/Text.h";
    const std::string text = "a\xc3\xb1" "b"; // a, n with tilde (2 bytes), b
    return {
        {header, "nextCodePoint(pos)", "pos", "nextCodePoint (inside the text)", NumberKind::size, {3, 4},
         [=](const HostileValue &v) {
             std::size_t pos = v.as<std::size_t>();
             const std::size_t before = pos;
             const char32_t c = lexaro::text::nextCodePoint(text, pos);
             const bool right = (before == 0 && c == U'a' && pos == 1) || (before == 1 && c == 0xF1 && pos == 3) ||
                                (before == 3 && c == U'b' && pos == 4);
             return right ? sound() : unsound("read " + std::to_string(static_cast<uint32_t>(c)));
         }},
        {header, "previousCodePointStart(end)", "end", "previousCodePointStart (inside the text)", NumberKind::size,
         {3, 4},
         [=](const HostileValue &v) {
             const std::size_t end = v.as<std::size_t>();
             const std::size_t start = lexaro::text::previousCodePointStart(text, end);
             const bool right = (end == 1 && start == 0) || (end == 3 && start == 1) || (end == 4 && start == 3);
             return right ? sound() : unsound("start " + std::to_string(start));
         }},
        // Values past U+10FFFF and surrogates are no scalar: no property holds for them.
        {header, "isWhiteSpace(c)", "c", "ICU's property (none for a value that is no scalar)", NumberKind::codePoint,
         {0x20, 0x3000},
         [](const HostileValue &v) {
             const char32_t c = v.as<char32_t>();
             const bool space = lexaro::text::isWhiteSpace(c);
             const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
             return space && !scalar ? unsound("white space for a value that is no scalar") : sound();
         }},
    };
}

std::vector<NumberInput> everyInput() {
    auto all = driverInputs();
    for (auto list : {cInterfaceInputs(), textInputs()})
        for (auto &input : list)
            all.push_back(std::move(input));
    return all;
}

TEST(LexaroHostileNumbersTest, EveryInputRefusesByNameOrGivesASoundResult) {
    lexaro::custom_rules::clear_rules();
    for (const auto &failure : test_support::hostile::failedRows(everyInput()))
        ADD_FAILURE() << failure;
}

// The interface headers: the C interface and every lexaro header its implementation includes (the C++
// drivers, rules and text helpers it wraps), found by reading its includes; parameters by value and by
// reference.
TEST(LexaroHostileNumbersTest, EveryNumericParameterOfTheInterfacesHasRows) {
    const auto root = test_support::hostile::sourceRoot();
    const auto headers = test_support::hostile::includedHeaders(root, "lexaro/nemo.cpp", "lexaro");
    for (const char *expected : {"lexaro/nemo.h", "lexaro/Drivers.h", "lexaro/CustomRules.h"})
        EXPECT_NE(std::find(headers.begin(), headers.end(), expected), headers.end()) << expected;
    auto found = test_support::hostile::functionParameters(root, headers);
    for (auto &byReference : test_support::hostile::referenceParameters(root, headers))
        found.push_back(std::move(byReference));
    ASSERT_FALSE(found.empty());
    // Every input with rows is one the headers show: the enumeration misses none the table knows of.
    for (const auto &input : everyInput())
        EXPECT_NE(std::find(found.begin(), found.end(), input.header + ": " + input.input), found.end())
            << input.header << ": " << input.input << " is not found in its header";
    for (const auto &failure : test_support::hostile::coverageFailures(found, everyInput(), {}))
        ADD_FAILURE() << failure;
}

} // namespace lexaro_hostile_numbers
