#include "harkener-speech/FileTextStores.h"

#include "harkener-speech/FinalText.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/StoreWriteError.h"

#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/KeptAside.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/UnicodeText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unordered_set>

namespace harkener {

namespace UT = HarkenerCore::UnicodeText;
using HarkenerCore::CorrectionRule;
using HarkenerCore::CorrectionStore;
using HarkenerCore::TermDictionary;

namespace {

void storeRulesNewestFirst(std::vector<CorrectionRule> &rules) {
    std::stable_sort(rules.begin(), rules.end(), [](const CorrectionRule &a, const CorrectionRule &b) {
        return a.learnedAt > b.learnedAt;
    });
}

bool storeHasRule(const CorrectionStore &store, const std::string &key) {
    const auto rules = store.all();
    return std::any_of(rules.begin(), rules.end(), [&](const CorrectionRule &r) { return r.id() == key; });
}

void eraseDisabledRule(RuleMeta &meta, const std::string &key) {
    std::erase_if(meta.disabled, [&](const CorrectionRule &r) { return r.id() == key; });
}

// Tabs and line breaks become spaces; blanks at both ends go.
std::string cleanUserTermField(std::string text) {
    for (char &c : text)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return UT::trimmedBlanks(text);
}

bool userTermHoldsLetter(const std::string &text) {
    const icu::UnicodeString u = UT::fromUtf8(text);
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        if (UT::isLetter(c))
            return true;
        i += U16_LENGTH(c);
    }
    return false;
}

} // namespace

FileTextStores::FileTextStores() : FileTextStores(Options{}) {}

FileTextStores::FileTextStores(Options options) : options_(std::move(options)) {
    if (!options_.systemKnows)
        options_.systemKnows = &TermDictionary::systemKnows;
    if (!options_.clock)
        options_.clock = &std::chrono::system_clock::now;
    if (!options_.report)
        options_.report = [](const std::string &line) { log(line); };
}

std::string FileTextStores::stamp(const std::optional<std::string> &path) {
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0)
        return "-";
    char text[96];
    std::snprintf(text, sizeof text, "%lld.%09ld:%lld", static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_size));
    return text;
}

// ---- configure

void FileTextStores::configure(const TextStorePaths &paths, bool reload) {
    std::optional<std::string> dir, blocks;
    {
        // Every path is recorded on entry: of two calls that overlap, the files named by the later one
        // stay, whichever of them finishes last.
        std::lock_guard lock(lock_);
        if (paths.termsDir)
            termsDir_ = paths.termsDir;
        if (paths.blocksPath)
            blocksPath_ = paths.blocksPath;
        if (paths.correctionsPath)
            namedCorrectionsPath_ = paths.correctionsPath;
        if (paths.metaPath)
            metaPath_ = paths.metaPath;
        if (paths.userTermsPath)
            userTermsPath_ = paths.userTermsPath;
        dir = termsDir_;
        blocks = blocksPath_;
    }
    if (dir) {
        const std::string key = *dir + '\0' + blocks.value_or("") + '\0' + stamp(blocks);
        bool same;
        {
            std::lock_guard lock(lock_);
            same = termsKey_ == key;
        }
        if (!same) {
            auto made = std::make_shared<TermDictionary>(
                blocks ? std::optional<std::filesystem::path>(*blocks) : std::nullopt);
            made->isKnownWord = options_.systemKnows;
            std::vector<std::filesystem::path> files;
            for (const char *name : {BuiltinCatalog::legalFile, BuiltinCatalog::professionsFile}) {
                std::error_code ec;
                std::filesystem::path file = std::filesystem::path(*dir) / name;
                if (std::filesystem::exists(file, ec))
                    files.push_back(std::move(file));
            }
            made->load(files);
            std::lock_guard lock(lock_);
            // A later call that named other files has built (or kept) the dictionary they give.
            if (termsDir_ == dir && blocksPath_ == blocks) {
                terms_ = std::move(made);
                termsKey_ = key;
                catalog_.reset();
                userTermsKey_.reset(); // the user dictionary's known words come from the built-in terms
            }
        }
    }
    {
        std::lock_guard rules(ruleLock_);
        std::shared_ptr<CorrectionStore> old;
        bool open = false;
        {
            std::lock_guard lock(lock_);
            open = paths.correctionsPath && namedCorrectionsPath_ == paths.correctionsPath &&
                   (!correctionsPath_ || *correctionsPath_ != *paths.correctionsPath || reload);
            old = corrections_;
        }
        if (open) {
            // Counters held back by the old store go to its file before the file is read again.
            if (old)
                old->flush();
            auto made = openCorrections(*paths.correctionsPath);
            std::lock_guard lock(lock_);
            corrections_ = std::move(made);
            correctionsPath_ = paths.correctionsPath;
        }
        std::shared_ptr<CorrectionStore> store;
        std::shared_ptr<TermDictionary> dictionary;
        std::optional<std::string> metaPath;
        {
            std::lock_guard lock(lock_);
            store = corrections_;
            dictionary = terms_;
            metaPath = metaPath_;
        }
        if (store)
            store->setTermDictionary(dictionary);
        if (paths.metaPath || reload) {
            LoadedMeta loaded = loadMeta(metaPath);
            std::lock_guard lock(lock_);
            meta_ = std::move(loaded.meta);
            metaWritable_ = loaded.writable;
        }
    }
    enforceDisabled();
    rebuildUserTerms();
}

