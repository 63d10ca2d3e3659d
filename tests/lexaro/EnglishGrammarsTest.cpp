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

#include <gtest/gtest.h>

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
    static const std::set<std::string> kGrammarFamilies{"cardinal", "ordinal", "decimal",
                                                        "fraction", "money",   "measure"};
    return kGrammarFamilies.count(family) != 0;
}

// Spans whose rule answer ends in punctuation that a sentence splits off: the grammar reads '$1.'
// as money and a full stop, as in 'It costs $1.'.
bool englishEndsInSplitPunctuation(const std::string &span) {
    return !span.empty() && (span.back() == '.' || span.back() == ',');
}

struct EnglishForwardRow {
    std::string family, input, expected;
};

std::vector<EnglishForwardRow> readEnglishForwardRows() {
    const char *source = std::getenv("HARKENER_SOURCE_DIR");
    if (source == nullptr)
        return {};
    std::ifstream in(std::string(source) + "/tests/lexaro/tables/english_forward.tsv");
    std::vector<EnglishForwardRow> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        EnglishForwardRow row;
        std::getline(fields, row.family, '\t');
        std::getline(fields, row.input, '\t');
        std::getline(fields, row.expected, '\t');
        rows.push_back(row);
    }
    return rows;
}

// Compares the two roads on one span whose whole-span answer comes from one of the six families.
void expectEnglishRoadsAgree(const std::string &span, int &compared) {
    const std::string family = englishAnsweringFamily(span);
    // The grammar reads the whitelist's keys; merged initials ('U.S.A') are not read yet.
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

TEST(EnglishGrammars, LeaveNumbersPastTheRuleBoundsAsWritten) {
    for (const char *pastBound :
         {"-2,000,000,000,000,000,000,000", "-2000000000000000000000", "$9,223,372,036,854,775,808",
          "9223372036854775808th", "9223372036854775808.5", "$9223372036854775808.5 million",
          "2,000,000,000,000,000,000,000 km"})
        EXPECT_EQ(englishFst(pastBound), pastBound);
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
    };
    for (const auto &[input, expected] : kEnglishSentences)
        EXPECT_EQ(englishFst(input), expected) << "sentence: " << input;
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
    };
    for (const auto &[input, tags] : kEnglishTags)
        EXPECT_EQ(lexaro::fst::engine::apply(*lexaro::fst::en::CLASSIFY, input).value_or("<none>"), tags)
            << "input: " << input;
}

TEST(EnglishGrammars, AcceptTheFirstRenderingOfEveryToken) {
    const char *kEnglishInputs[] = {"It costs $1,234.56 or £2.01/wk.", "Add 2.5 kg, -3 °C and 10x20 m2 now.",
                                    "The 101th and 21st of 1/4th, 5/1 and 2 3/4.",
                                    "-.5 M, 3 billion, 007 and -12,345",
                                    "$1.5 million, $.555, 5 mg/kg and 1.5X."};
    for (const char *input : kEnglishInputs) {
        const auto before = lexaro::fst::driver::verbalize_counts();
        englishFst(input);
        const auto after = lexaro::fst::driver::verbalize_counts();
        EXPECT_GT(after.tokens, before.tokens);
        EXPECT_EQ(after.runs - before.runs, after.tokens - before.tokens) << "input: " << input;
    }
}

} // namespace
