#include "lexaro/fst/grammars/zh/MandarinGrammars.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/JoinedClasses.h"
#include "lexaro/fst/compiler/classes/JoinedSentenceGrammar.h"

#include <array>
#include <map>
#include <stdexcept>
#include <string>

namespace lexaro::fst::grammars::zh {

namespace cx = compiler;
namespace cc = compiler::classes;

namespace {

constexpr int kMandarinGroups = 4; // 10^16 and up are read digit by digit
constexpr float kMandarinSpelledCost = 0.5f;

// Adds states from `from` to `to` reading the digit `in` and writing `spoken`.
void addPath(cx::Fst &f, int from, int to, char in, const std::string &spoken) {
    using Arc = ::fst::StdArc;
    const auto weight = ::fst::TropicalWeight::One();
    const int label = static_cast<unsigned char>(in);
    if (spoken.empty()) {
        f.AddArc(from, Arc(label, 0, weight, to));
        return;
    }
    int at = from;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        const int next = i + 1 == spoken.size() ? to : f.AddState();
        f.AddArc(at, Arc(i == 0 ? label : 0, static_cast<unsigned char>(spoken[i]), weight, next));
        at = next;
    }
}

class MandarinNumbers {
public:
    explicit MandarinNumbers(const std::filesystem::path &tables) {
        for (const auto &[number, word] : cx::readTsvTable(tables / "number_words.tsv"))
            words_[std::stoll(number)] = word;
    }

    const std::string &of(long long n) const {
        const auto found = words_.find(n);
        if (found == words_.end())
            throw std::runtime_error("Mandarin number_words.tsv has no " + std::to_string(n));
        return found->second;
    }

    // `length` digits read as one group of four at most, without the group's unit. Zeros between
    // digits say 零 once; a lower group (after a higher one) below a thousand starts with 零; ten to
    // nineteen at the head of a number drop the one.
    cx::Fst group(int length, bool highest) const {
        enum GroupMode : int { kNothingYet, kWritten, kZeroPending };
        const std::array<std::string, 4> places{"", of(10), of(100), of(1000)};
        auto state = [](int remaining, int mode) { return remaining * 3 + mode; };
        cx::Fst f;
        for (int s = 0; s < (length + 1) * 3; ++s)
            f.AddState();
        f.SetStart(state(length, highest ? kNothingYet : kWritten));
        for (int mode = kNothingYet; mode <= kZeroPending; ++mode)
            f.SetFinal(state(0, mode), ::fst::TropicalWeight::One());
        for (int remaining = length; remaining > 0; --remaining) {
            const int place = remaining - 1;
            for (int mode = kNothingYet; mode <= kZeroPending; ++mode) {
                const int from = state(remaining, mode);
                if (mode != kNothingYet)
                    addPath(f, from, state(place, kZeroPending), '0', "");
                for (int d = 1; d <= 9; ++d) {
                    std::string spoken = mode == kZeroPending ? of(0) : "";
                    spoken += place == 1 && d == 1 && mode == kNothingYet
                                  ? of(10)
                                  : of(d) + places[static_cast<std::size_t>(place)];
                    addPath(f, from, state(place, kWritten), static_cast<char>('0' + d), spoken);
                }
            }
        }
        return cx::optimize(f);
    }

