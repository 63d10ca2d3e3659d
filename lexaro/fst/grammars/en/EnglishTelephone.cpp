#include "lexaro/fst/grammars/en/EnglishTelephone.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

constexpr std::string_view kPhoneSeparators = " ()-.";

// Digit groups spoken digit by digit, ", " between groups: a separator closes a group, a "+" is
// skipped without closing it. States: before the first group, inside a group, after a group.
cx::Fst phoneSpokenGroups(const std::vector<std::string> &digitWords) {
    using PhoneArc = ::fst::StdArc;
    cx::Fst f;
    const auto before = f.AddState(), inside = f.AddState(), after = f.AddState();
    f.SetStart(before);
    f.SetFinal(inside, PhoneArc::Weight::One());
    f.SetFinal(after, PhoneArc::Weight::One());
    auto path = [&f](int from, const std::string &in, const std::string &out, int to) {
        int state = from;
        const std::size_t length = std::max(in.size(), out.size());
        for (std::size_t i = 0; i < length; ++i) {
            const int next = i + 1 == length ? to : f.AddState();
            const int ilabel = i < in.size() ? static_cast<unsigned char>(in[i]) : 0;
            const int olabel = i < out.size() ? static_cast<unsigned char>(out[i]) : 0;
            f.AddArc(state, PhoneArc(ilabel, olabel, PhoneArc::Weight::One(), next));
            state = next;
        }
    };
    for (int d = 0; d < 10; ++d) {
        const std::string digit(1, static_cast<char>('0' + d));
        path(before, digit, digitWords[static_cast<std::size_t>(d)], inside);
        path(inside, digit, std::string(" ") + digitWords[static_cast<std::size_t>(d)], inside);
        path(after, digit, std::string(", ") + digitWords[static_cast<std::size_t>(d)], inside);
    }
    for (char c : kPhoneSeparators) {
        const std::string separator(1, c);
        path(before, separator, "", before);
        path(inside, separator, "", after);
        path(after, separator, "", after);
    }
    path(before, "+", "", before);
    path(inside, "+", "", inside);
    path(after, "+", "", after);
    return f;
}

// Strings of digits, separators and "+" holding from `low` to `high` digits.
cx::Fst digitCountBetween(int low, int high) {
    const cx::Fst digit = anyDigit();
    const cx::Fst rest = cx::closure(cx::charClass(" ()-.+"));
    std::vector<cx::Fst> parts;
    for (int i = 0; i < low; ++i)
        parts.push_back(cx::concat({rest, digit}));
    for (int i = low; i < high; ++i)
        parts.push_back(cx::optional(cx::concat({rest, digit})));
    parts.push_back(rest);
    return cx::concat(parts);
}

// The groupings telephone numbers are written in, as the rule has them: the North American 3-4,
// 3-3-4 and 1-3-3-4; a trunk "0" leading 9 to 12 digits; after "+", groups of one to eight digits,
// at most 15 in all. Numbers that merely stand side by side are none of these.
cx::Fst telephoneGrouping() {
    const cx::Fst digit = anyDigit();
    const cx::Fst gap = cx::plus(cx::charClass(kPhoneSeparators));
    const cx::Fst lead = cx::closure(cx::charClass(kPhoneSeparators));
    const auto group = [&](int size) {
        return cx::concat(std::vector<cx::Fst>(static_cast<std::size_t>(size), digit));
    };
    const auto groupsOf = [&](std::initializer_list<int> sizes) {
        std::vector<cx::Fst> parts{lead};
        for (int size : sizes) {
            if (parts.size() > 1)
                parts.push_back(gap);
            parts.push_back(group(size));
        }
        return cx::concat(parts);
    };
    const cx::Fst northAmerican = cx::unite({groupsOf({3, 4}), groupsOf({3, 3, 4}), groupsOf({1, 3, 3, 4})});
    const cx::Fst anyGroup = cx::plus(digit);
    const cx::Fst trunkHead =
        cx::concat({cx::accept("0"), digit, cx::optional(digit), cx::optional(digit), cx::optional(digit)});
    const cx::Fst trunk = cx::compose(cx::concat({lead, trunkHead, cx::closure(cx::concat({gap, anyGroup})),
                                                  gap, group(3), cx::closure(digit)}),
                                      digitCountBetween(9, 12));
    std::vector<cx::Fst> upToEight{digit};
    for (int i = 1; i < 8; ++i)
        upToEight.push_back(cx::optional(digit));
    const cx::Fst shortGroup = cx::concat(upToEight);
    const cx::Fst international =
        cx::compose(cx::concat({cx::accept("+"), lead, shortGroup, cx::plus(cx::concat({gap, shortGroup}))}),
                    digitCountBetween(1, 15));
    return cx::optimize(cx::unite({northAmerican, trunk, international}));
}

} // namespace

