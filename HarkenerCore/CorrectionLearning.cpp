#include "HarkenerCore/CorrectionLearning.h"

#include "HarkenerCore/UnicodeText.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

namespace HarkenerCore::CorrectionLearning {

namespace UT = UnicodeText;

namespace {

// Words too common to learn a correction of on their own.
const std::set<std::string> &commonCorrectionWords() {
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

bool isCommonCorrectionWord(const std::string &key) {
    return commonCorrectionWords().count(key) > 0;
}

} // namespace

std::vector<Token> tokens(std::string_view text) {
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

namespace {

struct Step {
    bool equal;
    std::optional<std::size_t> a, b;
};

// How the backtrace leaves a cell, decided while the table is filled so that only one byte per cell is kept.
enum class Move : uint8_t { equal, changed, removed, inserted };

// The edit-distance table restricted to the cells that a path of at most maxEdits edits can cross: the
// diagonal offset t = i - j costs |t| to reach and |t - (|a| - |b|)| to leave. Every cell of a path within
// the budget, and every neighbour the backtrace compares it with, keeps its exact value there, so the moves
// match those of the whole table. Nothing when the distance exceeds maxEdits.
std::optional<std::vector<Step>> bandedSteps(const std::vector<std::string> &a,
                                             const std::vector<std::string> &b, std::size_t maxEdits) {
    const std::size_t n = a.size(), m = b.size();
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(m);
    const std::size_t spread = static_cast<std::size_t>(delta < 0 ? -delta : delta);
    if (spread > maxEdits)
        return std::nullopt;
    const std::ptrdiff_t slack = static_cast<std::ptrdiff_t>((maxEdits - spread) / 2);
    const std::ptrdiff_t lo = std::min<std::ptrdiff_t>(0, delta) - slack;
    const std::ptrdiff_t hi = std::max<std::ptrdiff_t>(0, delta) + slack;
    const std::size_t width = static_cast<std::size_t>(hi - lo + 1);
    constexpr std::size_t unreachable = std::numeric_limits<std::size_t>::max() / 2;

    auto inBand = [&](std::size_t i, std::size_t j) {
        const std::ptrdiff_t t = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(j);
        return j <= m && t >= lo && t <= hi;
    };
    auto column = [&](std::size_t i, std::size_t j) {
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(j) - lo);
    };
    std::vector<Move> moves((n + 1) * width);
    std::vector<std::size_t> previous(m + 1, unreachable), current(m + 1, unreachable);
    for (std::size_t i = 0; i <= n; ++i) {
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(i) - hi);
        const std::ptrdiff_t last =
            std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(m), static_cast<std::ptrdiff_t>(i) - lo);
        for (std::ptrdiff_t sj = first; sj <= last; ++sj) {
            const std::size_t j = static_cast<std::size_t>(sj);
            const std::size_t up = i > 0 && inBand(i - 1, j) ? previous[j] : unreachable;
            const std::size_t diag = i > 0 && j > 0 && inBand(i - 1, j - 1) ? previous[j - 1] : unreachable;
            const std::size_t left = j > 0 && sj > first ? current[j - 1] : unreachable;
            const bool same = i > 0 && j > 0 && a[i - 1] == b[j - 1];
            std::size_t d;
            if (i == 0)
                d = j;
            else if (j == 0)
                d = i;
            else
                d = std::min({diag + (same ? 0 : 1), up + 1, left + 1});
            current[j] = d;
            Move move = Move::inserted;
            if (same && d == diag)
                move = Move::equal;
            else if (i > 0 && j > 0 && d == diag + 1)
                move = Move::changed;
            else if (i > 0 && d == up + 1)
                move = Move::removed;
            moves[i * width + column(i, j)] = move;
        }
        std::swap(previous, current);
    }
    if (previous[m] > maxEdits)
        return std::nullopt;

    std::vector<Step> steps;
    std::size_t i = n, j = m;
    while (i > 0 || j > 0) {
        switch (moves[i * width + column(i, j)]) {
        case Move::equal:
            steps.push_back({true, i - 1, j - 1});
            --i, --j;
            break;
        case Move::changed:
            steps.push_back({false, i - 1, j - 1});
            --i, --j;
            break;
        case Move::removed:
            steps.push_back({false, i - 1, std::nullopt});
            --i;
            break;
        case Move::inserted:
            steps.push_back({false, std::nullopt, j - 1});
            --j;
            break;
        }
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

std::vector<Op> grouped(const std::vector<Step> &steps) {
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

} // namespace

std::vector<Op> align(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    // Never more edits than the longer list has words.
    return *alignWithin(a, b, std::max(a.size(), b.size()));
}

std::optional<std::vector<Op>> alignWithin(const std::vector<std::string> &a,
                                           const std::vector<std::string> &b, std::size_t maxEdits) {
    // A user's correction touches few words: try narrow bands first, so a long text costs about its length.
    for (std::size_t budget = std::min<std::size_t>(maxEdits, 16);; budget = std::min(maxEdits, budget * 4)) {
        if (std::optional<std::vector<Step>> steps = bandedSteps(a, b, budget))
            return grouped(*steps);
        if (budget == maxEdits)
            return std::nullopt;
    }
}

std::vector<Pair> swaps(std::string_view original, std::string_view edited) {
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
    // An alignment with more changed words than this is refused below anyway (the changed count is the
    // edit distance), so the search never looks further.
    const double allowed = 0.4 * static_cast<double>(std::max(ta.size(), tb.size()));
    std::optional<std::vector<Op>> aligned =
        alignWithin(ka, kb, static_cast<std::size_t>(std::floor(allowed)));
    if (!aligned)
        return {};
    const std::vector<Op> &ops = *aligned;
    std::size_t changed = 0;
    for (const Op &op : ops)
        if (!op.equal)
            changed += std::max(op.a.size(), op.b.size());
    if (static_cast<double>(changed) > allowed)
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
            if (x.text != y.text && !isCommonCorrectionWord(x.key))
                pairs.emplace_back(x.text, y.text);
            continue;
        }
        if (op.a.empty() || op.b.empty() || op.a.size() > 4 || op.b.size() > 4)
            continue;
        std::string wrong = joined(ta, op.a), right = joined(tb, op.b);
        if (op.a.size() == 1 &&
            (isCommonCorrectionWord(ta[op.a[0]].key) || isCommonCorrectionWord(tb[op.b[0]].key))) {
            std::size_t ia = op.a.front(), ib = op.b.front();
            if (ia == 0 || ib == 0)
                continue;
            const Token &pa = ta[ia - 1];
            const Token &pb = tb[ib - 1];
            if (pa.key != pb.key || isCommonCorrectionWord(pa.key))
                continue;
            wrong = pa.text + " " + wrong;
            right = pb.text + " " + right;
        }
        pairs.emplace_back(std::move(wrong), std::move(right));
    }
    return pairs;
}

} // namespace HarkenerCore::CorrectionLearning