    // Digit strings without leading zeros, below 10^16. An empty lower group says nothing, not even
    // its unit.
    cx::Fst number() const {
        const std::array<std::string, kMandarinGroups> units{"", of(10000), of(100000000), of(1000000000000)};
        std::vector<cx::Fst> heads;
        for (int length = 1; length <= 4; ++length)
            heads.push_back(group(length, true));
        const cx::Fst head = cx::optimize(cx::unite(heads));
        const cx::Fst nonEmpty =
            cx::compose(cx::difference(cc::digitsOf(4), cx::accept("0000")), group(4, false));
        std::vector<cx::Fst> lengths;
        for (int top = 0; top < kMandarinGroups; ++top) {
            std::vector<cx::Fst> parts{head, cx::insert(units[static_cast<std::size_t>(top)])};
            for (int g = top - 1; g >= 0; --g)
                parts.push_back(
                    cx::unite({cx::remove("0000"),
                               cx::concat({nonEmpty, cx::insert(units[static_cast<std::size_t>(g)])})}));
            lengths.push_back(cx::concat(parts));
        }
        return cx::optimize(cx::unite(lengths));
    }

private:
    std::map<long long, std::string> words_;
};

cx::Fst mandarinInteger(const MandarinNumbers &numbers, const std::filesystem::path &tables) {
    const cx::Fst number = numbers.number();
    const cx::Fst zeros = cx::closure(cx::remove("0"));
    const cx::Fst grouped = cc::joinedGroupedDigits();
    return cx::optimize(
        cx::unite({cx::concat({zeros, number}), cx::concat({zeros, cx::cross("0", numbers.of(0))}),
                   cx::compose(grouped, number),
                   cx::weighted(cc::joinedSpelled(tables / "digits.tsv"), kMandarinSpelledCost)}));
}

// The numbers `digits` accepts, read and followed by `counter`.
cx::Fst counted(const cx::Fst &integer, const cx::Fst &digits, const std::string &counter) {
    return cx::optimize(cx::concat({cx::compose(digits, integer), cx::insert(counter)}));
}

cc::ClassGrammar mandarinDate(const cx::Fst &integer, const std::filesystem::path &tables) {
    const cc::WordTable words(tables / "counters.tsv");
    // The year is read digit by digit ('2024年' 二零二四年), the month and day as numbers of one or two
    // digits, as the Mandarin front end reads them.
    const cx::Fst oneOrTwo = cx::concat({cc::digitChar(), cx::optional(cc::digitChar())});
    const cx::Fst year = cc::fieldOf(
        "year", cx::concat({cx::compose(cc::digitsOf(4), cc::joinedSpelled(tables / "digits.tsv")),
                            cx::insert(words.wordOf("year"))}));
    const cx::Fst month = cc::fieldOf("month", counted(integer, oneOrTwo, words.wordOf("month")));
    const cx::Fst day = cc::fieldOf("day", counted(integer, oneOrTwo, words.wordOf("day")));
    const cx::Fst dayMark = cx::unite({cx::remove("日"), cx::remove("号")});
    const cx::Fst separator = cx::unite({cx::remove("-"), cx::remove("/")});
    const cx::Fst written = cx::concat(
        {year, cx::remove("年"),
         cx::optional(cx::concat({month, cx::remove("月"), cx::optional(cx::concat({day, dayMark}))}))});
    const cx::Fst numeric = cx::concat({year, separator, month, separator, day, cx::optional(dayMark)});
    const cx::Fst reader = cx::concat(
        {cc::sayField("year"), cx::optional(cc::sayField("month")), cx::optional(cc::sayField("day"))});
    return {cx::optimize(cc::classTokenOf("date", cx::unite({written, numeric}))),
            cx::optimize(cc::classTokenReader("date", reader))};
}

cc::ClassGrammar mandarinTime(const cx::Fst &integer, const std::filesystem::path &tables) {
    const cc::WordTable words(tables / "counters.tsv");
    // Hours of one or two digits, minutes and seconds of two, as the Mandarin front end reads them;
    // all are spoken: '10:00' 十点零分.
    const cx::Fst oneOrTwo = cx::concat({cc::digitChar(), cx::optional(cc::digitChar())});
    const cx::Fst hours = cc::fieldOf("hours", counted(integer, oneOrTwo, words.wordOf("hours")));
    auto twoDigits = [&](const std::string &counter) { return counted(integer, cc::digitsOf(2), counter); };
    const cx::Fst minutes = cc::fieldOf("minutes", twoDigits(words.wordOf("minutes")));
    const cx::Fst seconds = cc::fieldOf("seconds", twoDigits(words.wordOf("seconds")));
    const cx::Fst fields =
        cx::concat({hours, cx::remove(":"), minutes, cx::optional(cx::concat({cx::remove(":"), seconds}))});
    const cx::Fst reader =
        cx::concat({cc::sayField("hours"), cc::sayField("minutes"), cx::optional(cc::sayField("seconds"))});
    return {cx::optimize(cc::classTokenOf("time", fields)),
            cx::optimize(cc::classTokenReader("time", reader))};
}

} // namespace

cc::JoinedLanguage mandarinDescription(const std::filesystem::path &tables) {
    const MandarinNumbers numbers(tables);
    cc::JoinedLanguage language;
    language.integer = mandarinInteger(numbers, tables);
    language.dropTrailingZeros = true;
    language.date = mandarinDate(language.integer, tables);
    language.time = mandarinTime(language.integer, tables);
    language.tables = tables;
    return language;
}

LanguageGrammars buildMandarin(const std::filesystem::path &tables) {
    const auto grammar = cc::joinedLanguageGrammar(mandarinDescription(tables));
    return LanguageGrammars{"zh", grammar.classify, grammar.verbalize, std::nullopt};
}

} // namespace lexaro::fst::grammars::zh