std::shared_ptr<CorrectionStore> FileTextStores::openCorrections(const std::string &path) {
    return std::make_shared<CorrectionStore>(path, options_.clock, options_.report);
}

FileTextStores::LoadedMeta FileTextStores::loadMeta(const std::optional<std::string> &path) {
    if (!path)
        return {};
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(*path, ec);
    if (ec || !std::filesystem::exists(status))
        return {};
    // A folder, a pipe or a device is neither read nor moved aside nor written over.
    if (!std::filesystem::is_regular_file(*path, ec)) {
        options_.report(
            "the rule metadata file " + *path +
            (std::filesystem::is_directory(*path, ec) ? " is a folder" : " is not a regular file") +
            "; switched-off rules will not be saved");
        return {RuleMeta{}, false};
    }
    const auto data = HarkenerCore::AtomicFile::read(*path);
    if (data)
        if (auto meta = RuleMeta::decode(*data))
            return {std::move(*meta), true};
    // The switched-off rules live only in this file: keep it whole next to itself rather than let
    // the next save replace it.
    const std::string why = data ? "it is not rule metadata" : "it cannot be read";
    std::filesystem::path aside;
    try {
        aside = HarkenerCore::keepFileAside(*path, CorrectionStore::unreadableName(*path, options_.clock()));
    } catch (const std::filesystem::filesystem_error &e) {
        options_.report("the rule metadata file " + *path + " is unreadable (" + why +
                        ") and could not be moved aside (" + e.code().message() +
                        "); switched-off rules will not be saved");
        return {RuleMeta{}, false};
    }
    options_.report("the rule metadata file " + *path + " is unreadable (" + why + "); kept as " +
                    aside.string() + "; starting with no rule metadata");
    return {};
}

// ---- accessors

std::shared_ptr<TermDictionary> FileTextStores::terms() {
    std::lock_guard lock(lock_);
    return terms_;
}

std::shared_ptr<CorrectionStore> FileTextStores::corrections() {
    std::lock_guard lock(lock_);
    return corrections_;
}

std::shared_ptr<TermDictionary> FileTextStores::userDictionary() {
    std::lock_guard lock(lock_);
    return userTerms_;
}

std::shared_ptr<const UserCase> FileTextStores::userCase() {
    std::lock_guard lock(lock_);
    return userCase_;
}

RuleMeta FileTextStores::meta() {
    std::lock_guard lock(lock_);
    return meta_;
}

std::optional<std::string> FileTextStores::userTermsPath() {
    std::lock_guard lock(lock_);
    return userTermsPath_;
}

std::size_t FileTextStores::termCount() {
    const auto dictionary = terms();
    return dictionary ? dictionary->terms().size() : 0;
}

