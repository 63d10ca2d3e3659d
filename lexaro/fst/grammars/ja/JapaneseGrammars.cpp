#include "lexaro/fst/grammars/ja/JapaneseGrammars.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/JoinedClasses.h"
#include "lexaro/fst/compiler/classes/JoinedSentenceGrammar.h"

#include <map>
#include <stdexcept>
#include <string>

namespace lexaro::fst::grammars::ja {

namespace cx = compiler;
namespace cc = compiler::classes;

namespace {

constexpr std::size_t kJapaneseDigits = 9; // ten digits and more are read digit by digit
constexpr float kJapaneseSpelledCost = 0.5f;

// Readings of digit strings in hiragana, built from the reading table (keys are digit strings, "."
// and "01000" for a thousand inside a larger number).
class JapaneseNumbers {
public:
    explicit JapaneseNumbers(const std::filesystem::path &tables) {
        for (const auto &[key, reading] : cx::readTsvTable(tables / "number_words.tsv"))
            readings_[key] = reading;
    }

    const std::string &of(const std::string &key) const {
        const auto found = readings_.find(key);
        if (found == readings_.end())
            throw std::runtime_error("Japanese number_words.tsv has no \"" + key + "\"");
        return found->second;
    }

    std::string one(char d) const { return of(std::string(1, d)); }

    // Digit strings without leading zeros, up to nine digits. Every digit is read by its place alone;
    // a thousand alone is せん, inside a larger number いっせん.
    cx::Fst number() const {
        const cx::Fst man = cx::insert(of("10000"));
        const cx::Fst tail = places(4, false, false);
        std::vector<cx::Fst> alone, heads;
        for (int length = 1; length <= 4; ++length) {
            alone.push_back(places(length, true, true));
            heads.push_back(places(length, true, false));
        }
        cx::StringPairs firsts;
        for (char d = '1'; d <= '9'; ++d)
            firsts.emplace_back(std::string(1, d), one(d) + of("100000000"));
        const cx::Fst middle = cx::unite(
            {cx::remove("0000"),
             cx::concat({cx::compose(cx::difference(cc::digitsOf(4), cx::accept("0000")), tail), man})});
        return cx::optimize(cx::unite({cx::unite(alone), cx::concat({cx::unite(heads), man, tail}),
                                       cx::concat({cx::stringMap(firsts), middle, tail})}));
    }

private:
    // The last `length` places of a group of four; a zero says nothing.
    cx::Fst places(int length, bool firstNonZero, bool alone) const {
        std::vector<cx::Fst> parts;
        for (int place = length - 1; place >= 0; --place) {
            cx::StringPairs pairs;
            for (char d = place == length - 1 && firstNonZero ? '1' : '0'; d <= '9'; ++d)
                pairs.emplace_back(std::string(1, d), placeReading(place, d, alone));
            parts.push_back(cx::stringMap(pairs));
        }
        return cx::optimize(cx::concat(parts));
    }

    std::string placeReading(int place, char d, bool alone) const {
        if (d == '0')
            return "";
        const std::string digit(1, d);
        switch (place) {
        case 0:
            return one(d);
        case 1:
            return d == '1' ? of("10") : one(d) + of("10");
        case 2:
            return d == '1'                           ? of("100")
                   : d == '3' || d == '6' || d == '8' ? of(digit + "00")
                                                      : one(d) + of("100");
        default:
            return d == '1'               ? of(alone ? "1000" : "01000")
                   : d == '3' || d == '8' ? of(digit + "000")
                                          : one(d) + of("1000");
        }
    }

