#include "HarkenerCore/TextCleanup.h"

#include "HarkenerCore/FoldedRuns.h"
#include "HarkenerCore/UnicodeText.h"
#include "HarkenerCore/WordRunIndex.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace HarkenerCore::TextCleanup {

namespace UT = UnicodeText;

namespace {

struct SpokenRule {
    icu::UnicodeString phrase;
    icu::UnicodeString firstWord;
    UT::Regex regex;
    icu::UnicodeString replacement; // the literal text
};

// The mark decides the replacement: "(" and "«" get a space in front, a mark ending with a line feed
// stays as it is, every other mark gets a space after it.
icu::UnicodeString replacementFor(const std::u16string &mark) {
    if (mark == u"(" || mark == u"«")
        return icu::UnicodeString(u" ") + icu::UnicodeString(mark.c_str());
    if (!mark.empty() && mark.back() == u'\n')
        return icu::UnicodeString(mark.c_str());
    return icu::UnicodeString(mark.c_str()) + u" ";
}

const std::vector<SpokenRule> &spokenRules() {
    static const std::vector<SpokenRule> rules = [] {
        const std::pair<const char16_t *, std::u16string> table[] = {
            {u"punto e a capo", u".\n"},  {u"a capo", u"\n"},           {u"nuovo paragrafo", u"\n\n"},
            {u"punto e virgola", u";"},   {u"due punti", u":"},         {u"punto interrogativo", u"?"},
            {u"punto esclamativo", u"!"}, {u"apri parentesi", u"("},    {u"chiudi parentesi", u")"},
            {u"apri virgolette", u"«"},   {u"chiudi virgolette", u"»"}, {u"virgola", u","},
            {u"punto fermo", u"."},
        };
        std::vector<SpokenRule> out;
        for (const auto &[phrase, mark] : table) {
            icu::UnicodeString p(phrase);
            icu::UnicodeString pattern =
                icu::UnicodeString(u"[,.;:]?\\s*(?<![\\p{L}])") + p + u"(?![\\p{L}])\\s*[,.;:]?";
            int32_t space = p.indexOf(u' ');
            icu::UnicodeString first = space < 0 ? p : icu::UnicodeString(p, 0, space);
            out.push_back({p, first, UT::Regex(pattern, true), replacementFor(mark)});
        }
        return out;
    }();
    return rules;
}

const UT::Regex &fillerRegex() {
    static const UT::Regex regex(u"(?<![\\p{L}])(e+h+m*|u+h*m+|m{2,}|e{2,}h*)(?![\\p{L}])[,.]?", true);
    return regex;
}

// The six spacing rules, in order, as hand-written scans: as regular expressions some retry every
// offset of a long run of spaces (quadratic time) or run out of backtracking stack on it, and all
// of them cost a pass of the matcher. Same results, one pass each:
//   1. [ \t]+([,.;:?!»)])  ->  $1        4. [ \t]{2,}         ->  " "
//   2. ([(«])[ \t]+        ->  $1        5. [ \t]*\n[ \t]*    ->  \n
//   3. ([,;:?!])(?=\p{L})  ->  "$1 "     6. ([,.;:])\s*\1+    ->  $1
bool isSpaceOrTab(char16_t c) {
    return c == u' ' || c == u'\t';
}

bool isClosingMark(char16_t c) {
    switch (c) {
    case u',': case u'.': case u';': case u':': case u'?': case u'!': case u'»': case u')':
        return true;
    default:
        return false;
    }
}

// Rules 1 to 5 in one pass. None of them removes or adds a character next to a run of spaces and
// tabs, nor joins two runs (rule 3 puts single spaces between a mark and a letter), so each run's
// fate follows from the characters around it in the first text: dropped before a closing mark,
// after an opening one or next to a line feed, else one space when longer than one.
icu::UnicodeString spacingRunsAndMarks(const icu::UnicodeString &t) {
    const char16_t *p = t.getBuffer();
    const int32_t n = t.length();
    icu::UnicodeString out;
    int32_t copied = 0, i = 0;
    bool changed = false;
    while (i < n) {
        const char16_t c = p[i];
        if (isSpaceOrTab(c)) {
            const int32_t start = i;
            while (i < n && isSpaceOrTab(p[i]))
                ++i;
            const char16_t before = start > 0 ? p[start - 1] : 0, after = i < n ? p[i] : 0;
            const bool drop =
                isClosingMark(after) || before == u'(' || before == u'«' || before == u'\n' || after == u'\n';
            if (drop || i - start >= 2) {
                out.append(t, copied, start - copied);
                if (!drop)
                    out.append(u' ');
                copied = i;
                changed = true;
            }
            continue;
        }
        ++i;
        if ((c == u',' || c == u';' || c == u':' || c == u'?' || c == u'!') && i < n) {
            int32_t next = i;
            UChar32 d;
            U16_NEXT(p, next, n, d);
            if (UT::isLetter(d)) {
                out.append(t, copied, i - copied);
                out.append(u' ');
                copied = i;
                changed = true;
            }
        }
    }
    if (!changed)
        return t;
    out.append(t, copied, n - copied);
    return out;
}

// A mark, the white space after it (all of it: a mark is no white space) and at least one more of
// the same mark right there become the one mark.
icu::UnicodeString dropRepeatedMarks(const icu::UnicodeString &t) {
    const char16_t *p = t.getBuffer();
    const int32_t n = t.length();
    icu::UnicodeString out;
    int32_t copied = 0;
    bool changed = false;
    int32_t i = 0;
    while (i < n) {
        char16_t c = p[i];
        if (c != u',' && c != u'.' && c != u';' && c != u':') {
            ++i;
            continue;
        }
        int32_t j = i + 1;
        while (j < n && UT::isWhiteSpace(p[j])) // White_Space holds no surrogates
            ++j;
        int32_t k = j;
        while (k < n && p[k] == c)
            ++k;
        if (k == j) {
            ++i;
            continue;
        }
        out.append(t, copied, i + 1 - copied);
        copied = k;
        changed = true;
        i = k;
    }
    if (!changed)
        return t;
    out.append(t, copied, n - copied);
    return out;
}

struct AcronymRule {
    icu::UnicodeString name;
    UT::Regex regex;
    icu::UnicodeString replacement;
    UT::WholeWordLiteral literal;
    FoldedRuns::Literal runs;
    std::optional<uint32_t> word; // when the name is one ASCII word: its number in the vocabulary
};

struct AcronymTable {
    std::set<std::string> names;
    std::vector<AcronymRule> rules;
    WordRunIndex::Vocabulary vocabulary;
};

std::shared_ptr<const AcronymTable> buildAcronyms(std::set<std::string> names) {
    auto table = std::make_shared<AcronymTable>();
    for (const std::string &name : names) {
        icu::UnicodeString a = UT::fromUtf8(name);
        icu::UnicodeString pattern = icu::UnicodeString(UT::noLetterOrNumberBefore) + UT::escapedPattern(a) +
                                     UT::noLetterOrNumberAfter;
        AcronymRule rule{a,
                         UT::Regex(pattern, true),
                         UT::escapedTemplate(a),
                         UT::WholeWordLiteral(a),
                         FoldedRuns::Literal(a, true),
                         std::nullopt};
        if (rule.literal.usable()) {
            std::u16string lower(a.getBuffer(), static_cast<std::size_t>(a.length()));
            for (char16_t &c : lower)
                if (c >= u'A' && c <= u'Z')
                    c = static_cast<char16_t>(c - u'A' + u'a');
            bool oneWord = false;
            WordRunIndex::forEachWord(lower.data(), static_cast<int32_t>(lower.size()),
                                      [&](int32_t start, int32_t end) {
                                          oneWord = start == 0 && end == static_cast<int32_t>(lower.size());
                                      });
            if (oneWord)
                rule.word = table->vocabulary.add(lower);
        }
        table->rules.push_back(std::move(rule));
    }
    table->names = std::move(names);
    return table;
}

std::mutex acronymMutex;

std::shared_ptr<const AcronymTable> &acronymSlot() {
    static std::shared_ptr<const AcronymTable> slot = buildAcronyms({
        "INPS", "INAIL", "IRPEF", "IRES", "IRAP", "IVA", "PEC",   "SPID", "CIE",  "TFR",  "NASpI", "ENEA",
        "TUIR", "CCNL",  "F24",   "ISA",  "SDI",  "REA", "CCIAA", "DURC", "SCIA", "CILA", "APE",   "IMU",
        "TARI", "IBAN",  "TAEG",  "TAN",  "ASL",  "SSN", "TAR",   "CTU",  "CTP",  "GIP",  "GUP",   "PM",
        "CDA",  "KPI",   "CEO",   "CFO",  "CRM",  "API", "SDK",   "GDPR", "PDF",  "IT",
    });
    return slot;
}

std::shared_ptr<const AcronymTable> currentAcronyms() {
    std::lock_guard lock(acronymMutex);
    return acronymSlot();
}

bool isDigit(UChar32 c) {
    if (c < 0x80)
        return c >= '0' && c <= '9';
    return u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// Every match of a row starts in the marks and white space right before a letter run that folds to
// the phrase's first word, so only those starts are tried: the matches of a scan from every offset,
// in one pass (such a scan retries each offset of a long run of spaces).
bool isSpokenMark(char16_t c) {
    return c == u',' || c == u'.' || c == u';' || c == u':';
}

// The end of the row's match at start, where start..q holds an optional mark and white space and q
// begins a letter run folding to the first word. Only for texts where nothing folds into ASCII: the
// phrases are ASCII, so only ASCII letters can match them.
std::optional<int32_t> spokenMatchAt(const icu::UnicodeString &text, const SpokenRule &rule, int32_t q) {
    const int32_t n = text.length(), m = rule.phrase.length();
    if (q + m > n)
        return std::nullopt;
    for (int32_t k = 0; k < m; ++k) {
        char16_t c = text[q + k], want = rule.phrase[k];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != want)
            return std::nullopt;
    }
    int32_t end = q + m;
    if (end < n && UT::isLetter(text.char32At(end)))
        return std::nullopt;
    while (end < n) {
        UChar32 c = text.char32At(end);
        if (!UT::isRegexSpace(c))
            break;
        end = text.moveIndex32(end, 1);
    }
    if (end < n && isSpokenMark(text[end]))
        ++end;
    return end;
}

// Whether text[start, end) folds to the lower-case ASCII word, when nothing in the text folds into ASCII.
bool asciiRunIs(const icu::UnicodeString &text, int32_t start, int32_t end, const icu::UnicodeString &word) {
    if (end - start != word.length())
        return false;
    const char16_t *p = text.getBuffer();
    for (int32_t k = 0; k < word.length(); ++k) {
        char16_t c = p[start + k];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != word[k])
            return false;
    }
    return true;
}