std::size_t FileTextStores::correctionCount() {
    const auto store = corrections();
    return store ? store->all().size() : 0;
}

std::size_t FileTextStores::userTermCount() {
    const auto dictionary = userDictionary();
    return dictionary ? dictionary->terms().size() : 0;
}

std::shared_ptr<const BuiltinCatalog> FileTextStores::catalog() {
    std::shared_ptr<TermDictionary> dictionary;
    std::optional<std::string> dir;
    {
        std::lock_guard lock(lock_);
        if (catalog_ || !terms_)
            return catalog_;
        dictionary = terms_;
        dir = termsDir_;
    }
    // Built without the lock (it reads the lists again); kept only if the dictionary is still current.
    auto made = std::make_shared<const BuiltinCatalog>(*dictionary, dir);
    std::lock_guard lock(lock_);
    if (terms_ != dictionary)
        return made;
    if (!catalog_)
        catalog_ = std::move(made);
    return catalog_;
}

std::vector<UserTerm> FileTextStores::userTerms() {
    return UserTerms::read(userTermsPath());
}

FinalTextResult FileTextStores::finalText(const std::string &text, const Finalize &options) {
    return harkener::finalText(*this, text, options);
}

void FileTextStores::flush() {
    if (const auto store = corrections())
        store->flush();
}

// ---- user terms

void FileTextStores::rebuildUserTerms() {
    std::lock_guard rebuilding(rebuildLock_);
    std::optional<std::string> path;
    std::shared_ptr<TermDictionary> builtin;
    {
        std::lock_guard lock(lock_);
        path = userTermsPath_;
        builtin = terms_;
    }
    const std::string key = path.value_or("") + '\0' + stamp(path) + '\0' +
                            (builtin ? std::to_string(builtin->terms().size()) : std::string("-1"));
    {
        std::lock_guard lock(lock_);
        if (userTermsKey_ == key)
            return;
    }
    auto dictionary = UserTerms::dictionary(path, builtin.get(), options_.systemKnows);
    auto casing = UserTerms::caseFixer(path, builtin.get(), options_.systemKnows);
    std::lock_guard lock(lock_);
    userTerms_ = std::move(dictionary);
    userCase_ = std::move(casing);
    userTermsKey_ = key;
}

bool FileTextStores::addUserTerm(const std::string &termText, const std::string &spokenText,
                                 const std::string &areaText) {
    std::lock_guard editing(userEditLock_);
    const auto path = userTermsPath();
    if (!path)
        return false;
    const std::string term = cleanUserTermField(termText);
    const std::string spoken = cleanUserTermField(spokenText);
    std::string area = cleanUserTermField(areaText);
    if (!userTermHoldsLetter(term))
        return false;
    const std::string lower = UT::lowercased(term);
    std::vector<UserTerm> list = UserTerms::readForChange(*path, options_.clock, options_.report);
    std::erase_if(list, [&](const UserTerm &t) { return UT::lowercased(t.term) == lower; });
    if (area.empty())
        area = BuiltinCatalog::defaultGroup;
    list.insert(list.begin(), UserTerm{term, spoken, area, CorrectionStore::formatDate(options_.clock())});
    try {
        UserTerms::write(list, *path);
    } catch (const StoreWriteError &e) {
        // Answering "added" for a term that is not in the file would lose it silently.
        options_.report(std::string("the user term is not added: ") + e.what());
        throw;
    }
    rebuildUserTerms();
    return true;
}

void FileTextStores::removeUserTerm(const std::string &term) {
    std::lock_guard editing(userEditLock_);
    const auto path = userTermsPath();
    if (!path)
        return;
    const std::vector<UserTerm> list = UserTerms::read(path);
    std::vector<UserTerm> kept;
    for (const UserTerm &t : list)
        if (t.term != term)
            kept.push_back(t);
    if (kept.size() == list.size())
        return;
    try {
        UserTerms::write(kept, *path);
    } catch (const StoreWriteError &e) {
        options_.report(std::string("the user term is not removed: ") + e.what());
        throw;
    }
    rebuildUserTerms();
}

// ---- rule administration

