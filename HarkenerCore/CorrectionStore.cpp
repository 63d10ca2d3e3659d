#include "HarkenerCore/CorrectionStore.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/KeptAside.h"
#include "HarkenerCore/StoreWriteError.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/UnicodeText.h"
#include "platform/sys/SiblingName.h"
#include "platform/sys/UserFolders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace HarkenerCore {

namespace UT = UnicodeText;
using namespace std::chrono;

namespace {

void reportCorrectionStoreWarning(const std::string &line) {
    static const DuzezorEduzu::AppLogger logger("CorrectionStore");
    logger.warning(line);
}

} // namespace

std::string CorrectionRule::id() const {
    return UT::lowercased(wrong);
}

CorrectionStore::CorrectionStore(std::filesystem::path url, Clock clock, Report report)
    : url_(std::move(url)), clock_(clock ? std::move(clock) : Clock(&system_clock::now)),
      report_(report ? std::move(report) : Report(&reportCorrectionStoreWarning)) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(url_, ec);
    if (ec || !std::filesystem::exists(status))
        return; // no file yet: an empty store
    // A folder, a pipe or a device is neither read nor moved aside nor written over.
    if (!std::filesystem::is_regular_file(url_, ec)) {
        const bool folder = std::filesystem::is_directory(url_, ec);
        unwritable_ =
            folder ? std::make_error_code(std::errc::is_a_directory).message() : "not a regular file";
        report_("the corrections file " + url_.string() +
                (folder ? " is a folder" : " is not a regular file") + "; corrections will not be saved");
        return;
    }
    lastWritten_ = identity(url_);
    auto data = AtomicFile::read(url_);
    if (!data) {
        lastWritten_.reset();
        keepUnreadableFile("it cannot be read");
        return;
    }
    auto decoded = decode(*data);
    if (!decoded) {
        lastWritten_.reset();
        keepUnreadableFile("it is not a list of corrections");
        return;
    }
    for (CorrectionRule &rule : *decoded) {
        std::string id = rule.id();
        rules_[id] = std::move(rule);
    }
}

CorrectionStore::~CorrectionStore() {
    flush();
}

void CorrectionStore::flush() {
    {
        std::lock_guard lock(lock_);
        if (!countersDirty_)
            return;
    }
    if (unwritable_)
        return;
    std::lock_guard saving(saveLock_);
    // A file another writer put there (the owner rewrites it, then opens a new store) keeps its
    // content: these are only counters. Anything else in its place gets the save and its report.
    if (replacedByAnotherWriter())
        return;
    if (const auto failure = writeSnapshot())
        report_("the use counts of the corrections are not saved: " + *failure);
}

std::optional<CorrectionStore::FileIdentity> CorrectionStore::identity(const std::filesystem::path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool CorrectionStore::replacedByAnotherWriter() const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(url_, ec))
        return false;
    return identity(url_) != lastWritten_;
}

void CorrectionStore::keepUnreadableFile(const std::string &why) {
    std::filesystem::path aside;
    try {
        aside = keepFileAside(url_, unreadableName(url_, clock_()));
    } catch (const std::filesystem::filesystem_error &e) {
        unwritable_ = "the file there cannot be read and is kept as it is";
        report_("the corrections file " + url_.string() + " is unreadable (" + why +
                ") and could not be moved aside (" + e.code().message() + "); corrections will not be saved");
        return;
    }
    report_("the corrections file " + url_.string() + " is unreadable (" + why + "); kept as " +
            aside.string() + "; starting with no corrections");
}

std::filesystem::path CorrectionStore::unreadableName(const std::filesystem::path &url,
                                                      system_clock::time_point now) {
    std::string stamp = formatDate(now);
    stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
    return platform::sys::siblingPath(url, "", ".unreadable-" + stamp);
}

std::filesystem::path CorrectionStore::defaultURL() {
    return platform::sys::applicationSupportDirectory() / "Quorvel-Harkener" / "corrections.json";
}

std::string CorrectionStore::formatDate(system_clock::time_point date) {
    auto secs = floor<seconds>(date);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd(days);
    hh_mm_ss<seconds> hms(secs - days);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buffer;
}