void replaceSpoken(icu::UnicodeString &text, const SpokenRule &rule, bool plainScan) {
    if (text.indexOf(char16_t(0x0345)) >= 0) { // a mark that folds to a letter: keep the plain scan
        rule.regex.replaceAll(text, UT::escapedTemplate(rule.replacement));
        return;
    }
    std::optional<UT::Regex::Anchored> anchored;
    if (!plainScan)
        anchored.emplace(rule.regex, text);
    icu::UnicodeString out;
    const int32_t n = text.length();
    int32_t copied = 0, previousEnd = 0;
    UT::forEachRun(
        text, [](UChar32 c) { return UT::isLetter(c); },
        [&](int32_t q, int32_t runEnd) {
            if (q < previousEnd) // inside the last match
                return true;
            if (plainScan ? !asciiRunIs(text, q, runEnd, rule.firstWord)
                          : text.caseCompare(q, runEnd - q, rule.firstWord, U_FOLD_CASE_DEFAULT) != 0)
                return true;
            int32_t w = q;
            while (w > previousEnd) {
                int32_t before = text.moveIndex32(w, -1);
                if (!UT::isRegexSpace(text.char32At(before)))
                    break;
                w = before;
            }
            char16_t m = w > previousEnd ? text[w - 1] : 0;
            int32_t start = (m == u',' || m == u'.' || m == u';' || m == u':') ? w - 1 : w;
            auto end = plainScan ? spokenMatchAt(text, rule, q) : anchored->matchAt(start);
            if (!end)
                return true;
            out.append(text, copied, start - copied);
            out.append(rule.replacement);
            copied = previousEnd = *end;
            return true;
        });
    if (copied == 0 && out.isEmpty())
        return;
    out.append(text, copied, n - copied);
    text = std::move(out);
}