void FileTextStores::saveMetaHeld() {
    std::optional<std::string> path;
    RuleMeta copy;
    {
        std::lock_guard lock(lock_);
        if (!metaWritable_)
            return;
        path = metaPath_;
        copy = meta_;
    }
    if (path && !copy.save(path))
        options_.report("could not write the rule metadata file " + *path);
}

void FileTextStores::saveMetaStrictHeld(const RuleMeta &next, bool needsFile) {
    std::optional<std::string> path;
    bool writable;
    {
        std::lock_guard lock(lock_);
        path = metaPath_;
        writable = metaWritable_;
    }
    if (!path && !needsFile)
        return;
    if (!path)
        throw StoreWriteError("corrections-meta.json", "no file is set for the rule metadata");
    if (!writable) {
        std::error_code ec;
        throw StoreWriteError(*path, std::filesystem::is_directory(*path, ec)
                                         ? std::make_error_code(std::errc::is_a_directory).message()
                                         : "the file there cannot be read and is kept as it is");
    }
    saveStoreFile(*path, next.encode());
}

void FileTextStores::restoreMetaHeld(const RuleMeta &previous) {
    try {
        saveMetaStrictHeld(previous);
    } catch (const StoreWriteError &e) {
        options_.report(std::string("the rule metadata could not be put back: ") + e.what());
    }
}

nlohmann::json FileTextStores::ruleList() {
    std::lock_guard rules(ruleLock_);
    std::shared_ptr<CorrectionStore> store;
    RuleMeta copy;
    {
        std::lock_guard lock(lock_);
        store = corrections_;
        copy = meta_;
    }
    std::vector<std::pair<CorrectionRule, bool>> joined;
    if (store)
        for (auto &rule : store->all())
            joined.emplace_back(std::move(rule), true);
    for (auto &rule : copy.disabled)
        joined.emplace_back(std::move(rule), false);
    std::stable_sort(joined.begin(), joined.end(),
                     [](const auto &a, const auto &b) { return a.first.learnedAt > b.first.learnedAt; });
    nlohmann::json list = nlohmann::json::array();
    for (const auto &[rule, on] : joined) {
        nlohmann::json entry = ruleJson(rule);
        entry["on"] = on;
        const auto origin = copy.origins.find(rule.id());
        entry["origin"] = origin == copy.origins.end() ? std::string(RuleOrigin::dettatura) : origin->second;
        list.push_back(std::move(entry));
    }
    return list;
}

bool FileTextStores::addByHand(const std::string &wrongText, const std::string &rightText) {
    std::lock_guard rules(ruleLock_);
    const std::string wrong = UT::trimmedBlanks(wrongText), right = UT::trimmedBlanks(rightText);
    const auto store = corrections();
    if (!store || wrong.empty() || right.empty() || wrong == right)
        return false;
    const std::string key = UT::lowercased(wrong);
    const bool known = storeHasRule(*store, key);
    const RuleMeta previous = meta();
    RuleMeta next = previous;
    eraseDisabledRule(next, key);
    if (!known)
        next.origins[key] = RuleOrigin::mano;
    // A disabled copy left on disk would switch the new rule off again with the next start.
    try {
        if (next != previous)
            saveMetaStrictHeld(next);
        try {
            store->add(wrong, right);
        } catch (const StoreWriteError &) {
            if (next != previous)
                restoreMetaHeld(previous);
            throw;
        }
    } catch (const StoreWriteError &e) {
        options_.report("the rule " + key + " is not added: " + e.what());
        throw;
    }
    std::lock_guard lock(lock_);
    meta_ = std::move(next);
    return true;
}

