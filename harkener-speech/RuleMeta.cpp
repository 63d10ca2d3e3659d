#include "harkener-speech/RuleMeta.h"

#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/CorrectionStore.h"

namespace harkener {

namespace RuleOrigin {
const std::set<std::string> &all() {
    static const std::set<std::string> origins{dettatura, import, mano};
    return origins;
}
} // namespace RuleOrigin

std::string RuleMeta::encode() const {
    // The disabled rules take the form of corrections.json, in their own order.
    nlohmann::json rules = nlohmann::json::parse(HarkenerCore::CorrectionStore::encode(disabled));
    nlohmann::json file = {{"origins", origins}, {"disabled", std::move(rules)}};
    return file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RuleMeta> RuleMeta::decode(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto origins = json.find("origins");
    const auto disabled = json.find("disabled");
    if (origins == json.end() || !origins->is_object() || disabled == json.end() || !disabled->is_array())
        return std::nullopt;
    RuleMeta meta;
    for (const auto &[id, origin] : origins->items()) {
        if (!origin.is_string())
            return std::nullopt;
        meta.origins[id] = origin.get<std::string>();
    }
    auto rules = HarkenerCore::CorrectionStore::decode(disabled->dump());
    if (!rules)
        return std::nullopt;
    meta.disabled = std::move(*rules);
    return meta;
}

bool RuleMeta::save(const std::optional<std::string> &path) const {
    if (!path)
        return false;
    return HarkenerCore::AtomicFile::write(*path, encode());
}

nlohmann::json ruleJson(const HarkenerCore::CorrectionRule &rule) {
    return {{"from", rule.wrong},
            {"to", rule.right},
            {"uses", rule.timesApplied},
            {"learned", rule.timesLearned},
            {"date", HarkenerCore::CorrectionStore::formatDate(rule.learnedAt)}};
}

} // namespace harkener
