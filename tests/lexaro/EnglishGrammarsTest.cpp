// The English grammars against the English forward rules: the shared forward table, generated spans
// of every class, sentences, the tags classify writes, and one verbalize run per token.
#include "lexaro/fst/Driver.h"
#include "lexaro/fst/Engine.h"
#include "lexaro/fst/Grammars.h"
#include "lexaro/nemo.h"
#include "lexaro/tn/en/Cardinal.h"
#include "lexaro/tn/en/Date.h"
#include "lexaro/tn/en/Decimal.h"
#include "lexaro/tn/en/Electronic.h"
#include "lexaro/tn/en/Fraction.h"
#include "lexaro/tn/en/Math.h"
#include "lexaro/tn/en/Measure.h"
#include "lexaro/tn/en/Money.h"
#include "lexaro/tn/en/Ordinal.h"
#include "lexaro/tn/en/Range.h"
#include "lexaro/tn/en/Roman.h"
#include "lexaro/tn/en/Telephone.h"
#include "lexaro/tn/en/Time.h"
#include "lexaro/tn/en/Whitelist.h"
#include "tests/support/EnglishForwardTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string englishFst(const std::string &text) {
    char *raw = nemo_tn_fst(text.c_str(), "en");
    if (raw == nullptr)
        return "<null>";
    std::string result(raw);
    nemo_free_string(raw);
    return result;
}

std::string englishRules(const std::string &text) {
    char *raw = nemo_tn_normalize(text.c_str());
    if (raw == nullptr)
        return "<null>";
    std::string result(raw);
    nemo_free_string(raw);
    return result;
}

// The family whose rule gives the whole-span answer, asked in the whole-span driver's order.
std::string englishAnsweringFamily(const std::string &span) {
    using EnglishParser = std::optional<std::string> (*)(std::string_view);
    static const std::pair<const char *, EnglishParser> kEnglishOrder[] = {
        {"whitelist", lexaro::tn::en::whitelist::parse},
        {"math", lexaro::tn::en::math::parse},
        {"roman", lexaro::tn::en::roman::parse},
        {"money", lexaro::tn::en::money::parse},
        {"measure", lexaro::tn::en::measure::parse},
        {"date", lexaro::tn::en::date::parse},
        {"time", lexaro::tn::en::time::parse},
        {"fraction", lexaro::tn::en::fraction::parse},
        {"electronic", lexaro::tn::en::electronic::parse},
        {"range", lexaro::tn::en::range::parse},
        {"telephone", lexaro::tn::en::telephone::parse},
        {"ordinal", lexaro::tn::en::ordinal::parse},
        {"decimal", lexaro::tn::en::decimal::parse},
        {"cardinal", lexaro::tn::en::cardinal::parse}};
    for (const auto &[family, parse] : kEnglishOrder)
        if (parse(span))
            return family;
    return "none";
}

bool isEnglishGrammarFamily(const std::string &family) {
    static const std::set<std::string> kGrammarFamilies{"cardinal",   "ordinal", "decimal",  "fraction",
                                                        "money",      "measure", "date",     "time",
                                                        "electronic", "range",   "telephone"};
    return kGrammarFamilies.count(family) != 0;
}

// Spans whose rule answer ends in punctuation that a sentence splits off: the grammar reads '$1.'
// as money and a full stop, as in 'It costs $1.'.
bool englishEndsInSplitPunctuation(const std::string &span) {
    return !span.empty() && (span.back() == '.' || span.back() == ',');
}

using test_support::EnglishForwardRow;
using test_support::readEnglishForwardRows;

// Compares the two roads on one span whose whole-span answer comes from a grammar class.
void expectEnglishRoadsAgree(const std::string &span, int &compared) {
    const std::string family = englishAnsweringFamily(span);
    // Whitelist spans are compared for the keys; merged initials have their own table below.
    const bool whitelistKey =
        family == "whitelist" && lexaro::tn::en::whitelist::WHITELIST().count(span) != 0;
    if (!whitelistKey && (!isEnglishGrammarFamily(family) || englishEndsInSplitPunctuation(span)))
        return;
    ++compared;
    EXPECT_EQ(englishFst(span), englishRules(span)) << family << " span: '" << span << "'";
}