// The first words of the phrases, and each row's number among them.
struct SpokenWords {
    WordRunIndex::Vocabulary vocabulary;
    std::vector<uint32_t> ofRule;
};

const SpokenWords &spokenWords() {
    static const SpokenWords words = [] {
        SpokenWords out;
        for (const SpokenRule &rule : spokenRules())
            out.ofRule.push_back(out.vocabulary.add(std::u16string_view(
                rule.firstWord.getBuffer(), static_cast<std::size_t>(rule.firstWord.length()))));
        return out;
    }();
    return words;
}

icu::UnicodeString spokenPunctuationU(icu::UnicodeString text) {
    // Replacements hold only marks and white space, so what is checked here holds throughout, and
    // the letter runs of the text only ever lose members: the first words are looked up once.
    if (text.indexOf(char16_t(0x0345)) < 0 && !UT::foldsIntoAscii(text)) {
        const SpokenWords &spoken = spokenWords();
        WordRunIndex words(spoken.vocabulary, text, true);
        for (std::size_t r = 0; r < spokenRules().size(); ++r) {
            const SpokenRule &rule = spokenRules()[r];
            const uint32_t first = spoken.ofRule[r];
            if (!words.mayHold(first))
                continue;
            std::vector<std::pair<int32_t, int32_t>> ranges;
            int32_t previousEnd = 0;
            for (int32_t q : words.starts(first)) {
                if (q < previousEnd) // inside the last match
                    continue;
                int32_t w = q;
                while (w > previousEnd) {
                    int32_t before = text.moveIndex32(w, -1);
                    if (!UT::isRegexSpace(text.char32At(before)))
                        break;
                    w = before;
                }
                char16_t m = w > previousEnd ? text[w - 1] : 0;
                int32_t start = isSpokenMark(m) ? w - 1 : w;
                auto end = spokenMatchAt(text, rule, q);
                if (!end)
                    continue;
                ranges.emplace_back(start, *end);
                previousEnd = *end;
            }
            if (ranges.empty())
                continue;
            text = UT::replaced(text, ranges, rule.replacement);
            words.replaced(std::move(ranges), rule.replacement.length(), {});
        }
        return text;
    }
    FoldedRuns runs(text, false);
    const bool plainScan = !UT::foldsIntoAscii(text);
    for (const SpokenRule &rule : spokenRules())
        if (runs.mayMatch(rule.phrase))
            replaceSpoken(text, rule, plainScan);
    return text;
}

