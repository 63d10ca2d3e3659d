#pragma once
#include "HarkenerCore/CorrectionLearning.h"
#include "HarkenerCore/CorrectionRule.h"
#include "HarkenerCore/CorrectionRuleSet.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HarkenerCore {

class TermDictionary;

// The user's word corrections, kept in one JSON file, applied to every finished text and learned
// from the user's edits. Any thread may call any operation.
class CorrectionStore {
public:
    using Pair = CorrectionLearning::Pair; // (wrong, right)
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Report = std::function<void(const std::string &)>;

    using Token = CorrectionLearning::Token;
    using Op = CorrectionLearning::Op;

    // Loads the file. A file that exists but cannot be read or decoded is moved aside (see
    // unreadableName) and reported, so the next save never overwrites the user's rules.
    // The clock gives "now" for learnedAt; report receives diagnostics (default: the library logger, category
    // "CorrectionStore", as warnings).
    explicit CorrectionStore(std::filesystem::path url, Clock clock = {}, Report report = {});
    // Writes counters that apply has not saved yet (flush).
    ~CorrectionStore();
    CorrectionStore(const CorrectionStore &) = delete;
    CorrectionStore &operator=(const CorrectionStore &) = delete;

    // apply saves changed counters at most this often (by the store's clock); every other change
    // saves at once and takes the counters along.
    static constexpr std::chrono::seconds kCounterSaveInterval{5};

    static std::filesystem::path defaultURL();

    std::vector<CorrectionRule> all() const;
    // Writes counters that apply has held back, unless another writer has replaced the file since
    // this store last read or wrote it. A process that ends without destructors calls it first.
    void flush();
    // add and remove save the file; when it cannot be written they leave the store as it was and
    // throw StoreWriteError naming the file and the reason (remove of an id the store does not
    // hold only reports it).
    void add(std::string_view wrong, std::string_view right);
    void remove(const std::string &id);
    // Saves counters at most every kCounterSaveInterval, as flush does (not over a file another
    // writer replaced); a failed save is reported and tried again with the next one.
    std::string apply(std::string_view text);
    // Records each rule the texts teach, saving after each; a rule the file cannot take is not
    // recorded and StoreWriteError is thrown (rules recorded before it stay).
    std::vector<Pair> learn(std::string_view original, std::string_view edited);
    static std::vector<Pair> swaps(std::string_view original, std::string_view edited);

    std::shared_ptr<TermDictionary> termDictionary() const;
    void setTermDictionary(std::shared_ptr<TermDictionary> dictionary);

    static std::vector<Token> tokens(std::string_view text);
    static std::vector<Op> align(const std::vector<std::string> &a, const std::vector<std::string> &b);

    // Encoding shared with every writer of the file: newest first, sorted keys, pretty-printed.
    static std::string encode(const std::vector<CorrectionRule> &rules);
    // Nothing when the text is not an array of complete rules.
    static std::optional<std::vector<CorrectionRule>> decode(std::string_view json);
    // "2026-01-02T03:04:05Z"; reading also takes fractional seconds and numeric offsets.
    static std::string formatDate(std::chrono::system_clock::time_point date);
    static std::optional<std::chrono::system_clock::time_point> parseDate(std::string_view text);

    // Where an unreadable file is moved: next to it, "corrections.json.unreadable-<UTC time>".
    static std::filesystem::path unreadableName(const std::filesystem::path &url,
                                                std::chrono::system_clock::time_point now);

private:
    std::shared_ptr<const CorrectionRuleSet> compiled();
    // Throws StoreWriteError when the file cannot be written.
    void save();
    // Writes every rule and counter (saveLock_ held); on failure returns the reason, and the
    // counters stay dirty.
    std::optional<std::string> writeSnapshot();
    struct FileIdentity {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0; // nanoseconds
        bool operator==(const FileIdentity &) const = default;
    };
    static std::optional<FileIdentity> identity(const std::filesystem::path &path);
    // A regular file other than the one this store last read or wrote (saveLock_ held).
    bool replacedByAnotherWriter() const;
    void keepUnreadableFile(const std::string &why);

    std::filesystem::path url_;
    Clock clock_;
    Report report_;
    mutable std::mutex lock_;
    std::mutex saveLock_; // serialises file writes; never held together with lock_ while writing
    std::optional<FileIdentity> lastWritten_; // the file as this store last read or wrote it (saveLock_)
    std::optional<std::chrono::system_clock::time_point> lastCounterSave_; // guarded by lock_
    bool countersDirty_ = false; // counters changed since the last save (lock_)
    std::map<std::string, CorrectionRule> rules_;
    std::shared_ptr<TermDictionary> termDictionary_;
    // Why the file is never written: a folder or device in its place, or an unreadable file that
    // could not be moved aside.
    std::optional<std::string> unwritable_;
    uint64_t generation_ = 0;                           // raised whenever a rule's wrong or right may change
    std::shared_ptr<const CorrectionRuleSet> compiled_; // the rules of generation compiledFor_
    uint64_t compiledFor_ = UINT64_MAX;
    CorrectionRegexCache regexes_;
};

} // namespace HarkenerCore