TEST(EnglishGrammars, AgreeWithTheRulesOnTheForwardTable) {
    const auto rows = readEnglishForwardRows();
    ASSERT_FALSE(rows.empty()) << "tables/english_forward.tsv not found through HARKENER_SOURCE_DIR";
    int compared = 0;
    for (const auto &row : rows)
        expectEnglishRoadsAgree(row.input, compared);
    EXPECT_GT(compared, 0);
}

// Generated spans, fixed seed.
class EnglishSpanMaker {
public:
    std::mt19937_64 random{20261212};

    int below(int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); }
    bool coin() { return below(2) == 0; }

    std::string digits(int count) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s.push_back(static_cast<char>('0' + below(10)));
        return s;
    }
    // Up to 22 digits, any value from 0 to 10^22; short ones more often.
    std::string number() {
        const int length = below(4) == 0 ? 1 + below(22) : 1 + below(6);
        return digits(length);
    }
    std::string withCommas(const std::string &plain) {
        std::string out;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            if (i > 0 && (plain.size() - i) % 3 == 0)
                out.push_back(',');
            out.push_back(plain[i]);
        }
        return out;
    }
    std::string maybeCommas(const std::string &plain) { return below(3) == 0 ? withCommas(plain) : plain; }
    template <typename List> std::string pick(const List &list) {
        return std::string(list[static_cast<std::size_t>(below(static_cast<int>(std::size(list))))]);
    }
    // As written, in lower case or in capitals.
    std::string anyCase(std::string word) {
        const int which = below(3);
        for (char &c : word) {
            if (which == 1 && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (which == 2 && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return word;
    }
    std::string padded(int value, int width) {
        std::string text = std::to_string(value);
        while (static_cast<int>(text.size()) < width)
            text = "0" + text;
        return text;
    }
    std::string blank() { return below(3) == 0 ? " " : ""; }
};

TEST(EnglishGrammars, AgreeWithTheRulesOnGeneratedSpans) {
    EnglishSpanMaker make;
    int compared = 0;
    const std::string suffixes[] = {"st", "nd", "rd", "th"};
    const std::string scales[] = {"thousand", "million", "billion", "trillion", "quadrillion", "quintillion"};
    const std::string letters[] = {"K", "M", "B", "G", "T"};
    const std::string currencies[] = {"US$", "$", "€", "£", "¥", "₩"};
    const std::string moneyScales[] = {"trillion", "billion", "million", "thousand", "t", "B", "m", "K", "k"};
    const std::string perUnits[] = {"d", "mo", "yr", "wk", "hr", "sec", "min"};
    const std::string units[] = {"mm",  "cm",  "m",     "km",   "in",    "ft",   "yd",   "mi", "mg",  "g",
                                 "kg",  "lb",  "lbs",   "oz",   "t",     "ml",   "l",    "L",  "gal", "km/h",
                                 "kmh", "kph", "mph",   "m/s",  "mbps",  "gbps", "kbps", "s",  "sec", "min",
                                 "h",   "hr",  "hrs",   "°C",   "C",     "°F",   "F",    "°K", "KB",  "MB",
                                 "GB",  "TB",  "sq ft", "sq m", "sq km", "mm³",  "cm³",  "m³", "km³", "Hz",
                                 "kHz", "MHz", "GHz",   "psi",  "atm",   "%"};
    for (int i = 0; i < 2000; ++i) {
        // Cardinals: signs, commas, leading zeros, up to 22 digits.
        std::string n = make.number();
        if (make.below(5) == 0)
            n = "0" + n;
        expectEnglishRoadsAgree((make.below(4) == 0 ? "-" : "") + make.maybeCommas(n), compared);
        // Ordinals, right and wrong suffixes.
        expectEnglishRoadsAgree(make.maybeCommas(make.number()) + suffixes[make.below(4)], compared);
        // Decimals, with and without scales.
        std::string decimal = (make.coin() ? "-" : "") + (make.below(4) == 0 ? "" : make.number()) + "." +
                              make.digits(1 + make.below(4));
        if (make.coin())
            decimal += (make.coin() ? " " : "") + scales[make.below(6)];
        else if (make.below(4) == 0)
            decimal += " " + letters[make.below(5)];
        expectEnglishRoadsAgree(decimal, compared);
        expectEnglishRoadsAgree(
            make.digits(1 + make.below(5)) + (make.coin() ? " " : "") + scales[make.below(6)], compared);
        // Fractions.
        const std::string fraction = (make.below(5) == 0 ? "-" : "") + make.digits(1 + make.below(3)) +
                                     (make.below(4) == 0 ? " / " : "/") + make.digits(1 + make.below(3)) +
                                     (make.below(6) == 0 ? suffixes[make.below(4)] : "");
        expectEnglishRoadsAgree(make.coin() ? fraction : make.digits(1 + make.below(2)) + " " + fraction,
                                compared);
        // Money in every currency, with and without cents and scales.
        std::string amount = currencies[make.below(6)] + make.maybeCommas(make.number().substr(0, 12));
        const int moneyKind = make.below(4);
        if (moneyKind == 1)
            amount += "." + make.digits(1 + make.below(4));
        else if (moneyKind == 2)
            amount += (make.coin() ? "." + make.digits(1 + make.below(2)) : "") + (make.coin() ? " " : "") +
                      moneyScales[make.below(9)];
        if (make.below(6) == 0)
            amount += "/" + perUnits[make.below(7)];
        expectEnglishRoadsAgree(amount, compared);
        // Measures over every unit, singular and plural values, per-units.
        const std::string unit = units[make.below(static_cast<int>(std::size(units)))];
        std::string value = make.below(5) == 0 ? "1" : make.maybeCommas(make.number().substr(0, 8));
        if (make.below(4) == 0)
            value += "." + make.digits(1 + make.below(3));
        if (make.below(6) == 0)
            value = "-" + value;
        std::string measure = value + (make.below(3) == 0 ? "" : " ") + unit;
        if (make.below(6) == 0)
            measure += "/" + units[make.below(static_cast<int>(std::size(units)))];
        expectEnglishRoadsAgree(measure, compared);
    }
    for (const auto &unit : units) {
        expectEnglishRoadsAgree("1 " + unit, compared);
        expectEnglishRoadsAgree("2 " + unit, compared);
        expectEnglishRoadsAgree("5 million " + unit, compared);
    }
    for (const char *shaped : {"2.5-inch",
                               "1.5x",
                               "3.25X",
                               "10x20 m2",
                               "3X4 km²",
                               "5 mg/kg",
                               "100/h",
                               "1990 s",
                               "1995 s",
                               "2.5-inch/h",
                               "1,000,000,000,000,000,000,000",
                               "1999999999999999999999",
                               "2000000000000000000000",
                               "-9223372036854775807.5",
                               "9223372036854775808.5",
                               "9223372036854775807th",
                               "9223372036854775808th",
                               "$9223372036854775807",
                               "$9223372036854775808",
                               "$1.5 million",
                               "$.5",
                               "$0.5",
                               "$1.001",
                               "$1.0010"})
        expectEnglishRoadsAgree(shaped, compared);
    EXPECT_GT(compared, 8000);
}

// Years at the bounds of the bare-year reading and its whole hundreds, or any four digits.
std::string englishYearSpan(EnglishSpanMaker &make) {
    static const int kEnglishYearBounds[] = {0,    999,  1000, 1001, 1099, 1100, 1900, 1905,
                                             1999, 2000, 2001, 2009, 2010, 2099, 2100, 9999};
    if (make.below(3) == 0)
        return make.padded(kEnglishYearBounds[make.below(16)], 4);
    return make.padded(make.coin() ? 1000 + make.below(1100) : make.below(10000), 4);
}

TEST(EnglishGrammars, AgreeWithTheRulesOnGeneratedDatesAndTimes) {
    EnglishSpanMaker make;
    int compared = 0;
    const char *months[] = {"January",   "February", "March",    "April",    "May",  "June", "July", "August",
                            "September", "October",  "November", "December", "Jan",  "Feb",  "Mar",  "Apr",
                            "Jun",       "Jul",      "Aug",      "Sep",      "Sept", "Oct",  "Nov",  "Dec"};
    const char *suffixes[] = {"", "", "st", "nd", "rd", "th"};
    const char *separators[] = {"/", "-", "."};
    auto monthWord = [&] {
        std::string month = make.anyCase(make.pick(months));
        return month.size() <= 4 && make.below(3) == 0 ? month + "." : month;
    };
    auto dayWord = [&] {
        const int day = make.below(12) == 0 ? make.below(40) : 1 + make.below(31);
        return (make.below(6) == 0 ? "0" : "") + std::to_string(day) + make.pick(suffixes);
    };
    for (int i = 0; i < 300; ++i) {
        const std::string year = englishYearSpan(make);
        const std::string yearSeparator = make.pick(std::array{" ", ", ", "-"});
        // Month names, either order, with and without the year; month words before a full stop
        // are left to the punctuation split.
        expectEnglishRoadsAgree(monthWord() + make.pick(std::array{" ", "-", ", "}) + dayWord(), compared);
        expectEnglishRoadsAgree(monthWord() + " " + dayWord() + yearSeparator + year, compared);
        expectEnglishRoadsAgree(dayWord() + " " + monthWord() + yearSeparator + year, compared);
        expectEnglishRoadsAgree(dayWord() + make.pick(std::array{" ", "-"}) + monthWord(), compared);
        expectEnglishRoadsAgree("the " + dayWord() + " " + monthWord() + (make.coin() ? " " + year : ""),
                                compared);
        // Numeric dates: month first, day first, year first; two- and four-digit years.
        const std::string separator = make.pick(separators);
        const std::string spaced = make.below(5) == 0 ? " " + separator + " " : separator;
        const int month = make.below(10) == 0 ? make.below(15) : 1 + make.below(12);
        const int day = make.below(10) == 0 ? make.below(35) : 1 + make.below(31);
        const std::string shortYear = make.coin() ? year : make.padded(make.below(100), 2);
        const std::string monthText = make.coin() ? make.padded(month, 2) : std::to_string(month);
        expectEnglishRoadsAgree(monthText + spaced + std::to_string(day) + spaced + shortYear, compared);
        expectEnglishRoadsAgree(std::to_string(day) + spaced + monthText + spaced + shortYear, compared);
        expectEnglishRoadsAgree(
            year + spaced + monthText + spaced + make.padded(day, 2) + make.pick(suffixes), compared);
        expectEnglishRoadsAgree(monthWord() + separator + dayWord() + separator + shortYear, compared);
        // Decades, quarters, eras and bare years.
        const std::string decade =
            make.coin() ? year.substr(0, 3) + "0" : make.padded(make.below(10) * 10, 2);
        expectEnglishRoadsAgree((make.below(4) == 0 ? "'" : "") + decade + (make.below(4) == 0 ? " s" : "s"),
                                compared);
        expectEnglishRoadsAgree(std::to_string(make.below(6)) + make.blank() +
                                    make.pick(std::array{"Q", "q"}) + make.blank() +
                                    (make.coin() ? year : year.substr(2)),
                                compared);
        expectEnglishRoadsAgree(std::to_string(make.below(3000)) + " " +
                                    make.pick(std::array{"BC", "AD", "b.c", "A.D", "bc", "CE", "B.C"}),
                                compared);
        expectEnglishRoadsAgree(year, compared);
    }
    const char *dayHalves[] = {"am", "pm", "a.m", "p.m", "AM", "PM", "A.M", "P.m", "Am", "pM"};
    const char *zones[] = {"est", "EST",   "e.s.t", "pst",   "P.S.T", "cst", "c.s.t",
                           "mst", "m.s.t", "gmt",   "G.M.T", "utc",   "UTC", "u.t.c"};
    for (int i = 0; i < 300; ++i) {
        const int hour = make.below(26), minute = make.below(62), second = make.below(62);
        const std::string h = make.below(4) == 0 ? make.padded(hour, 2) : std::to_string(hour);
        const std::string m = make.padded(minute, 2), sec = make.padded(second, 2);
        const std::string dayHalf = make.blank() + make.pick(dayHalves);
        const std::string zone = make.blank() + make.pick(zones);
        expectEnglishRoadsAgree(h + ":" + m + (make.coin() ? dayHalf : "") + (make.coin() ? zone : ""),
                                compared);
        expectEnglishRoadsAgree(h + ":" + m + ":" + sec + (make.below(4) == 0 ? dayHalf : ""), compared);
        expectEnglishRoadsAgree(h + (make.coin() ? "." + m : "") + dayHalf + (make.below(3) == 0 ? zone : ""),
                                compared);
        expectEnglishRoadsAgree(h + make.pick(std::array{" : ", ":", " :"}) + m + " " + make.pick(zones),
                                compared);
    }
    for (const char *shaped : {"5:00", "5:00 pm", "12:00 am", "0:00", "23:59:59", "24:00", "5:60", "1:2:3:4",
                               "5 p.m.", "5:30 pmest", "5:30pmst", "5", "5.30", "25 pm", "10.30AM"})
        expectEnglishRoadsAgree(shaped, compared);
    EXPECT_GT(compared, 4000);
}

TEST(EnglishGrammars, AgreeWithTheRulesOnGeneratedPhonesAddressesAndRanges) {
    EnglishSpanMaker make;
    int compared = 0;
    const char *phoneSeparators[] = {" ", "-", ".", " - ", "  "};
    for (int i = 0; i < 250; ++i) {
        std::string phone = make.below(3) == 0 ? "+" + make.digits(1 + make.below(3)) + " " : "";
        phone += make.coin() ? "(" + make.digits(3) + ")" + make.pick(std::array{" ", ""})
                             : make.digits(3) + make.pick(phoneSeparators);
        phone += make.digits(1 + make.below(4)) + make.pick(phoneSeparators) + make.digits(4);
        if (make.below(6) == 0)
            phone += make.pick(phoneSeparators) + make.digits(1 + make.below(4));
        expectEnglishRoadsAgree(phone, compared);
        expectEnglishRoadsAgree(make.digits(7 + make.below(6)), compared);
        expectEnglishRoadsAgree(make.digits(1 + make.below(3)) + "-" + make.digits(3) + "-" +
                                    make.pick(std::array{"FLOWERS", "CALL-NOW", "Pizza", "GO", "NOW-24"}),
                                compared);
    }
    const char *letters = "abcdefghijklmnopqrstuvwxyz";
    auto randomLabel = [&] {
        std::string label;
        for (int k = 1 + make.below(7); k > 0; --k)
            label.push_back(letters[make.below(26)]);
        return label;
    };
    const char *knownLabels[] = {
        "nvidia", "developer", "earlyaccess", "nvidiadeveloper", "cudahelp", "rtx", "basepod", "www", "jpg",
        "uk",     "com",       "io",          "programhelp",     "pro"};
    const char *endings[] = {"com", "org", "io", "info", "uk", "de", "in", "xyz", "Com", "UK", "ai"};
    const char *extensions[] = {"html", "HTM", "json", "php", "jpg", "txt", "png", "SQL"};
    auto label = [&] {
        std::string text = make.coin() ? randomLabel() : make.pick(knownLabels);
        if (make.below(5) == 0)
            text += make.pick(std::array{"-", "_", "99", "2"}) + randomLabel();
        return make.below(6) == 0 ? make.anyCase(text) : text;
    };
    auto hostName = [&] {
        std::string host = label();
        for (int k = make.below(3); k > 0; --k)
            host += "." + label();
        return host + "." + make.pick(endings);
    };
    auto path = [&] {
        std::string text;
        for (int k = 1 + make.below(3); k > 0; --k)
            text += "/" + label();
        return make.coin() ? text + "." + make.pick(extensions) : text;
    };
    for (int i = 0; i < 250; ++i) {
        expectEnglishRoadsAgree(label() + (make.coin() ? "." + label() : "") + "@" + hostName(), compared);
        expectEnglishRoadsAgree(
            make.pick(std::array{"http://", "https://", "HTTPS://", "ftp://", "file:///", "www.", ""}) +
                hostName() + (make.coin() ? path() : ""),
            compared);
        expectEnglishRoadsAgree(make.digits(1 + make.below(3)) + "." + make.digits(1 + make.below(3)) + "." +
                                    make.digits(1 + make.below(3)) + "." + make.digits(1 + make.below(4)),
                                compared);
        expectEnglishRoadsAgree(make.anyCase(randomLabel()) + make.pick(std::array{"/", " / ", "/ "}) +
                                    randomLabel() + (make.below(4) == 0 ? "/" + randomLabel() : ""),
                                compared);
    }
    for (const char *slashWords :
         {"and/or", "AND/OR", "And/Or", "and / or", "and/or/but", "a/b1", "Read/Write"})
        expectEnglishRoadsAgree(slashWords, compared);

    // Ranges over each pair of sides the rule joins, and pairs it refuses.
    const char *units[] = {"kg", "km", "%", "mph", "GB", "ft", "°C"};
    const char *signs[] = {"$", "£", "€", "¥", "₩"};
    for (int i = 0; i < 250; ++i) {
        const std::string dash = make.pick(std::array{"-", "-", " - ", " -"});
        const std::string a = std::to_string(make.below(1000)), b = std::to_string(make.below(100000));
        const std::string cents = make.coin() ? "." + make.digits(2) : "";
        expectEnglishRoadsAgree(make.pick(signs) + a + cents + dash +
                                    (make.below(4) == 0 ? "" : make.pick(signs)) + b +
                                    (make.below(4) == 0 ? " million" : ""),
                                compared);
        expectEnglishRoadsAgree(std::to_string(make.below(25)) + ":" + make.padded(make.below(60), 2) + dash +
                                    std::to_string(make.below(25)) + make.blank() +
                                    make.pick(std::array{"pm", "am", ":30"}),
                                compared);
        expectEnglishRoadsAgree(a + dash + b + make.blank() + make.pick(units), compared);
        const std::string year = englishYearSpan(make);
        expectEnglishRoadsAgree(year.substr(0, 3) + "0s" + dash + (make.coin() ? "'" : "") +
                                    make.padded(make.below(10) * 10, 2) + "s",
                                compared);
        expectEnglishRoadsAgree(
            year + dash + (make.coin() ? englishYearSpan(make) : make.digits(1 + make.below(3))), compared);
        expectEnglishRoadsAgree((make.below(4) == 0 ? "-" : "") + a +
                                    make.pick(std::array{"+", " + ", "x", " x ", "X"}) + make.maybeCommas(b),
                                compared);
        expectEnglishRoadsAgree(
            "mid-" + make.pick(std::array{year, year.substr(0, 3) + "0s", "'" + year.substr(2, 1) + "0s"}),
            compared);
        expectEnglishRoadsAgree(make.maybeCommas(a) + dash + make.maybeCommas(b), compared);
    }
    EXPECT_GT(compared, 3000);
}

TEST(EnglishGrammars, LeaveNumbersPastTheRuleBoundsAsWritten) {
    for (const char *pastBound :
         {"-2,000,000,000,000,000,000,000", "$9,223,372,036,854,775,808", "9223372036854775808th",
          "$9223372036854775808.5 million", "2,000,000,000,000,000,000,000 km"})
        EXPECT_EQ(englishFst(pastBound), pastBound);
    // Digits with a dash or a full stop past the number bounds are telephone numbers to the rules too.
    for (const char *asPhone : {"-2000000000000000000000", "9223372036854775808.5"})
        EXPECT_EQ(englishFst(asPhone), englishRules(asPhone)) << asPhone;
    EXPECT_EQ(
        englishFst("-1,999,999,999,999,999,999,999"),
        "minus nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion nine "
        "hundred ninety nine trillion nine hundred ninety nine billion nine hundred ninety nine million nine "
        "hundred ninety nine thousand nine hundred and ninety nine");
    EXPECT_EQ(
        englishFst("9223372036854775807th"),
        "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion thirty six "
        "billion eight hundred fifty four million seven hundred seventy five thousand eight hundred seventh");
}

TEST(EnglishGrammars, ReadClassTokensInSentences) {
    const std::pair<const char *, const char *> kEnglishSentences[] = {
        {"It costs $5, not $50.", "It costs five dollars, not fifty dollars."},
        {"Add 2.5 kg (about 5 lbs) of flour.", "Add two point five kilograms (about five pounds) of flour."},
        {"She came 21st; he came 3rd.", "She came twenty first; he came third."},
        {"1 1/2 cups", "one and a half cups"},
        {"He said “it is 5 km…” and left.", "He said “it is five kilometers…” and left."},
        {"‘Twelve’ is what she wrote, not «12».", "‘Twelve’ is what she wrote, not «twelve»."},
        {"Nothing here needs converting, said the cat's owner.",
         "Nothing here needs converting, said the cat's owner."},
        {"Call 007 at 3.14 past -5 on 1,234 days.", "Call zero zero seven at three point one four past minus "
                                                    "five on one thousand two hundred and thirty "
                                                    "four days."},
        {"It grew 1.5 million over 10000 years.",
         "It grew one point five million over one zero zero zero zero years."},
        {"We ran 5 km/h for 2 h at 50%.", "We ran five kilometers per hour for two hours at fifty percent."},
        {"The well-known (and rock-'n'-roll) band's 2nd show.",
         "The well-known (and rock-'n'-roll) band's second show."},
        {"On January 5, 2020 at 5:30 pm EST, call (555) 123-4567 or write to john.smith@example.com.",
         "On january fifth, twenty twenty at five thirty PM EST, call five five five, one two three, four "
         "five six "
         "seven or write to john dot smith at example dot com."},
        {"Dr. Smith works 9-5.", "doctor Smith works nine - five."},
        {"The 1990s (1990-1999) were fun.",
         "The nineteen nineties (nineteen ninety to nineteen ninety nine) were fun."},
        // The span ending in the full stop is no address; the stop is split off first.
        {"Visit https://www.example.com/index.html.",
         "Visit HTTPS colon slash slash WWW dot example dot com slash index dot HTML."},
        {"Due 2020-01-05, not 5th Jan 2020 or Q1.",
         "Due january fifth twenty twenty, not the fifth of january twenty "
         "twenty or Q1."},
        {"Read/Write and/or 1-800-FLOWERS from 5pm-6pm.",
         "read slash write and/or one, eight hundred, FLOWERS from five PM to six PM."},
    };
    for (const auto &[input, expected] : kEnglishSentences)
        EXPECT_EQ(englishFst(input), expected) << "sentence: " << input;
}

// Every form the speech front end's own passes would spell (clock times with a day half, decades,
// decimals, ordinals, digits with a leading zero, years, plain numbers) is read by the grammar, so a
// sentence the grammar partly converts (here through its money) keeps none of them as written.
TEST(EnglishGrammars, LeaveNoFormOfTheFrontEndFallbackUnread) {
    EXPECT_EQ(
        englishFst(
            "At 3:30 pm in the '80s and 1990s, 3.14 was the 2nd try of 007 since 1999, all 42 for $5."),
        "At three thirty PM in the eighties and nineteen nineties, three point one four was the second try "
        "of zero zero seven since nineteen ninety nine, all forty two for five dollars.");
    EXPECT_EQ(englishFst("It opened at 10:05 a.m. and closed at 12:00 PM for $1,000."),
              "It opened at ten oh five AM and closed at twelve PM for one thousand dollars.");
}

TEST(EnglishGrammars, GiveBackASentenceWithNothingToConvert) {
    for (const char *unchanged : {"Hello, world!", "He said “yes” and left…", "Well - that's it.",
                                  "eg this; (or that)", "Ünïcödé 日本語 text"})
        EXPECT_EQ(englishFst(unchanged), unchanged);
}

TEST(EnglishGrammars, ReadEveryWhitelistKeyAsTheRulesDo) {
    int compared = 0;
    for (const auto &[key, spoken] : lexaro::tn::en::whitelist::WHITELIST()) {
        expectEnglishRoadsAgree(std::string(key), compared);
        EXPECT_EQ(englishFst(std::string(key)), spoken) << "key: " << key;
    }
    EXPECT_EQ(compared, static_cast<int>(lexaro::tn::en::whitelist::WHITELIST().size()));
    for (const char *initials : {"U.S.A", "U.S.A.", "U. S.", "J. R. R.", "A B.", "A.B C", "U.S", "A..B", "A.",
                                 "AB.C", "U.s.", "A B", "A . B"})
        EXPECT_EQ(englishFst(initials), englishRules(initials)) << "initials: " << initials;
    const std::pair<const char *, const char *> kWhitelistSentences[] = {
        {"Dr. Smith.", "doctor Smith."},
        {"Ask Mr Jones, e.g. at 5.", "Ask mister Jones, for example at five."},
        {"dr. Smith and DR. Who", "dr. Smith and DR. Who"}, // the keys are case-sensitive
        {"My 401(k) (approx. $5).", "My four oh one k (approximately five dollars)."},
        {"J. R. R. Tolkien in the U.S.A, not the UK.", "JRR Tolkien in the USA, not the UK."},
    };
    for (const auto &[input, expected] : kWhitelistSentences)
        EXPECT_EQ(englishFst(input), expected) << "sentence: " << input;
}

TEST(EnglishGrammars, ClassifyWritesTheSchema) {
    const std::pair<const char *, const char *> kEnglishTags[] = {
        {"-12", "tokens { cardinal { negative: \"true\" integer: \"twelve\" } } "},
        {"2st", "tokens { ordinal { integer: \"two\" suffix: \"st\" } } "},
        {"-.5 M", "tokens { decimal { negative: \"true\" fractional_part: \"five\" quantity: \"M\" } } "},
        {"1 1/2", "tokens { fraction { integer_part: \"one\" numerator: \"a\" denominator: \"half\" } } "},
        {"$1.05", "tokens { money { integer_part: \"one\" currency_maj: \"dollar\" fractional_part: \"five\" "
                  "currency_min: \"cents\" } } "},
        {"5 kg", "tokens { measure { cardinal { integer: \"five\" } units: \"kilograms\" } } "},
        {"hi!", "tokens { name: \"hi\" } tokens { name: \"!\" } "},
        {"Dr.", "tokens { name: \"doctor\" } "},
        {"January 5, 2020",
         "tokens { date { month: \"january\" day: \"fifth,\" year: \"twenty twenty\" } } "},
        {"2020-01-05", "tokens { date { field_order: \"year month day\" year: \"twenty twenty\" month: "
                       "\"january\" day: \"fifth\" } } "},
        {"5th Jan", "tokens { date { day: \"fifth\" month: \"january\" } } "},
        {"44 b.c.", "tokens { date { year: \"forty four\" era: \"BC\" } } "},
        {"1:01:02 pm EST", "tokens { time { hours: \"one hour\" minutes: \"one minute\" seconds: \"two "
                           "seconds\" suffix: \"PM\" zone: \"EST\" } } "},
        {"+1 555 123 4567",
         "tokens { telephone { country_code: \"plus\" number_part: \"one, five five five, one "
         "two three, four five six seven\" } } "},
        {"jo@x.io", "tokens { electronic { username: \"jo\" domain: \"x dot io\" } } "},
        {"5-10 kg", "tokens { range: \"five to ten kilograms\" } "},
    };
    for (const auto &[input, tags] : kEnglishTags)
        EXPECT_EQ(lexaro::fst::engine::apply(*lexaro::fst::en::CLASSIFY, input).value_or("<none>"), tags)
            << "input: " << input;
}

TEST(EnglishGrammars, AcceptTheFirstRenderingOfEveryToken) {
    const char *kEnglishInputs[] = {
        "It costs $1,234.56 or £2.01/wk.",
        "Add 2.5 kg, -3 °C and 10x20 m2 now.",
        "The 101th and 21st of 1/4th, 5/1 and 2 3/4.",
        "-.5 M, 3 billion, 007 and -12,345",
        "$1.5 million, $.555, 5 mg/kg and 1.5X.",
        "On January 5, 2020 at 5:30 pm EST, call (555) 123-4567 or write to a.b@c.com.",
        "Dr. Smith works 9-5; the 1990s (1990-1999) were fun, 44 b.c. or 1Q 2020.",
        "See https://example.com/a.html or 10.0.0.1, 5-10 kg, $5-$10 and 3x4."};
    for (const char *input : kEnglishInputs) {
        const auto before = lexaro::fst::driver::verbalize_counts();
        englishFst(input);
        const auto after = lexaro::fst::driver::verbalize_counts();
        EXPECT_GT(after.tokens, before.tokens);
        EXPECT_EQ(after.runs - before.runs, after.tokens - before.tokens) << "input: " << input;
    }
}

} // namespace
