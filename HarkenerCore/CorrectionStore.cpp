#include "HarkenerCore/CorrectionStore.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/FoldedRuns.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/UnicodeText.h"
#include "HarkenerCore/WordRunIndex.h"
#include "platform/sys/UserFolders.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sys/stat.h>
#include <unordered_set>

namespace HarkenerCore {

namespace UT = UnicodeText;
using namespace std::chrono;

namespace {

const std::set<std::string> &commonWords() {
    static const std::set<std::string> words = {
        "a",      "ad",     "ai",     "al",     "alla",   "alle",   "allo",   "agli",   "anche",  "che",
        "chi",    "ci",     "come",   "con",    "cosa",   "così",   "da",     "dai",    "dal",    "dalla",
        "dalle",  "dei",    "del",    "della",  "delle",  "dello",  "degli",  "di",     "e",      "ed",
        "è",      "gli",    "ha",     "hanno",  "ho",     "i",      "il",     "in",     "io",     "la",
        "le",     "lei",    "li",     "lo",     "lui",    "ma",     "me",     "mi",     "ne",     "nei",
        "nel",    "nella",  "nelle",  "no",     "noi",    "non",    "o",      "per",    "più",    "poi",
        "qui",    "se",     "si",     "sì",     "sia",    "siamo",  "sono",   "su",     "sui",    "sul",
        "sulla",  "te",     "ti",     "tra",    "fra",    "tu",     "un",     "una",    "uno",    "va",
        "voi",    "era",    "essere", "fare",   "fa",     "quello", "questa", "questo", "quella", "molto",
        "tutto",  "tutti",  "bene",   "solo",   "già",    "ora",    "dove",   "quando", "perché", "quindi",
        "allora", "oppure", "mentre", "sempre", "ancora", "the",    "of",     "to",     "and",    "is",
        "in",
    };
    return words;
}

bool isCommon(const std::string &key) {
    return commonWords().count(key) > 0;
}

void defaultReport(const std::string &line) {
    static const DuzezorEduzu::AppLogger logger("CorrectionStore");
    logger.warning(line);
}

} // namespace

std::string CorrectionRule::id() const {
    return UT::lowercased(wrong);
}

CorrectionStore::CorrectionStore(std::filesystem::path url, Clock clock, Report report)
    : url_(std::move(url)), clock_(clock ? std::move(clock) : Clock(&system_clock::now)),
      report_(report ? std::move(report) : Report(&defaultReport)) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(url_, ec);
    if (ec || !std::filesystem::exists(status))
        return; // no file yet: an empty store
    if (std::filesystem::is_directory(url_, ec)) {
        writable_ = false;
        report_("the corrections file " + url_.string() + " is a folder; corrections will not be saved");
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
    {
        std::lock_guard lock(lock_);
        if (!countersDirty_)
            return;
    }
    if (!writable_)
        return;
    std::lock_guard saving(saveLock_);
    // A file replaced by someone else (the owner rewrites it, then opens a new store) keeps its
    // content: these are only counters.
    if (identity(url_) != lastWritten_)
        return;
    if (AtomicFile::write(url_, encode(all())))
        lastWritten_ = identity(url_);
}

std::optional<CorrectionStore::FileIdentity> CorrectionStore::identity(const std::filesystem::path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size),
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void CorrectionStore::keepUnreadableFile(const std::string &why) {
    const std::filesystem::path base = unreadableName(url_, clock_());
    std::filesystem::path aside = base;
    for (int k = 2; std::filesystem::exists(aside) && k <= 1000; ++k)
        aside = base.string() + "-" + std::to_string(k);
    std::error_code ec;
    if (std::filesystem::exists(aside)) // never replace an earlier kept file
        ec = std::make_error_code(std::errc::file_exists);
    else
        std::filesystem::rename(url_, aside, ec);
    if (ec) {
        writable_ = false;
        report_("the corrections file " + url_.string() + " is unreadable (" + why +
                ") and could not be moved aside (" + ec.message() + "); corrections will not be saved");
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
    return url.parent_path() / (url.filename().string() + ".unreadable-" + stamp);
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
    auto tp = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - offset;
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
    if (!writable_)
        return;
    // One save at a time, each taking its snapshot inside: a slower save of an older snapshot can
    // then never land after a newer one and drop rules from the file.
    std::lock_guard saving(saveLock_);
    {
        std::lock_guard lock(lock_);
        countersDirty_ = false; // the snapshot below holds every counter
    }
    if (AtomicFile::write(url_, encode(all()))) {
        lastWritten_ = identity(url_);
    } else {
        std::lock_guard lock(lock_);
        countersDirty_ = true; // try again with the next save
    }
}

void CorrectionStore::add(std::string_view wrongText, std::string_view rightText) {
    std::string wrong = UT::trimmedBlanks(wrongText), right = UT::trimmedBlanks(rightText);
    if (wrong.empty() || right.empty() || wrong == right)
        return;
    {
        std::lock_guard lock(lock_);
        std::string id = UT::lowercased(wrong);
        auto now = clock_();
        auto it = rules_.find(id);
        if (it == rules_.end())
            it = rules_.emplace(id, CorrectionRule{wrong, right, now, 0, 0}).first;
        it->second.right = right;
        it->second.learnedAt = now;
        it->second.timesLearned += 1;
        ++generation_;
    }
    save();
}

void CorrectionStore::remove(const std::string &id) {
    {
        std::lock_guard lock(lock_);
        rules_.erase(id);
        ++generation_;
    }
    save();
}

// The rules in apply order with everything apply needs worked out once per change of the rules.
struct CorrectionStore::Compiled {
    struct Rule {
        std::string id;
        std::string wrong;
        icu::UnicodeString right;
        icu::UnicodeString rightTemplate;
        FoldedRuns::Literal runs;
        UT::WholeWordLiteral literal;
        // For an ASCII wrong: its first word in the vocabulary, and whether wrong begins with it
        // (then every match starts where that word does).
        std::optional<uint32_t> firstWord;
        bool startsWithWord = false;
        // The words of right that are in the vocabulary, with their offsets.
        std::vector<std::pair<uint32_t, int32_t>> rightWords;
    };
    std::vector<Rule> rules;
    // The first words of the ASCII wrongs.
    WordRunIndex::Vocabulary vocabulary;
};

std::shared_ptr<const CorrectionStore::Compiled> CorrectionStore::compiled() {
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
    std::vector<std::pair<std::size_t, const CorrectionRule *>> ordered;
    ordered.reserve(snapshot.size());
    for (const CorrectionRule &r : snapshot)
        ordered.emplace_back(UT::characterCount(r.wrong), &r);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    auto out = std::make_shared<Compiled>();
    out->rules.reserve(ordered.size());
    for (const auto &[length, rule] : ordered) {
        icu::UnicodeString wrong = UT::fromUtf8(rule->wrong);
        icu::UnicodeString right = UT::fromUtf8(rule->right);
        Compiled::Rule r{rule->id(), rule->wrong, right, UT::escapedTemplate(right), FoldedRuns::Literal(wrong, true),
                         UT::WholeWordLiteral(wrong), std::nullopt, false, {}};
        if (r.literal.usable()) {
            std::u16string lowered(wrong.getBuffer(), static_cast<std::size_t>(wrong.length()));
            for (char16_t &c : lowered)
                if (c >= u'A' && c <= u'Z')
                    c = static_cast<char16_t>(c - u'A' + u'a');
            WordRunIndex::forEachWord(lowered.data(), static_cast<int32_t>(lowered.size()), [&](int32_t start, int32_t end) {
                if (!r.firstWord) {
                    r.firstWord = out->vocabulary.add(std::u16string_view(lowered).substr(
                        static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
                    r.startsWithWord = start == 0;
                }
            });
        }
        out->rules.push_back(std::move(r));
    }
    for (Compiled::Rule &r : out->rules) {
        const char16_t *p = r.right.getBuffer();
        WordRunIndex::forEachWord(p, r.right.length(), [&](int32_t start, int32_t end) {
            std::u16string word(p + start, p + end);
            for (char16_t &c : word)
                if (c >= u'A' && c <= u'Z')
                    c = static_cast<char16_t>(c - u'A' + u'a');
            if (auto id = out->vocabulary.find(word))
                r.rightWords.emplace_back(*id, start);
        });
    }
    std::lock_guard lock(lock_);
    if (generation == generation_) {
        compiled_ = out;
        compiledFor_ = generation;
    }
    return out;
}

std::string CorrectionStore::apply(std::string_view input) {
    std::shared_ptr<const Compiled> rules = compiled();
    if (rules->rules.empty())
        return std::string(input);

    icu::UnicodeString text = UT::fromUtf8(input);
    // Only ASCII text can match an ASCII literal unless some character folds into ASCII.
    bool plainScan = !UT::foldsIntoAscii(text);
    // While that holds, the ASCII rules look their first word up instead of scanning the text.
    std::optional<WordRunIndex> words;
    if (plainScan)
        words.emplace(rules->vocabulary, text);
    std::optional<FoldedRuns> runs; // for the other rules, made when one first needs it
    std::map<std::string, int64_t> tally;
    for (const Compiled::Rule &rule : rules->rules) {
        // An empty pattern would match between every two characters and spray `right` everywhere.
        if (rule.wrong.empty())
            continue;
        std::vector<std::pair<int32_t, int32_t>> matches;
        if (plainScan && rule.literal.usable()) {
            if (rule.firstWord && !words->mayHold(*rule.firstWord))
                continue;
            // Following many starts through many edits can cost more than one scan of the text.
            if (rule.startsWithWord && words->startsCost(*rule.firstWord) < static_cast<std::size_t>(text.length())) {
                const char16_t *p = text.getBuffer();
                int32_t lastEnd = 0;
                for (int32_t start : words->starts(*rule.firstWord)) {
                    if (start < lastEnd || !rule.literal.matchesAt(p, text.length(), start))
                        continue;
                    matches.emplace_back(start, start + rule.literal.length());
                    lastEnd = start + rule.literal.length();
                }
            } else {
                matches = rule.literal.findAll(text);
            }
        } else {
            if (!runs)
                runs.emplace(text, true);
            if (!runs->mayMatch(rule.runs))
                continue;
            std::shared_ptr<const UT::Regex> regex = ruleRegex(rule.wrong);
            if (!regex->valid())
                continue;
            matches = regex->matches(text);
        }
        if (matches.empty())
            continue;
        text = UT::replaced(text, matches, rule.right);
        tally[rule.id] += static_cast<int64_t>(matches.size());
        if (runs)
            runs->addInserted(rule.right);
        if (plainScan && UT::foldsIntoAscii(rule.right)) {
            plainScan = false;
            words.reset();
        }
        if (words)
            words->replaced(std::move(matches), rule.right.length(), rule.rightWords);
    }
    if (!tally.empty()) {
        bool saveNow;
        {
            std::lock_guard lock(lock_);
            for (const auto &[id, count] : tally)
                if (auto it = rules_.find(id); it != rules_.end())
                    it->second.timesApplied += count;
            // A save costs milliseconds of disk flushes: counters alone are saved at most every
            // interval.
            auto now = clock_();
            saveNow = !lastCounterSave_ || now < *lastCounterSave_ ||
                      now - *lastCounterSave_ >= kCounterSaveInterval;
            if (saveNow)
                lastCounterSave_ = now;
            else
                countersDirty_ = true;
        }
        if (saveNow)
            save();
    }
    return UT::toUtf8(text);
}

std::shared_ptr<const UT::Regex> CorrectionStore::ruleRegex(const std::string &key) {
    {
        std::lock_guard lock(regexLock_);
        if (auto it = regexes_.find(key); it != regexes_.end())
            return it->second;
    }
    auto regex = std::make_shared<const UT::Regex>(icu::UnicodeString(UT::noLetterOrNumberBefore) +
                                                       UT::escapedPattern(UT::fromUtf8(key)) +
                                                       UT::noLetterOrNumberAfter,
                                                   true);
    std::lock_guard lock(regexLock_);
    // Compiled patterns only save time; forget them all once they outnumber the rules by far.
    if (regexes_.size() > 4096)
        regexes_.clear();
    regexes_.emplace(key, regex);
    return regex;
}

std::vector<CorrectionStore::Token> CorrectionStore::tokens(std::string_view text) {
    icu::UnicodeString u = UT::fromUtf8(text);
    std::vector<Token> out;
    int32_t n = u.length();
    int32_t i = 0;
    auto trimmable = [](UChar32 c) { return u_ispunct(c) && c != 0x0027 && c != 0x2019 && c != 0x002D; };
    auto quoteOrBracket = [](UChar32 c) {
        return c == 0x0022 || c == 0x00AB || c == 0x00BB || c == 0x201C || c == 0x201D || c == 0x0028 ||
               c == 0x0029 || c == 0x005B || c == 0x005D;
    };
    while (i < n) {
        while (i < n && UT::isWhiteSpace(u.char32At(i)))
            i = u.moveIndex32(i, 1);
        int32_t start = i;
        while (i < n && !UT::isWhiteSpace(u.char32At(i)))
            i = u.moveIndex32(i, 1);
        int32_t end = i;
        for (auto test : {+trimmable, +quoteOrBracket}) {
            while (start < end && test(u.char32At(start)))
                start = u.moveIndex32(start, 1);
            while (end > start) {
                int32_t prev = u.moveIndex32(end, -1);
                if (!test(u.char32At(prev)))
                    break;
                end = prev;
            }
        }
        if (start >= end)
            continue;
        icu::UnicodeString piece(u, start, end - start);
        out.push_back({UT::toUtf8(piece), UT::toUtf8(UT::lowercased(piece))});
    }
    return out;
}

std::vector<CorrectionStore::Op> CorrectionStore::align(const std::vector<std::string> &a,
                                                        const std::vector<std::string> &b) {
    const std::size_t rows = a.size() + 1, cols = b.size() + 1;
    std::vector<std::size_t> d(rows * cols);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t & { return d[i * cols + j]; };
    for (std::size_t i = 0; i < rows; ++i)
        at(i, 0) = i;
    for (std::size_t j = 0; j < cols; ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i < rows; ++i)
        for (std::size_t j = 1; j < cols; ++j) {
            std::size_t c = a[i - 1] == b[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j - 1) + c, at(i - 1, j) + 1, at(i, j - 1) + 1});
        }
    struct Step {
        bool equal;
        std::optional<std::size_t> a, b;
    };
    std::vector<Step> steps;
    std::size_t i = a.size(), j = b.size();
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && a[i - 1] == b[j - 1] && at(i, j) == at(i - 1, j - 1)) {
            steps.push_back({true, i - 1, j - 1});
            --i, --j;
        } else if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + 1) {
            steps.push_back({false, i - 1, j - 1});
            --i, --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            steps.push_back({false, i - 1, std::nullopt});
            --i;
        } else {
            steps.push_back({false, std::nullopt, j - 1});
            --j;
        }
    }
    std::reverse(steps.begin(), steps.end());
    std::vector<Op> ops;
    for (const Step &s : steps) {
        if (s.equal) {
            ops.push_back({true, {*s.a}, {*s.b}});
            continue;
        }
        if (ops.empty() || ops.back().equal)
            ops.push_back({false, {}, {}});
        if (s.a)
            ops.back().a.push_back(*s.a);
        if (s.b)
            ops.back().b.push_back(*s.b);
    }
    return ops;
}