    std::map<std::string, std::string> readings_;
};

cx::Fst atMostDigits(std::size_t count) {
    std::vector<cx::Fst> lengths;
    for (std::size_t n = 1; n <= count; ++n)
        lengths.push_back(cc::digitsOf(static_cast<int>(n)));
    return cx::unite(lengths);
}

cx::Fst japaneseInteger(const JapaneseNumbers &numbers, const std::filesystem::path &tables) {
    const cx::Fst zeros = cx::closure(cx::remove("0"));
    // Leading zeros go as long as the run fits nine digits: '007' なな, '000' ゼロ.
    const cx::Fst read = cx::compose(atMostDigits(kJapaneseDigits),
                                     cx::unite({cx::concat({zeros, numbers.number()}),
                                                cx::concat({zeros, cx::cross("0", numbers.one('0'))})}));
    const cx::Fst spelled = cx::weighted(cc::joinedSpelled(tables / "digits.tsv"), kJapaneseSpelledCost);
    // Commas between groups are dropped before counting the digits: '1,000' せん.
    const cx::Fst grouped = cc::joinedGroupedDigits();
    return cx::optimize(cx::unite({read, spelled, cx::compose(grouped, cx::unite({read, spelled}))}));
}

// A number's reading followed by a counter, with the sound changes of `sound_changes.tsv`: a reading
// ending in one of the counter's endings has that ending replaced and takes the counter's changed
// form; any other takes the counter as it is. `withCounter` false keeps the changed reading alone.
cx::Fst counted(const std::filesystem::path &tables, const std::string &counter, bool withCounter) {
    std::vector<cx::Fst> changed, endings;
    for (const auto &row : cc::readTableRows(tables / "sound_changes.tsv", 4)) {
        if (row[0] != counter)
            continue;
        changed.push_back(cx::concat(
            {cx::closure(cx::sigma()), cx::cross(row[1], row[2]), cx::insert(withCounter ? row[3] : "")}));
        endings.push_back(cx::concat({cx::closure(cx::sigma()), cx::accept(row[1])}));
    }
    const cx::Fst others = endings.empty() ? cx::closure(cx::sigma())
                                           : cx::difference(cx::closure(cx::sigma()), cx::unite(endings));
    changed.push_back(cx::concat({others, cx::insert(withCounter ? counter : "")}));
    return cx::optimize(cx::unite(changed));
}

cc::ClassGrammar japaneseDate(const cx::Fst &integer, const std::filesystem::path &tables) {
    const cc::WordTable words(tables / "counters.tsv");
    const cx::Fst yearDigits = cx::concat({cc::nonZeroDigitChar(), cx::optional(cc::digitChar()),
                                           cx::optional(cc::digitChar()), cx::optional(cc::digitChar())});
    auto year = [&](const cx::Fst &digits) {
        return cc::fieldOf(
            "year", cx::compose(cx::compose(digits, integer), counted(tables, words.wordOf("year"), true)));
    };
    const cx::Fst month =
        cc::fieldOf("month", cx::compose(cx::compose(cc::joinedNumbersBetween(1, 12, true), integer),
                                         counted(tables, words.wordOf("month"), true)));
    // Days one to ten, and a few above, have readings of their own.
    std::map<int, std::string> ownDays;
    for (const auto &[day, reading] : cx::readTsvTable(tables / "days.tsv"))
        ownDays[std::stoi(day)] = reading;
    std::vector<cx::Fst> days;
    for (int d = 1; d <= 31; ++d) {
        const cx::Fst written = cc::joinedNumbersBetween(d, d, true);
        const auto own = ownDays.find(d);
        days.push_back(own != ownDays.end()
                           ? cx::compose(written, cx::concat({cx::closure(cx::remove("0")),
                                                              cx::cross(std::to_string(d), own->second)}))
                           : cx::concat({cx::compose(written, integer), cx::insert(words.wordOf("day"))}));
    }
    const cx::Fst day = cc::fieldOf("day", cx::optimize(cx::unite(days)));
    const cx::Fst monthDay =
        cx::concat({month, cx::remove("月"), cx::optional(cx::concat({day, cx::remove("日")}))});
    const cx::Fst written =
        cx::unite({cx::concat({year(yearDigits), cx::remove("年"), cx::optional(monthDay)}), monthDay});
    const cx::Fst separator = cx::unite({cx::remove("-"), cx::remove("/")});
    const cx::Fst numeric = cx::concat({year(cc::digitsOf(4)), separator, month, separator, day});
    const cx::Fst reader =
        cx::concat({cx::optional(cc::sayField("year")), cx::optional(cc::sayField("month")),
                    cx::optional(cc::sayField("day"))});
    return {cx::optimize(cc::classTokenOf("date", cx::unite({written, numeric}))),
            cx::optimize(cc::classTokenReader("date", reader))};
}

cc::ClassGrammar japaneseTime(const cx::Fst &integer, const std::filesystem::path &tables) {
    const cc::WordTable words(tables / "counters.tsv");
    const cx::Fst hours =
        cc::fieldOf("hours", cx::compose(cx::compose(cc::joinedNumbersBetween(0, 24, true), integer),
                                         counted(tables, words.wordOf("hours"), true)));
    auto sixty = [&](const std::string &counter, bool twoDigits) {
        // On a clock the minutes keep two digits; before 分 they are written as they are.
        const cx::Fst written = twoDigits
                                    ? cx::compose(cc::digitsOf(2), cc::joinedNumbersBetween(1, 59, true))
                                    : cc::joinedNumbersBetween(1, 59, false);
        return cx::compose(cx::compose(written, integer), counted(tables, counter, true));
    };
    // A full hour says no minutes: '4:00' よじ.
    const cx::Fst minutes =
        cx::unite({cc::fieldOf("minutes", sixty(words.wordOf("minutes"), true)), cx::remove("00")});
    const cx::Fst seconds =
        cx::unite({cc::fieldOf("seconds", sixty(words.wordOf("seconds"), true)), cx::remove("00")});
    const cx::Fst clock =
        cx::concat({hours, cx::remove(":"), minutes, cx::optional(cx::concat({cx::remove(":"), seconds}))});
    const cx::Fst written =
        cx::concat({hours, cx::remove("時"),
                    cx::optional(cx::concat(
                        {cc::fieldOf("minutes", sixty(words.wordOf("minutes"), false)), cx::remove("分")}))});
    const cx::Fst reader = cx::concat({cc::sayField("hours"), cx::optional(cc::sayField("minutes")),
                                       cx::optional(cc::sayField("seconds"))});
    return {cx::optimize(cc::classTokenOf("time", cx::unite({clock, written}))),
            cx::optimize(cc::classTokenReader("time", reader))};
}

} // namespace

cc::JoinedLanguage japaneseDescription(const std::filesystem::path &tables) {
    const JapaneseNumbers numbers(tables);
    const cc::WordTable words(tables / "counters.tsv");
    cc::JoinedLanguage language;
    language.integer = japaneseInteger(numbers, tables);
    language.dropTrailingZeros = false;
    const std::string yen = words.wordOf("yen");
    language.amountForms[yen] = cx::optimize(cx::compose(language.integer, counted(tables, yen, false)));
    language.date = japaneseDate(language.integer, tables);
    language.time = japaneseTime(language.integer, tables);
    language.tables = tables;
    return language;
}

LanguageGrammars buildJapanese(const std::filesystem::path &tables) {
    const auto grammar = cc::joinedLanguageGrammar(japaneseDescription(tables));
    return LanguageGrammars{"ja", grammar.classify, grammar.verbalize, std::nullopt};
}

} // namespace lexaro::fst::grammars::ja
