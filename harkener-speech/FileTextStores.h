#pragma once
#include "harkener-speech/RuleMeta.h"
#include "harkener-speech/TextStores.h"

#include "HarkenerCore/CorrectionStore.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace HarkenerCore {
class TermDictionary;
}

namespace harkener {

// The process's text stores, read from the files the front end names: the built-in and user term
// dictionaries, the user casing rules, the correction store and its rule metadata.
//
// Locks: `lock_` guards the fields only and is never held across file work or a call into a
// component. `ruleLock_` serialises the rule operations, each with its metadata save, and the
// loading of the correction and metadata files. Each dictionary guards its own use.
class FileTextStores final : public TextStores {
public:
    using Clock = HarkenerCore::CorrectionStore::Clock;
    using Report = std::function<void(const std::string &)>;

    struct Options {
        // The spell check behind every known-word test.
        UserTerms::IsKnown systemKnows;
        // "Now" for the rules' dates, a term's "added" and the name of a file kept aside.
        Clock clock;
        // Where problems with the files are told (default: the service's log).
        Report report;
    };

    FileTextStores();
    explicit FileTextStores(Options options);

    void configure(const TextStorePaths &paths, bool reload) override;
    std::size_t termCount() override;
    std::size_t correctionCount() override;
    std::size_t userTermCount() override;
    std::optional<std::string> userTermsPath() override;
    FinalTextResult finalText(const std::string &text, const Finalize &options) override;

    nlohmann::json ruleList() override;
    bool addByHand(const std::string &wrong, const std::string &right) override;
    bool setEnabled(const std::string &key, bool on, std::function<void()> beforeSwap,
                    std::function<void()> afterSwap) override;
    std::vector<std::pair<std::string, std::string>>
    learn(const std::vector<std::pair<std::string, std::string>> &pairs, const std::string &origin) override;
    void enforceDisabled() override;
    void forget(const std::string &key) override;
    std::shared_ptr<HarkenerCore::CorrectionStore> corrections() override;

    bool addUserTerm(const std::string &term, const std::string &spoken, const std::string &area) override;
    void removeUserTerm(const std::string &term) override;
    std::shared_ptr<const BuiltinCatalog> catalog() override;
    std::vector<UserTerm> userTerms() override;
    void flush() override;

    // The components as they stand now.
    std::shared_ptr<HarkenerCore::TermDictionary> terms();
    std::shared_ptr<HarkenerCore::TermDictionary> userDictionary();
    std::shared_ptr<const UserCase> userCase();
    RuleMeta meta();

    // Rebuilds the user dictionary and casing rules when their inputs changed.
    void rebuildUserTerms();

    // "-" without a path or attributes, else "<modification time>:<size>".
    static std::string stamp(const std::optional<std::string> &path);

private:
    struct LoadedMeta {
        RuleMeta meta;
        bool writable = true;
    };
    LoadedMeta loadMeta(const std::optional<std::string> &path);
    // These run with ruleLock_ held.
    void enforceDisabledHeld();
    void saveMetaHeld();
    // Saves `next` as the metadata file before it replaces the one in memory; StoreWriteError when
    // it cannot (a file that is kept as it is, a failed write). Without a metadata file set the
    // metadata lives in memory only and nothing is written, unless `needsFile`: then it is refused.
    void saveMetaStrictHeld(const RuleMeta &next, bool needsFile = false);
    // Writes `previous` back after a later step failed; a failure is only reported.
    void restoreMetaHeld(const RuleMeta &previous);
    std::optional<bool> switchOnRefusal(const std::string &key);
    void switchOnHeld(const std::string &key);
    std::shared_ptr<HarkenerCore::CorrectionStore> openCorrections(const std::string &path);

    Options options_;

    std::mutex ruleLock_;
    std::mutex rebuildLock_;  // one user-term rebuild at a time, so an older one never lands last
    std::mutex userEditLock_; // one edit of user-terms.tsv at a time

    mutable std::mutex lock_;
    std::shared_ptr<HarkenerCore::TermDictionary> terms_;
    std::shared_ptr<HarkenerCore::CorrectionStore> corrections_;
    std::optional<std::string> termsKey_;
    std::optional<std::string> correctionsPath_;      // the file the correction store was read from
    std::optional<std::string> namedCorrectionsPath_; // the one the last configure named
    std::optional<std::string> termsDir_;
    std::optional<std::string> blocksPath_;
    std::shared_ptr<HarkenerCore::TermDictionary> userTerms_;
    std::shared_ptr<const UserCase> userCase_;
    std::optional<std::string> userTermsPath_;
    std::optional<std::string> userTermsKey_;
    std::optional<std::string> metaPath_;
    RuleMeta meta_;
    bool metaWritable_ = true; // false while an unreadable metadata file could not be moved aside
    std::shared_ptr<const BuiltinCatalog> catalog_;
};

} // namespace harkener