// Whether a whole letter run is a filler: e+h+m*, u+h*m+, m{2,} or e{2,}h*, in any case.
bool isFillerRun(const char16_t *p, int32_t start, int32_t end) {
    std::u16string shape; // the run's letters with repeats collapsed, and their counts
    int32_t counts[4] = {};
    for (int32_t k = start; k < end; ++k) {
        char16_t c = p[k];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != u'e' && c != u'h' && c != u'm' && c != u'u')
            return false;
        if (shape.empty() || shape.back() != c) {
            if (shape.size() == 3)
                return false;
            shape.push_back(c);
        }
        ++counts[shape.size() - 1];
    }
    if (shape == u"eh" || shape == u"ehm")
        return true;
    if (shape == u"um" || shape == u"uhm")
        return true;
    if (shape == u"m")
        return counts[0] >= 2;
    if (shape == u"e")
        return counts[0] >= 2;
    return false;
}

// The filler expression's matches are whole letter runs (every alternative is letters only and
// must sit between non-letters), each with one comma or full stop after it. Where nothing folds
// into ASCII only ASCII letters can match it, so the runs are checked by hand.
icu::UnicodeString removeFillersU(icu::UnicodeString text) {
    if (UT::foldsIntoAscii(text)) {
        fillerRegex().replaceAll(text, icu::UnicodeString());
        return text;
    }
    // U+0345 counts as a letter next to a match: case-insensitive \p{L} holds it.
    auto blocks = [](UChar32 c) { return UT::isLetter(c) || c == 0x0345; };
    const char16_t *p = text.getBuffer();
    const int32_t n = text.length();
    icu::UnicodeString out;
    int32_t copied = 0;
    bool changed = false;
    UT::forEachRun(text, blocks, [&](int32_t start, int32_t end) {
        if (start < copied || !isFillerRun(p, start, end))
            return true;
        int32_t matchEnd = end < n && (p[end] == u',' || p[end] == u'.') ? end + 1 : end;
        out.append(text, copied, start - copied);
        copied = matchEnd;
        changed = true;
        return true;
    });
    if (!changed)
        return text;
    out.append(text, copied, n - copied);
    return out;
}

