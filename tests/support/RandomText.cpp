#include "tests/support/RandomText.h"

namespace testsupport {

std::string randomText(std::mt19937 &rng, std::span<const char *const> parts, int pieces) {
    std::uniform_int_distribution<int> pick(0, static_cast<int>(parts.size()) - 1);
    std::string out;
    for (int k = 0; k < pieces; ++k)
        out += parts[static_cast<std::size_t>(pick(rng))];
    return out;
}

} // namespace testsupport
