#pragma once
#include "HarkenerCore/UnicodeText.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harkener {

// Puts back the user's own capitals of the terms the recogniser writes in lower case, where the
// matched words are not all ordinary words. Immutable once built; any thread may apply it.
class UserCase {
public:
    using IsKnown = std::function<bool(const std::string &)>; // lower-case word in
    using Entry = std::map<std::string, std::string>;         // {"from", "to"}

    struct Rule {
        HarkenerCore::UnicodeText::Regex re;
        std::string term;
    };

    // Terms that cannot become a rule (no word, more than five words, no pattern) are dropped.
    UserCase(const std::vector<std::string> &terms, IsKnown isKnown);

    // The new text and the fixes made, the last one made first.
    std::pair<std::string, std::vector<Entry>> apply(std::string_view text) const;

    const std::vector<Rule> &rules() const { return rules_; }

    static constexpr std::size_t maxWords = 5;

private:
    std::vector<Rule> rules_; // longest term first
    IsKnown isKnown_;
};

} // namespace harkener
