#pragma once
#include "harkener-speech/BuiltinCatalog.h"
#include "harkener-speech/Finalize.h"
#include "harkener-speech/UserTerms.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace HarkenerCore {
class CorrectionStore;
}

namespace harkener {

// Files the text stores read; a path not given keeps the one recorded before.
struct TextStorePaths {
    std::optional<std::string> termsDir;
    std::optional<std::string> blocksPath;
    std::optional<std::string> correctionsPath;
    std::optional<std::string> userTermsPath;
    std::optional<std::string> metaPath;
};

// The final text of a raw transcript and the changes that produced it ({"from", "to"}).
struct FinalTextResult {
    std::string text;
    std::vector<std::map<std::string, std::string>> changes;
};

// What the service needs of the text stores (term dictionaries, corrections, user terms).
// Every operation guards its own state. A change the user asks for (a rule added, switched,
// removed or learned from pairs, a user term added or removed) that cannot be saved throws
// StoreWriteError and changes nothing; no other operation throws to the caller.
class TextStores {
public:
    virtual ~TextStores() = default;
    virtual void configure(const TextStorePaths &paths, bool reload) = 0;
    // 0 when the store is not set up: built-in terms, correction rules, terms of the user dictionary.
    virtual std::size_t termCount() = 0;
    virtual std::size_t correctionCount() = 0;
    virtual std::size_t userTermCount() = 0;
    virtual std::optional<std::string> userTermsPath() = 0;
    virtual FinalTextResult finalText(const std::string &text, const Finalize &options) = 0;

    // Active and disabled rules, newest first, each {"from", "to", "uses", "learned", "date", "on",
    // "origin"}.
    virtual nlohmann::json ruleList() = 0;
    virtual bool addByHand(const std::string &wrong, const std::string &right) = 0;
    // Moves the rule with the lower-case key between the active and the disabled rules;
    // `beforeSwap` / `afterSwap` bracket any replacement of the correction store.
    virtual bool setEnabled(const std::string &key, bool on, std::function<void()> beforeSwap,
                            std::function<void()> afterSwap) = 0;
    // Learns from (before, after) pairs; returns the learned (wrong, right) rules.
    virtual std::vector<std::pair<std::string, std::string>>
    learn(const std::vector<std::pair<std::string, std::string>> &pairs, const std::string &origin) = 0;
    // Takes rules the user switched off, and that were learned again since, back out of the store.
    virtual void enforceDisabled() = 0;
    // Removes the rule with the lower-case key from the store and from the metadata.
    virtual void forget(const std::string &key) = 0;
    // The correction store (none before one is configured); the dictation learns into it.
    virtual std::shared_ptr<HarkenerCore::CorrectionStore> corrections() = 0;

    virtual bool addUserTerm(const std::string &term, const std::string &spoken, const std::string &area) = 0;
    virtual void removeUserTerm(const std::string &term) = 0;
    // What the term list shows: the built-in catalogue (none without a built-in dictionary) and
    // the user's terms as the file holds them now.
    virtual std::shared_ptr<const BuiltinCatalog> catalog() = 0;
    virtual std::vector<UserTerm> userTerms() = 0;

    // Writes what is held back in memory (the rules' use counters); called before the process ends.
    virtual void flush() = 0;
};

} // namespace harkener
