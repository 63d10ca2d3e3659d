#pragma once
#include "HarkenerCore/CorrectionRule.h"
#include "HarkenerCore/WordRunIndex.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::text::UnicodeText {
class Regex;
}

namespace HarkenerCore {

namespace UnicodeText = ::platform::text::UnicodeText;

// The compiled whole-word patterns of rules that cannot be matched as plain literals, by `wrong`.
// Any thread may ask.
class CorrectionRegexCache {
public:
    std::shared_ptr<const UnicodeText::Regex> regexFor(const std::string &wrong);

private:
    std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const UnicodeText::Regex>> regexes_;
};

// The rules in apply order (longest `wrong` first) with everything apply needs worked out once
// per change of the rules.
class CorrectionRuleSet {
public:
    explicit CorrectionRuleSet(const std::vector<CorrectionRule> &rules);
    ~CorrectionRuleSet();
    CorrectionRuleSet(const CorrectionRuleSet &) = delete;
    CorrectionRuleSet &operator=(const CorrectionRuleSet &) = delete;

    bool empty() const { return rules_.empty(); }
    // Applies every rule in turn, each to the text the ones before it left; adds each rule's
    // number of replacements to tally under the rule's id.
    std::string apply(std::string_view text, CorrectionRegexCache &regexes,
                      std::map<std::string, int64_t> &tally) const;

private:
    struct Rule;
    std::vector<Rule> rules_;
    // The first words of the ASCII wrongs.
    WordRunIndex::Vocabulary vocabulary_;
};

} // namespace HarkenerCore