ClassGrammar telephoneClass(const EnglishNumbers &n) {
    const cx::Fst digit = anyDigit();
    const cx::Fst separator = cx::charClass(kPhoneSeparators);
    const cx::Fst other = cx::unite({separator, cx::accept("+")});
    const cx::Fst allowed = cx::closure(cx::unite({digit, other}));
    // At least seven digits and one separator. In a sentence the number starts with a digit, "+" or
    // "(", ends in a digit and its brackets come in pairs, so a bracket, sign or full stop around it
    // stays the sentence's own.
    std::vector<cx::Fst> sevenDigits;
    for (int i = 0; i < 7; ++i)
        sevenDigits.push_back(cx::concat({cx::closure(other), digit}));
    sevenDigits.push_back(allowed);
    const cx::Fst unbracketed = cx::closure(cx::unite({digit, cx::charClass(" -.+")}));
    const cx::Fst pairedBrackets = cx::concat(
        {unbracketed, cx::closure(cx::concat({cx::accept("("), unbracketed, cx::accept(")"), unbracketed}))});
    const cx::Fst shape = cx::optimize(cx::compose(
        cx::compose(cx::compose(cx::concat(sevenDigits), cx::concat({allowed, separator, allowed})),
                    pairedBrackets),
        cx::concat({cx::unite({digit, cx::charClass("+(")}), cx::closure(cx::sigma()), digit})));
    const cx::Fst grouped = cx::optimize(cx::compose(shape, telephoneGrouping()));
    const cx::Fst groups = phoneSpokenGroups(n.digitWords);
    const cx::Fst digitForm =
        cx::compose(grouped, cx::unite({cx::concat({tagValue("country_code", cx::cross("+", "plus")),
                                                    tagValue("number_part", groups)}),
                                        cx::compose(cx::concat({cx::sigma("+"), cx::closure(cx::sigma())}),
                                                    tagValue("number_part", groups))}));

    // Vanity numbers: more than two parts between dashes, each all digits or all capitals, both kinds.
    const cx::Fst digits = cx::plus(digit);
    const cx::Fst capitals = cx::plus(cx::charClass("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    const cx::Fst part = cx::unite({digits, capitals});
    const cx::Fst dash = cx::accept("-");
    const cx::Fst threeParts = cx::concat({part, dash, part, cx::plus(cx::concat({dash, part}))});
    auto holding = [&](const cx::Fst &kind) {
        return cx::concat(
            {cx::closure(cx::concat({part, dash})), kind, cx::closure(cx::concat({dash, part}))});
    };
    const cx::Fst vanityShape =
        cx::optimize(cx::compose(cx::compose(threeParts, holding(digits)), holding(capitals)));
    const cx::Fst number = cx::compose(digits, n.words);
    const cx::Fst vanity = cx::compose(
        vanityShape,
        tagValue("number_part",
                 cx::concat({cx::closure(cx::unite({cx::concat({number, cx::cross("-", ", ")}),
                                                    cx::concat({capitals, cx::cross("-", " ")})})),
                             cx::unite({number, capitals})})));

    const cx::Fst reader = cx::concat(
        {cx::optional(readValue("country_code", copyValue())), readValue("number_part", copyValue())});
    return {cx::optimize(classToken("telephone", cx::unite({vanity, digitForm}))),
            cx::optimize(classReader("telephone", reader))};
}

} // namespace lexaro::fst::grammars::en
