#include "HarkenerCore/CorrectionRuleSet.h"

#include "HarkenerCore/FoldedRuns.h"
#include "HarkenerCore/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace HarkenerCore {

namespace {

void asciiLowercaseInPlace(std::u16string &text) {
    for (char16_t &c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
}

// Whether a word at `at` opens a sentence: nothing but white space before it, a line break before
// it, or white space after a full stop, question or exclamation mark or an ellipsis.
bool opensSentence(const icu::UnicodeString &text, int32_t at) {
    bool spaced = false;
    for (int32_t k = at; k > 0;) {
        const int32_t before = text.moveIndex32(k, -1);
        const UChar32 c = text.char32At(before);
        if (c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029)
            return true;
        if (!UnicodeText::isRegexSpace(c))
            return spaced && (c == u'.' || c == u'!' || c == u'?' || c == 0x2026);
        spaced = true;
        k = before;
    }
    return true;
}

// The title-case form of right's first letter when right begins in lower case and that form
// takes as many code units (so the offsets of the replaced text stay as they are).
std::optional<icu::UnicodeString> capitalFirst(const icu::UnicodeString &right) {
    if (right.isEmpty())
        return std::nullopt;
    const UChar32 first = right.char32At(0);
    const UChar32 title = u_totitle(first);
    if (!u_islower(first) || title == first || U16_LENGTH(title) != U16_LENGTH(first))
        return std::nullopt;
    return icu::UnicodeString(title);
}

} // namespace

struct CorrectionRuleSet::Rule {
    std::string id;
    std::string wrong;
    icu::UnicodeString right;
    icu::UnicodeString rightTemplate;
    FoldedRuns::Literal runs;
    UnicodeText::WholeWordLiteral literal;
    // For an ASCII wrong: its first word in the vocabulary, and whether wrong begins with it
    // (then every match starts where that word does).
    std::optional<uint32_t> firstWord;
    bool startsWithWord = false;
    // The words of right that are in the vocabulary, with their offsets.
    std::vector<std::pair<uint32_t, int32_t>> rightWords;
    // Right's first letter as a capital, when right begins in lower case.
    std::optional<icu::UnicodeString> capitalFirst;
};

CorrectionRuleSet::CorrectionRuleSet(const std::vector<CorrectionRule> &rules) {
    namespace UT = UnicodeText;
    std::vector<std::pair<std::size_t, const CorrectionRule *>> ordered;
    ordered.reserve(rules.size());
    for (const CorrectionRule &r : rules)
        ordered.emplace_back(UT::characterCount(r.wrong), &r);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    rules_.reserve(ordered.size());
    for (const auto &[length, rule] : ordered) {
        icu::UnicodeString wrong = UT::fromUtf8(rule->wrong);
        icu::UnicodeString right = UT::fromUtf8(rule->right);
        Rule r{rule->id(),
               rule->wrong,
               right,
               UT::escapedTemplate(right),
               FoldedRuns::Literal(wrong, true),
               UT::WholeWordLiteral(wrong),
               std::nullopt,
               false,
               {},
               capitalFirst(right)};
        if (r.literal.usable()) {
            std::u16string lowered(wrong.getBuffer(), static_cast<std::size_t>(wrong.length()));
            asciiLowercaseInPlace(lowered);
            WordRunIndex::forEachWord(
                lowered.data(), static_cast<int32_t>(lowered.size()), [&](int32_t start, int32_t end) {
                    if (!r.firstWord) {
                        r.firstWord = vocabulary_.add(std::u16string_view(lowered).substr(
                            static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
                        r.startsWithWord = start == 0;
                    }
                });
        }
        rules_.push_back(std::move(r));
    }
    for (Rule &r : rules_) {
        const char16_t *p = r.right.getBuffer();
        WordRunIndex::forEachWord(p, r.right.length(), [&](int32_t start, int32_t end) {
            std::u16string word(p + start, p + end);
            asciiLowercaseInPlace(word);
            if (auto id = vocabulary_.find(word))
                r.rightWords.emplace_back(*id, start);
        });
    }
}

CorrectionRuleSet::~CorrectionRuleSet() = default;

std::string CorrectionRuleSet::apply(std::string_view input, CorrectionRegexCache &regexes,
                                     std::map<std::string, int64_t> &tally) const {
    namespace UT = UnicodeText;
    icu::UnicodeString text = UT::fromUtf8(input);
    // Only ASCII text can match an ASCII literal unless some character folds into ASCII.
    bool plainScan = !UT::foldsIntoAscii(text);
    // While that holds, the ASCII rules look their first word up instead of scanning the text.
    std::optional<WordRunIndex> words;
    if (plainScan)
        words.emplace(vocabulary_, text);
    std::optional<FoldedRuns> runs; // for the other rules, made when one first needs it
    for (const Rule &rule : rules_) {
        // An empty pattern would match between every two characters and spray `right` everywhere.
        if (rule.wrong.empty())
            continue;
        std::vector<std::pair<int32_t, int32_t>> matches;
        if (plainScan && rule.literal.usable()) {
            if (rule.firstWord && !words->mayHold(*rule.firstWord))
                continue;
            // Following many starts through many edits can cost more than one scan of the text.
            if (rule.startsWithWord &&
                words->startsCost(*rule.firstWord) < static_cast<std::size_t>(text.length())) {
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
            std::shared_ptr<const UT::Regex> regex = regexes.regexFor(rule.wrong);
            if (!regex->valid())
                continue;
            matches = regex->matches(text);
        }
        if (matches.empty())
            continue;
        // A rule learned mid-sentence ("hello" to "hullo") must not lower-case the first word of
        // every later sentence: a match that opens a sentence with a capital keeps it.
        std::vector<int32_t> capitals;
        if (rule.capitalFirst) {
            int32_t shift = 0;
            for (const auto &[start, end] : matches) {
                const UChar32 c = text.char32At(start);
                if ((u_isupper(c) || u_istitle(c)) && opensSentence(text, start))
                    capitals.push_back(start + shift);
                shift += rule.right.length() - (end - start);
            }
        }
        text = UT::replaced(text, matches, rule.right);
        for (const int32_t at : capitals)
            text.replace(at, rule.capitalFirst->length(), *rule.capitalFirst);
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
    return UT::toUtf8(text);
}

std::shared_ptr<const UnicodeText::Regex> CorrectionRegexCache::regexFor(const std::string &wrong) {
    namespace UT = UnicodeText;
    {
        std::lock_guard lock(lock_);
        if (auto it = regexes_.find(wrong); it != regexes_.end())
            return it->second;
    }
    auto regex = std::make_shared<const UT::Regex>(icu::UnicodeString(UT::noLetterOrNumberBefore) +
                                                       UT::escapedPattern(UT::fromUtf8(wrong)) +
                                                       UT::noLetterOrNumberAfter,
                                                   true);
    std::lock_guard lock(lock_);
    // Compiled patterns only save time; forget them all once they outnumber the rules by far.
    if (regexes_.size() > 4096)
        regexes_.clear();
    regexes_.emplace(wrong, regex);
    return regex;
}

} // namespace HarkenerCore