icu::UnicodeString fixAcronymsU(icu::UnicodeString text) {
    auto table = currentAcronyms();
    // Only ASCII text can match an ASCII name unless some character folds into ASCII.
    bool plainScan = !UT::foldsIntoAscii(text);
    // Every replacement only changes letter case: positions, words and runs stay valid throughout.
    std::optional<WordRunIndex> words;
    std::optional<FoldedRuns> runs;
    for (const AcronymRule &rule : table->rules) {
        if (rule.name.isEmpty())
            continue;
        if (plainScan && rule.word) {
            if (!words)
                words.emplace(table->vocabulary, text);
            if (!words->mayHold(*rule.word))
                continue;
            const int32_t m = rule.name.length();
            int32_t lastEnd = 0;
            for (int32_t start : words->starts(*rule.word)) {
                if (start < lastEnd || !rule.literal.matchesAt(text.getBuffer(), text.length(), start))
                    continue;
                text.replace(start, m, rule.name);
                lastEnd = start + m;
            }
            continue;
        }
        if (!runs)
            runs.emplace(text, true);
        if (!runs->mayMatch(rule.runs))
            continue;
        if (plainScan && rule.literal.usable()) {
            rule.literal.replaceAll(text, rule.name);
        } else if (rule.regex.replaceAll(text, rule.replacement) > 0) {
            words.reset(); // a case-insensitive match may differ in length (ß and ss)
            if (UT::foldsIntoAscii(rule.name))
                plainScan = false;
        }
    }
    return text;
}

