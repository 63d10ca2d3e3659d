#include "tests/support/TruthSeeds.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testsupport::truth {

namespace {

std::uint32_t seedOf(const std::string &text, const std::string &whole) {
    std::size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (text.empty() || used != text.size() || text.find_first_not_of("0123456789") != std::string::npos ||
        value > UINT32_MAX)
        throw std::invalid_argument(std::string(seedVariable) + "='" + whole + "': '" + text +
                                    "' is not a seed (0 to 4294967295); write seeds and ranges as 7, 3,17 or "
                                    "100-140");
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::vector<std::uint32_t> parseSeeds(const std::string &text) {
    std::vector<std::uint32_t> seeds;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        if (item.empty())
            continue;
        const auto dash = item.find('-');
        if (dash == std::string::npos) {
            seeds.push_back(seedOf(item, text));
            continue;
        }
        const std::uint32_t from = seedOf(item.substr(0, dash), text);
        const std::uint32_t to = seedOf(item.substr(dash + 1), text);
        if (to < from)
            throw std::invalid_argument(std::string(seedVariable) + "='" + text + "': the range " + item +
                                        " runs backwards");
        for (std::uint64_t s = from; s <= to; ++s)
            seeds.push_back(static_cast<std::uint32_t>(s));
    }
    if (seeds.empty())
        throw std::invalid_argument(std::string(seedVariable) + "='" + text + "' names no seed");
    return seeds;
}

std::vector<std::uint32_t> seedsToRun(const std::vector<std::uint32_t> &fixed) {
    const char *value = std::getenv(seedVariable);
    if (!value || !*value)
        return fixed;
    return parseSeeds(value);
}

std::string replayLine(std::uint32_t seed, const std::string &binary, const std::string &testName,
                       const std::string &settings) {
    std::string line = std::string(seedVariable) + "=" + std::to_string(seed) + " ";
    if (!settings.empty())
        line += settings + " ";
    return line + "build/tests/" + binary + " --gtest_filter=" + testName;
}

} // namespace testsupport::truth
