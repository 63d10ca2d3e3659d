#include "HarkenerCore/CorrectionLearning.h"

#include "HarkenerCore/UnicodeText.h"

#include <unicode/uchar.h>

#include <algorithm>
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

std::vector<Op> align(const std::vector<std::string> &a, const std::vector<std::string> &b) {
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