icu::UnicodeString thousandsU(const icu::UnicodeString &text) {
    icu::UnicodeString out;
    int32_t n = text.length();
    int32_t copied = 0;
    int32_t i = 0;
    const char16_t *p = text.getBuffer();
    while (i < n) {
        if (p[i] < 0x80 && !(p[i] >= u'0' && p[i] <= u'9')) { // the common case, without ICU calls
            ++i;
            continue;
        }
        UChar32 c = text.char32At(i);
        if (!isDigit(c)) {
            i = text.moveIndex32(i, 1);
            continue;
        }
        int32_t start = i;
        std::vector<int32_t> digitStarts;
        while (i < n && isDigit(text.char32At(i))) {
            digitStarts.push_back(i);
            i = text.moveIndex32(i, 1);
        }
        int32_t end = i;
        std::size_t count = digitStarts.size();
        if (count < 5)
            continue;
        if (start > 0) {
            char16_t before = text[start - 1];
            if (before == u'.' || before == u',')
                continue;
        }
        if (end < n && (text[end] == u'.' || text[end] == u',') && end + 1 < n &&
            isDigit(text.char32At(end + 1)))
            continue;
        out.append(text, copied, start - copied);
        for (std::size_t d = 0; d < count; ++d) {
            int32_t ds = digitStarts[d];
            int32_t de = d + 1 < count ? digitStarts[d + 1] : end;
            out.append(text, ds, de - ds);
            std::size_t left = count - (d + 1);
            if (left > 0 && left % 3 == 0)
                out.append(u'.');
        }
        copied = end;
    }
    if (copied == 0)
        return text;
    out.append(text, copied, n - copied);
    return out;
}

icu::UnicodeString spacingU(const icu::UnicodeString &text) {
    return dropRepeatedMarks(spacingRunsAndMarks(text));
}

bool abbreviationOrInitial(const icu::UnicodeString &word) {
    icu::UnicodeString w = UT::lowercased(word);
    auto trimmable = [](char16_t c) { return c == u'(' || c == u'«' || c == u'"' || c == u'\''; };
    int32_t s = 0, e = w.length();
    while (s < e && trimmable(w[s]))
        ++s;
    while (e > s && trimmable(w[e - 1]))
        --e;
    icu::UnicodeString trimmed(w, s, e - s);
    if (abbreviations().count(UT::toUtf8(trimmed)) > 0 || UT::characterCount(trimmed) == 1)
        return true;
    return trimmed.indexOf(u'.') >= 0;
}

// capitalsU where every code unit is a character: the same walk without the boundary list or
// any library call for ASCII.
icu::UnicodeString capitalsByUnit(const icu::UnicodeString &text) {
    const char16_t *p = text.getBuffer();
    const int32_t n = text.length();
    icu::UnicodeString out;
    bool capitaliseNext = true;
    int32_t wordStart = 0; // just after the last white space seen
    int32_t copied = 0;    // text before this offset is already in out
    for (int32_t k = 0; k < n; ++k) {
        const char16_t c = p[k];
        const bool white = UT::isWhiteSpace(c);
        const bool letter = c < 0x80 ? static_cast<unsigned>((c | 0x20) - u'a') < 26 : u_isalpha(c) != 0;
        if (capitaliseNext && letter) {
            out.append(text, copied, k - copied);
            if (c < 0x80)
                out.append(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c);
            else
                out.append(UT::uppercased(icu::UnicodeString(c)));
            copied = k + 1;
            capitaliseNext = false;
        } else {
            const bool nextIsWhite = k + 1 < n && UT::isWhiteSpace(p[k + 1]);
            if (c == u'\n') {
                capitaliseNext = true;
            } else if ((c == u'?' || c == u'!') && nextIsWhite) {
                capitaliseNext = true;
            } else if (c == u'.' && nextIsWhite) {
                capitaliseNext = !abbreviationOrInitial(icu::UnicodeString(text, wordStart, k - wordStart));
            } else if (white || c == u'«' || c == u'(') {
                // keeps its value
            } else {
                capitaliseNext = false;
            }
        }
        if (white)
            wordStart = k + 1;
    }
    out.append(text, copied, n - copied);
    return out;
}