bool FileTextStores::setEnabled(const std::string &key, bool on, std::function<void()> beforeSwap,
                                std::function<void()> afterSwap) {
    if (!on) {
        std::lock_guard rules(ruleLock_);
        const auto store = corrections();
        if (!store)
            return false;
        const auto active = store->all();
        const auto found =
            std::find_if(active.begin(), active.end(), [&](const auto &r) { return r.id() == key; });
        if (found == active.end()) {
            std::lock_guard lock(lock_);
            return std::any_of(meta_.disabled.begin(), meta_.disabled.end(),
                               [&](const CorrectionRule &r) { return r.id() == key; });
        }
        // The rule leaves the store only once its disabled copy is saved: else it would be in
        // neither file after a restart.
        RuleMeta next = meta();
        eraseDisabledRule(next, key);
        next.disabled.push_back(*found);
        try {
            saveMetaStrictHeld(next, true);
        } catch (const StoreWriteError &e) {
            options_.report("the rule " + key + " stays on: " + e.what());
            throw;
        }
        try {
            store->remove(key);
        } catch (const StoreWriteError &e) {
            restoreMetaHeld(meta());
            options_.report("the rule " + key + " stays on: " + e.what());
            throw;
        }
        std::lock_guard lock(lock_);
        meta_ = std::move(next);
        return true;
    }
    // The hooks run without the rule lock: they reach the dictation on the main thread, which may
    // be waiting for that lock in its own final-text chain.
    {
        std::lock_guard rules(ruleLock_);
        if (const auto refused = switchOnRefusal(key))
            return *refused;
    }
    if (beforeSwap)
        beforeSwap();
    std::optional<bool> refused;
    try {
        std::lock_guard rules(ruleLock_);
        refused = switchOnRefusal(key); // another operation may have come between
        if (!refused)
            switchOnHeld(key);
    } catch (...) {
        if (afterSwap)
            afterSwap(); // the dictation watches the store in use again
        throw;
    }
    if (afterSwap)
        afterSwap();
    return refused.value_or(true);
}

std::optional<bool> FileTextStores::switchOnRefusal(const std::string &key) {
    const auto store = corrections();
    if (!store)
        return false;
    bool disabled, hasPath;
    {
        std::lock_guard lock(lock_);
        disabled = std::any_of(meta_.disabled.begin(), meta_.disabled.end(),
                               [&](const CorrectionRule &r) { return r.id() == key; });
        hasPath = correctionsPath_.has_value();
    }
    if (!disabled)
        return storeHasRule(*store, key);
    if (!hasPath)
        throw StoreWriteError("corrections.json", "no file is set for the correction rules");
    return std::nullopt;
}

void FileTextStores::switchOnHeld(const std::string &key) {
    std::shared_ptr<CorrectionStore> store;
    std::shared_ptr<TermDictionary> dictionary;
    std::string path;
    CorrectionRule rule;
    {
        std::lock_guard lock(lock_);
        store = corrections_;
        dictionary = terms_;
        path = *correctionsPath_;
        rule = *std::find_if(meta_.disabled.begin(), meta_.disabled.end(),
                             [&](const CorrectionRule &r) { return r.id() == key; });
    }
    // The live store's rules carry its in-memory counters.
    std::vector<CorrectionRule> list = store->all();
    std::erase_if(list, [&](const CorrectionRule &r) { return r.id() == key; });
    list.push_back(rule);
    storeRulesNewestFirst(list);
    std::shared_ptr<CorrectionStore> made;
    // The old store may save its counters between the write and the read; the rule must be in
    // the new store before its disabled copy is dropped.
    try {
        for (int attempt = 0; attempt < 2 && !made; ++attempt) {
            saveStoreFile(path, CorrectionStore::encode(list));
            made = openCorrections(path);
            if (!storeHasRule(*made, key))
                made.reset();
        }
        if (!made)
            throw StoreWriteError(path, "another save replaced the file while the rule was written");
    } catch (const StoreWriteError &e) {
        options_.report("the rule " + key + " stays off: " + e.what());
        throw;
    }
    made->setTermDictionary(dictionary);
    RuleMeta next = meta();
    eraseDisabledRule(next, key);
    try {
        saveMetaStrictHeld(next);
    } catch (const StoreWriteError &e) {
        // Its disabled copy stays on disk, so the rule stays off: the store follows.
        try {
            made->remove(key);
        } catch (const StoreWriteError &again) {
            options_.report(std::string("the rule ") + key +
                            " is off but still in its file: " + again.what());
        }
        {
            std::lock_guard lock(lock_);
            corrections_ = made;
        }
        options_.report("the rule " + key + " stays off: " + e.what());
        throw;
    }
    std::lock_guard lock(lock_);
    meta_ = std::move(next);
    corrections_ = made;
}

