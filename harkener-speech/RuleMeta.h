#pragma once
#include "HarkenerCore/CorrectionRule.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace harkener {

// Where a correction rule came from.
namespace RuleOrigin {
inline constexpr const char *dettatura = "dettatura"; // learned from edits of dictated text (the default)
inline constexpr const char *import = "import";       // learned from pairs the front end sent
inline constexpr const char *mano = "mano";           // added by hand
const std::set<std::string> &all();
} // namespace RuleOrigin

// What the correction store does not keep: each rule's origin and the rules the user switched off,
// kept whole so that switching one on restores it (corrections-meta.json).
struct RuleMeta {
    std::map<std::string, std::string> origins; // rule id -> origin
    std::vector<HarkenerCore::CorrectionRule> disabled;

    bool operator==(const RuleMeta &) const = default;

    // Pretty-printed, keys sorted, dates in UTC without fractions.
    std::string encode() const;
    // Nothing unless both members are there with the right types.
    static std::optional<RuleMeta> decode(std::string_view json);
    // Writes the file atomically; false when it could not be written (the old file stays).
    bool save(const std::optional<std::string> &path) const;
};

// A rule as the corrections commands report it: {"from", "to", "uses", "learned", "date"}.
nlohmann::json ruleJson(const HarkenerCore::CorrectionRule &rule);

} // namespace harkener