icu::UnicodeString capitalsU(const icu::UnicodeString &text) {
    if (text.isEmpty())
        return text;
    if (UT::oneUnitPerCharacter(text))
        return capitalsByUnit(text);
    std::vector<int32_t> b = UT::characterBoundaries(text);
    std::size_t count = b.size() - 1;
    auto single = [&](std::size_t k, char16_t c) { return b[k + 1] - b[k] == 1 && text[b[k]] == c; };
    icu::UnicodeString out;
    bool capitaliseNext = true;
    int32_t wordStart = 0; // just after the last white space seen
    int32_t copied = 0;    // text before this offset is already in out
    for (std::size_t k = 0; k < count; ++k) {
        int32_t start = b[k], length = b[k + 1] - b[k];
        UChar32 c0 = text.char32At(start);
        bool white = UT::isWhiteSpace(c0);
        if (capitaliseNext && u_isalpha(c0)) {
            out.append(text, copied, start - copied);
            out.append(UT::uppercased(icu::UnicodeString(text, start, length)));
            copied = start + length;
            capitaliseNext = false;
        } else {
            bool nextIsWhite = k + 1 < count && UT::isWhiteSpace(text.char32At(b[k + 1]));
            bool lineFeed = false;
            for (int32_t i = start; i < start + length; ++i)
                lineFeed = lineFeed || text[i] == u'\n';
            if (lineFeed) {
                capitaliseNext = true;
            } else if ((single(k, u'?') || single(k, u'!')) && nextIsWhite) {
                capitaliseNext = true;
            } else if (single(k, u'.') && nextIsWhite) {
                capitaliseNext =
                    !abbreviationOrInitial(icu::UnicodeString(text, wordStart, start - wordStart));
            } else if (white || single(k, u'«') || single(k, u'(')) {
                // keeps its value
            } else {
                capitaliseNext = false;
            }
        }
        if (white)
            wordStart = b[k + 1];
    }
    out.append(text, copied, text.length() - copied);
    return out;
}

} // namespace

std::set<std::string> acronyms() {
    return currentAcronyms()->names;
}

void setAcronyms(std::set<std::string> names) {
    auto table = buildAcronyms(std::move(names));
    std::lock_guard lock(acronymMutex);
    acronymSlot() = std::move(table);
}

const std::set<std::string> &abbreviations() {
    static const std::set<std::string> table = {
        "art",   "artt",  "n",     "nn",    "dott",   "dott.ssa", "avv", "prof", "ing",
        "arch",  "geom",  "rag",   "sig",   "sig.ra", "ecc",      "pag", "pagg", "cfr",
        "lett",  "co",    "comma", "cod",   "proc",   "civ",      "pen", "reg",  "d.lgs",
        "d.p.r", "l",     "s.p.a", "s.r.l", "s.n.c",  "s.a.s",    "p.a", "c.c",  "c.p",
        "c.p.c", "c.p.p", "u.s",   "es",    "ca",     "vs",       "tel", "fax",  "sez",
    };
    return table;
}

std::string spokenPunctuation(std::string_view text) {
    return UT::toUtf8(spokenPunctuationU(UT::fromUtf8(text)));
}
std::string removeFillers(std::string_view text) {
    return UT::toUtf8(removeFillersU(UT::fromUtf8(text)));
}
std::string fixAcronyms(std::string_view text) {
    return UT::toUtf8(fixAcronymsU(UT::fromUtf8(text)));
}
std::string thousands(std::string_view text) {
    return UT::toUtf8(thousandsU(UT::fromUtf8(text)));
}
std::string spacing(std::string_view text) {
    return UT::toUtf8(spacingU(UT::fromUtf8(text)));
}
std::string capitals(std::string_view text) {
    return UT::toUtf8(capitalsU(UT::fromUtf8(text)));
}

std::string clean(std::string_view text) {
    icu::UnicodeString t = UT::fromUtf8(text);
    t = spokenPunctuationU(std::move(t));
    t = removeFillersU(std::move(t));
    t = fixAcronymsU(std::move(t));
    t = thousandsU(t);
    t = spacingU(std::move(t));
    t = UT::trimmedWhiteSpace(t);
    t = capitalsU(t);
    return UT::toUtf8(t);
}

} // namespace HarkenerCore::TextCleanup