std::vector<std::pair<std::string, std::string>>
FileTextStores::learn(const std::vector<std::pair<std::string, std::string>> &pairs,
                      const std::string &origin) {
    std::lock_guard rules(ruleLock_);
    const auto store = corrections();
    if (!store)
        return {};
    std::unordered_set<std::string> before;
    for (const auto &rule : store->all())
        before.insert(rule.id());
    std::vector<std::pair<std::string, std::string>> learned;
    std::vector<std::string> added;
    const auto newRules = [&] {
        added.clear();
        for (const auto &rule : store->all())
            if (!before.count(rule.id()))
                added.push_back(rule.id());
    };
    try {
        for (const auto &[original, edited] : pairs)
            for (auto &pair : store->learn(original, edited))
                learned.push_back(std::move(pair));
        newRules();
        if (!added.empty()) {
            RuleMeta next = meta();
            for (const auto &key : added) {
                const bool disabled = std::any_of(next.disabled.begin(), next.disabled.end(),
                                                  [&](const CorrectionRule &r) { return r.id() == key; });
                if (!disabled && !next.origins.count(key))
                    next.origins[key] = origin;
            }
            if (next != meta())
                saveMetaStrictHeld(next);
            std::lock_guard lock(lock_);
            meta_ = std::move(next);
        }
    } catch (const StoreWriteError &e) {
        // The rules this call added go again: none of them is reported as learned, so none stays
        // without its origin.
        newRules();
        for (const auto &key : added) {
            try {
                store->remove(key);
            } catch (const StoreWriteError &again) {
                options_.report("the learned rule " + key + " stays without its origin: " + again.what());
            }
        }
        options_.report(std::string("the pairs are not learned: ") + e.what());
        throw;
    }
    enforceDisabledHeld();
    return learned;
}

void FileTextStores::forget(const std::string &key) {
    std::lock_guard rules(ruleLock_);
    RuleMeta next = meta();
    eraseDisabledRule(next, key);
    next.origins.erase(key);
    // A disabled copy left in the file would bring the rule back (off) with the next start.
    if (next != meta()) {
        try {
            saveMetaStrictHeld(next);
        } catch (const StoreWriteError &e) {
            options_.report("the rule " + key + " is not removed: " + e.what());
            throw;
        }
    }
    if (const auto store = corrections()) {
        try {
            store->remove(key);
        } catch (const StoreWriteError &e) {
            if (next != meta())
                restoreMetaHeld(meta());
            options_.report("the rule " + key + " is not removed: " + e.what());
            throw;
        }
    }
    std::lock_guard lock(lock_);
    meta_ = std::move(next);
}

void FileTextStores::enforceDisabled() {
    std::lock_guard rules(ruleLock_);
    enforceDisabledHeld();
}

void FileTextStores::enforceDisabledHeld() {
    std::shared_ptr<CorrectionStore> store;
    std::set<std::string> off;
    {
        std::lock_guard lock(lock_);
        store = corrections_;
        for (const auto &rule : meta_.disabled)
            off.insert(rule.id());
    }
    if (!store || off.empty())
        return;
    bool removed = false;
    for (const auto &rule : store->all()) {
        const std::string key = rule.id();
        if (!off.count(key))
            continue;
        try {
            store->remove(key);
        } catch (const StoreWriteError &e) {
            // Still in its file: the next enforcement tries again.
            options_.report("the switched-off rule " + key + " is still applied: " + e.what());
            continue;
        }
        removed = true;
        std::lock_guard lock(lock_);
        const auto copy = std::find_if(meta_.disabled.begin(), meta_.disabled.end(),
                                       [&](const CorrectionRule &r) { return r.id() == key; });
        if (copy != meta_.disabled.end()) {
            copy->right = rule.right;
            copy->timesLearned = CorrectionRule::addedCount(copy->timesLearned, rule.timesLearned);
        }
    }
    if (removed)
        saveMetaHeld();
}

} // namespace harkener
