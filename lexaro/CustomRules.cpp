#include "lexaro/CustomRules.h"

#include "lexaro/Text.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace lexaro::custom_rules {

namespace {

struct CustomRule {
    std::string spokenKey; // full Unicode lower case, trimmed as the parser trims a span
    std::string written;
};

struct CustomRuleStore {
    std::shared_mutex lock;
    std::vector<CustomRule> rules;
    // Mirrors rules.size() so the parser skips lower-casing while there are no rules.
    std::atomic<std::size_t> count{0};
};

// The parser compares a span lowered and trimmed, so a key kept with blanks at its ends could never match.
std::string spokenKeyOf(std::string_view spoken) {
    return std::string(text::trim(text::toLower(spoken)));
}

CustomRuleStore &CUSTOM_RULES() {
    // Never destroyed: calls on other threads may still use it while the process exits.
    static CustomRuleStore &store = *new CustomRuleStore;
    return store;
}

} // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    std::string key = spokenKeyOf(spoken);
    auto &store = CUSTOM_RULES();
    std::unique_lock guard(store.lock);
    auto found = std::find_if(store.rules.begin(), store.rules.end(),
                              [&](const CustomRule &rule) { return rule.spokenKey == key; });
    if (found != store.rules.end()) {
        found->written.assign(written);
        return;
    }
    store.rules.push_back(CustomRule{std::move(key), std::string(written)});
    store.count.store(store.rules.size(), std::memory_order_relaxed);
}

bool remove_rule(std::string_view spoken) {
    const std::string key = spokenKeyOf(spoken);
    auto &store = CUSTOM_RULES();
    std::unique_lock guard(store.lock);
    const std::size_t before = store.rules.size();
    std::erase_if(store.rules, [&](const CustomRule &rule) { return rule.spokenKey == key; });
    store.count.store(store.rules.size(), std::memory_order_relaxed);
    return store.rules.size() < before;
}

void clear_rules() {
    auto &store = CUSTOM_RULES();
    std::unique_lock guard(store.lock);
    store.rules.clear();
    store.count.store(0, std::memory_order_relaxed);
}

std::size_t rule_count() {
    auto &store = CUSTOM_RULES();
    std::shared_lock guard(store.lock);
    return store.rules.size();
}

std::optional<std::string> parse(std::string_view span) {
    auto &store = CUSTOM_RULES();
    if (store.count.load(std::memory_order_relaxed) == 0)
        return std::nullopt;
    const std::string lowered = text::toLower(span);
    const std::string_view key = text::trim(lowered);
    std::shared_lock guard(store.lock);
    for (const CustomRule &rule : store.rules)
        if (rule.spokenKey == key)
            return rule.written;
    return std::nullopt;
}

} // namespace lexaro::custom_rules