std::optional<system_clock::time_point> CorrectionStore::parseDate(std::string_view s) {
    std::size_t pos = 0;
    auto number = [&](std::size_t digits, int &out) {
        if (pos + digits > s.size())
            return false;
        out = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            char c = s[pos + k];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        pos += digits;
        return true;
    };
    auto expect = [&](char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    int y, mo, d, h, mi, se;
    if (!number(4, y) || !expect('-') || !number(2, mo) || !expect('-') || !number(2, d))
        return std::nullopt;
    if (!(expect('T') || expect('t')))
        return std::nullopt;
    if (!number(2, h) || !expect(':') || !number(2, mi) || !expect(':') || !number(2, se))
        return std::nullopt;
    nanoseconds fraction{0};
    if (expect('.')) {
        std::size_t start = pos;
        int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += nanoseconds((s[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    minutes offset{0};
    if (expect('Z') || expect('z')) {
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!number(2, oh))
            return std::nullopt;
        expect(':');
        if (!number(2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = minutes(sign * (oh * 60 + om));
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60)
        return std::nullopt;
    const sys_seconds tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - offset;
    // The clock counts nanoseconds in 64 bits, about the years 1678 to 2261: a date beyond them
    // cannot be held at all (and an offset could carry it past the four-digit years formatDate writes).
    static const sys_seconds earliest = ceil<seconds>(system_clock::time_point::min()) + seconds(1);
    static const sys_seconds latest = floor<seconds>(system_clock::time_point::max()) - seconds(1);
    if (tp < earliest || tp > latest)
        return std::nullopt;
    return time_point_cast<system_clock::duration>(tp + fraction);
}

std::string CorrectionStore::encode(const std::vector<CorrectionRule> &rules) {
    nlohmann::json array = nlohmann::json::array();
    for (const CorrectionRule &r : rules) {
        // nlohmann objects keep their keys sorted, which is the order the file wants.
        array.push_back({{"wrong", r.wrong},
                         {"right", r.right},
                         {"learnedAt", formatDate(r.learnedAt)},
                         {"timesLearned", r.timesLearned},
                         {"timesApplied", r.timesApplied}});
    }
    return array.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<CorrectionRule>> CorrectionStore::decode(std::string_view text) {
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return std::nullopt;
    std::vector<CorrectionRule> out;
    out.reserve(json.size());
    for (const auto &item : json) {
        if (!item.is_object())
            return std::nullopt;
        auto string = [&](const char *key) -> const std::string * {
            auto it = item.find(key);
            return it != item.end() && it->is_string() ? &it->get_ref<const std::string &>() : nullptr;
        };
        auto integer = [&](const char *key) -> std::optional<int64_t> {
            auto it = item.find(key);
            if (it == item.end())
                return std::nullopt;
            if (it->is_number_integer() && !it->is_number_unsigned())
                return it->get<int64_t>();
            if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
                return static_cast<int64_t>(it->get<uint64_t>());
            return std::nullopt;
        };
        const std::string *wrong = string("wrong");
        const std::string *right = string("right");
        const std::string *learnedAt = string("learnedAt");
        auto timesLearned = integer("timesLearned");
        auto timesApplied = integer("timesApplied");
        if (!wrong || !right || !learnedAt || !timesLearned || !timesApplied)
            return std::nullopt;
        auto date = parseDate(*learnedAt);
        if (!date)
            return std::nullopt;
        out.push_back({*wrong, *right, *date, *timesLearned, *timesApplied});
    }
    return out;
}

std::vector<CorrectionRule> CorrectionStore::all() const {
    std::vector<CorrectionRule> copy;
    {
        std::lock_guard lock(lock_);
        copy.reserve(rules_.size());
        for (const auto &[id, rule] : rules_)
            copy.push_back(rule);
    }
    // Sorted by index, then moved into place: rules are costly to move around in a sort.
    std::vector<std::size_t> order(copy.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return copy[a].learnedAt > copy[b].learnedAt; });
    std::vector<CorrectionRule> out;
    out.reserve(copy.size());
    for (std::size_t k : order)
        out.push_back(std::move(copy[k]));
    return out;
}

void CorrectionStore::save() {
    if (unwritable_)
        throw StoreWriteError(url_.string(), *unwritable_);
    // One save at a time, each taking its snapshot inside: a slower save of an older snapshot can
    // then never land after a newer one and drop rules from the file.
    std::lock_guard saving(saveLock_);
    if (const auto failure = writeSnapshot())
        throw StoreWriteError(url_.string(), *failure);
}

std::optional<std::string> CorrectionStore::writeSnapshot() {
    {
        std::lock_guard lock(lock_);
        countersDirty_ = false; // the snapshot below holds every counter
    }
    try {
        saveStoreFile(url_, encode(all()));
    } catch (const StoreWriteError &e) {
        std::lock_guard lock(lock_);
        countersDirty_ = true; // try again with the next save
        return e.reason();
    }
    lastWritten_ = identity(url_);
    return std::nullopt;
}

void CorrectionStore::add(std::string_view wrongText, std::string_view rightText) {
    std::string wrong = UT::trimmedBlanks(wrongText), right = UT::trimmedBlanks(rightText);
    if (wrong.empty() || right.empty() || wrong == right)
        return;
    const std::string id = UT::lowercased(wrong);
    std::optional<CorrectionRule> before;
    CorrectionRule after;
    {
        std::lock_guard lock(lock_);
        auto now = clock_();
        auto it = rules_.find(id);
        if (it != rules_.end())
            before = it->second;
        else
            it = rules_.emplace(id, CorrectionRule{wrong, right, now, 0, 0}).first;
        it->second.right = right;
        it->second.learnedAt = now;
        it->second.timesLearned = CorrectionRule::addedCount(it->second.timesLearned, 1);
        after = it->second;
        ++generation_;
    }
    try {
        save();
    } catch (const StoreWriteError &) {
        // A rule only in memory would be gone with the next start: the store stays as it was.
        std::lock_guard lock(lock_);
        auto it = rules_.find(id);
        if (it != rules_.end() && it->second == after) {
            if (before)
                it->second = *before;
            else
                rules_.erase(it);
            ++generation_;
        }
        throw;
    }
}

void CorrectionStore::remove(const std::string &id) {
    std::optional<CorrectionRule> removed;
    {
        std::lock_guard lock(lock_);
        if (auto it = rules_.find(id); it != rules_.end()) {
            removed = std::move(it->second);
            rules_.erase(it);
        }
        ++generation_;
    }
    try {
        save();
    } catch (const StoreWriteError &e) {
        if (!removed) {
            // Nothing of the caller's was lost: only what the save would have taken along waits.
            report_(std::string("the corrections are not saved: ") + e.what());
            return;
        }
        // The file still holds the rule: so does the store, else it would come back with the next start.
        std::lock_guard lock(lock_);
        if (rules_.emplace(id, *removed).second)
            ++generation_;
        throw;
    }
}

std::shared_ptr<const CorrectionRuleSet> CorrectionStore::compiled() {
    std::vector<CorrectionRule> snapshot;
    uint64_t generation;
    {
        std::lock_guard lock(lock_);
        if (compiled_ && compiledFor_ == generation_)
            return compiled_;
        generation = generation_;
        for (const auto &[id, rule] : rules_)
            snapshot.push_back(rule);
    }
    auto out = std::make_shared<const CorrectionRuleSet>(snapshot);
    std::lock_guard lock(lock_);
    if (generation == generation_) {
        compiled_ = out;
        compiledFor_ = generation;
    }
    return out;
}

std::string CorrectionStore::apply(std::string_view input) {
    std::shared_ptr<const CorrectionRuleSet> rules = compiled();
    if (rules->empty())
        return std::string(input);

    std::map<std::string, int64_t> tally;
    std::string text = rules->apply(input, regexes_, tally);
    if (!tally.empty()) {
        bool saveNow;
        {
            std::lock_guard lock(lock_);
            for (const auto &[id, count] : tally)
                if (auto it = rules_.find(id); it != rules_.end())
                    it->second.timesApplied = CorrectionRule::addedCount(it->second.timesApplied, count);
            // A save costs milliseconds of disk flushes: counters alone are saved at most every
            // interval.
            auto now = clock_();
            saveNow = !lastCounterSave_ || now < *lastCounterSave_ ||
                      now - *lastCounterSave_ >= kCounterSaveInterval;
            if (saveNow)
                lastCounterSave_ = now;
            countersDirty_ = true;
        }
        // Only counters, saved as flush saves them: a store replaced by a newer one on the same file
        // (a rule switched on, a reload) must not write its older rules back over it.
        if (saveNow)
            flush();
    }
    return text;
}

std::vector<CorrectionStore::Token> CorrectionStore::tokens(std::string_view text) {
    return CorrectionLearning::tokens(text);
}

std::vector<CorrectionStore::Op> CorrectionStore::align(const std::vector<std::string> &a,
                                                        const std::vector<std::string> &b) {
    return CorrectionLearning::align(a, b);
}

std::vector<CorrectionStore::Pair> CorrectionStore::swaps(std::string_view original,
                                                          std::string_view edited) {
    return CorrectionLearning::swaps(original, edited);
}

std::vector<CorrectionStore::Pair> CorrectionStore::learn(std::string_view original,
                                                          std::string_view edited) {
    std::vector<Pair> recorded;
    for (auto &[wrong, right] : swaps(original, edited)) {
        if (auto dictionary = termDictionary(); dictionary && dictionary->blockIfUndo(wrong, right))
            continue;
        add(wrong, right);
        recorded.emplace_back(std::move(wrong), std::move(right));
    }
    return recorded;
}

std::shared_ptr<TermDictionary> CorrectionStore::termDictionary() const {
    std::lock_guard lock(lock_);
    return termDictionary_;
}

void CorrectionStore::setTermDictionary(std::shared_ptr<TermDictionary> dictionary) {
    std::lock_guard lock(lock_);
    termDictionary_ = std::move(dictionary);
}

} // namespace HarkenerCore