std::vector<CorrectionStore::Pair> CorrectionStore::swaps(std::string_view original,
                                                          std::string_view edited) {
    std::vector<Token> ta = tokens(original), tb = tokens(edited);
    if (ta.empty() || tb.empty())
        return {};
    if (ta == tb)
        return {}; // differ at most in spacing and outer punctuation
    std::vector<std::string> ka, kb;
    for (const Token &t : ta)
        ka.push_back(t.key);
    for (const Token &t : tb)
        kb.push_back(t.key);
    std::vector<Op> ops = align(ka, kb);
    std::size_t changed = 0;
    for (const Op &op : ops)
        if (!op.equal)
            changed += std::max(op.a.size(), op.b.size());
    if (static_cast<double>(changed) > 0.4 * static_cast<double>(std::max(ta.size(), tb.size())))
        return {};

    std::vector<Pair> pairs;
    auto joined = [](const std::vector<Token> &toks, const std::vector<std::size_t> &idx) {
        std::string out;
        for (std::size_t k = 0; k < idx.size(); ++k) {
            if (k > 0)
                out += ' ';
            out += toks[idx[k]].text;
        }
        return out;
    };
    for (const Op &op : ops) {
        if (op.equal) {
            const Token &x = ta[op.a[0]];
            const Token &y = tb[op.b[0]];
            if (x.text != y.text && !isCommon(x.key))
                pairs.emplace_back(x.text, y.text);
            continue;
        }
        if (op.a.empty() || op.b.empty() || op.a.size() > 4 || op.b.size() > 4)
            continue;
        std::string wrong = joined(ta, op.a), right = joined(tb, op.b);
        if (op.a.size() == 1 && (isCommon(ta[op.a[0]].key) || isCommon(tb[op.b[0]].key))) {
            std::size_t ia = op.a.front(), ib = op.b.front();
            if (ia == 0 || ib == 0)
                continue;
            const Token &pa = ta[ia - 1];
            const Token &pb = tb[ib - 1];
            if (pa.key != pb.key || isCommon(pa.key))
                continue;
            wrong = pa.text + " " + wrong;
            right = pb.text + " " + right;
        }
        pairs.emplace_back(std::move(wrong), std::move(right));
    }
    return pairs;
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
