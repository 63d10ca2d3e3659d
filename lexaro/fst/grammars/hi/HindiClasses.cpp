#include "lexaro/fst/grammars/hi/HindiClasses.h"

#include "lexaro/fst/compiler/StringMap.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::hi {

namespace cx = compiler;
namespace cl = compiler::classes;

namespace {

cx::Fst hindiFeatures(const std::string &features) {
    return cl::fieldOf("morphosyntactic_features", cx::insert(features));
}

} // namespace

ClassGrammar hindiOrdinal(const cx::Fst &cardinal, const std::filesystem::path &tables) {
    std::vector<cx::Fst> irregular, regularNumbers;
    const auto suffixes = cl::readTableRows(tables / "ordinal_suffixes.tsv", 3);
    // The vowel signs of the short written endings ('1ला', '1ली', '1ले'), in the order of the table's
    // masculine, feminine and oblique columns.
    const char *const vowelSigns[] = {"ा", "ी", "े"};
    const char *const genders[] = {"masculine singular", "feminine", "masculine oblique"};
    for (const auto &row : cl::readTableRows(tables / "ordinals.tsv", 5)) {
        const std::string &number = row[0], &stem = row[4];
        regularNumbers.push_back(cx::accept(number));
        for (int form = 0; form < 3; ++form) {
            const std::string &word = row[static_cast<std::size_t>(form) + 1];
            const cx::Fst spoken = cl::fieldOf("integer", cx::insert(word));
            if (!stem.empty())
                irregular.push_back(cx::concat(
                    {cx::remove(number + stem + vowelSigns[form]), spoken, hindiFeatures(genders[form])}));
            for (const auto &suffix : suffixes)
                if (suffix[2] == genders[form])
                    irregular.push_back(
                        cx::concat({cx::remove(number + suffix[0]), spoken, hindiFeatures(suffix[2])}));
        }
    }
    const cx::Fst others = cx::difference(cx::concat({cl::nonZeroDigitChar(), cx::closure(cl::digitChar())}),
                                          cx::unite(regularNumbers));
    std::vector<cx::Fst> regular;
    for (const auto &suffix : suffixes)
        regular.push_back(cx::concat({cl::fieldOf("integer", cx::concat({cx::compose(others, cardinal),
                                                                         cx::cross(suffix[0], suffix[1])})),
                                      hindiFeatures(suffix[2])}));
    const cx::Fst fields = cx::unite({cx::unite(irregular), cx::unite(regular)});
    const cx::Fst reader = cx::concat({cl::sayField("integer"), cl::silentField("morphosyntactic_features")});
    return {cx::optimize(cl::classTokenOf("ordinal", fields)),
            cx::optimize(cl::classTokenReader("ordinal", reader))};
}

ClassGrammar hindiFraction(const cx::Fst &cardinal, const std::filesystem::path &tables) {
    const cl::WordTable words(tables / "words.tsv");
    std::vector<cx::Fst> named;
    for (const auto &row : cl::readTableRows(tables / "named_fractions.tsv", 3)) {
        const std::string &written = row[0], &numerator = row[1], &denominator = row[2];
        named.push_back(
            cx::concat({cx::remove(written),
                        numerator.empty() ? cx::insert("") : cl::fieldOf("numerator", cx::insert(numerator)),
                        cl::fieldOf("denominator", cx::insert(denominator))}));
    }
    const cx::Fst small = cx::compose(
        cx::concat({cl::nonZeroDigitChar(), cx::optional(cl::digitChar()), cx::optional(cl::digitChar())}),
        cardinal);
    const cx::Fst over = cx::concat(
        {cl::fieldOf("numerator", small), cx::remove("/"),
         cl::fieldOf("denominator", cx::concat({cx::insert(words.wordOf("fraction_over") + " "), small}))});
    // A named fraction is the reading of its writing; "a बटा b" only for the rest.
    const cx::Fst fields = cx::unite({cx::weighted(cx::unite(named), cx::kPreferStrongly), over});
    const cx::Fst reader = cx::concat({cx::optional(cl::sayField("numerator")), cl::sayField("denominator")});
    return {cx::optimize(cl::classTokenOf("fraction", fields)),
            cx::optimize(cl::classTokenReader("fraction", reader))};
}

ClassGrammar hindiDate(const HindiNumbers &numbers, const cx::Fst &cardinal,
                       const std::filesystem::path &tables) {
    std::vector<cx::Fst> numbered, named;
    for (const auto &row : cl::readTableRows(tables / "months.tsv", 2)) {
        const std::string &number = row[0], &name = row[1];
        numbered.push_back(cx::cross(number, name));
        if (number.size() == 1)
            numbered.push_back(cx::cross("0" + number, name));
        named.push_back(cx::accept(name));
    }
    for (const auto &row : cl::readTableRows(tables / "month_spellings.tsv", 2))
        named.push_back(cx::cross(row[0], row[1]));
    const cx::Fst day = cl::fieldOf("day", cx::compose(cl::numberBetween(1, 31, true), cardinal));
    const cx::Fst year = cl::fieldOf("year", numbers.year());
    const cx::Fst separator = cx::unite({cx::remove("/"), cx::remove("-"), cx::remove(".")});
    const cx::Fst numericDate =
        cx::concat({day, separator, cl::fieldOf("month", cx::unite(numbered)), separator, year});
    const cx::Fst writtenDate = cx::concat({day, cl::gapBlanks(), cl::fieldOf("month", cx::unite(named)),
                                            cx::optional(cx::concat({cl::gapBlanks(), year}))});
    const cx::Fst reader =
        cx::concat({cl::sayField("day"), cl::sayField("month"), cx::optional(cl::sayField("year"))});
    return {cx::optimize(cl::classTokenOf("date", cx::unite({numericDate, writtenDate}))),
            cx::optimize(cl::classTokenReader("date", reader))};
}

ClassGrammar hindiTime(const cx::Fst &cardinal, const std::filesystem::path &tables) {
    const cl::WordTable words(tables / "time.tsv");
    const cx::Fst hours = cl::fieldOf("hours", cx::compose(cl::numberBetween(0, 23, true), cardinal));
    const cx::Fst pair = cx::concat({cx::charClass("012345"), cl::digitChar()});
    // Minutes and seconds: "05" पाँच, "00" शून्य (only said when seconds follow).
    const cx::Fst sixty = cx::compose(pair, cx::concat({cx::optional(cx::remove("0")), cardinal}));
    const cx::Fst minutes = cx::concat({cx::remove(":"), cl::fieldOf("minutes", sixty)});
    const cx::Fst seconds = cx::concat({cx::remove(":"), cl::fieldOf("seconds", sixty)});
    const cx::Fst fullHour = cx::remove(":00");
    // A written बजे after the time is spoken by the time itself.
    const cx::Fst writtenMark =
        cx::optional(cx::concat({cl::optionalGapBlanks(), cx::remove(words.wordOf("hour_mark"))}));
    const cx::Fst nonZeroMinutes = cx::concat(
        {cx::remove(":"),
         cl::fieldOf("minutes", cx::compose(cx::difference(pair, cx::accept("00")),
                                            cx::concat({cx::optional(cx::remove("0")), cardinal})))});
    const cx::Fst timeFields = cx::concat(
        {hours, cx::unite({fullHour, nonZeroMinutes, cx::concat({minutes, seconds})}), writtenMark});
    const cx::Fst reader = cx::concat(
        {cl::sayField("hours"),
         cx::unite({cx::concat({cl::spokenWords(words.wordOf("hour_connector")), cl::sayField("minutes"),
                                cl::spokenWords(words.wordOf("minutes")),
                                cx::optional(cx::concat(
                                    {cl::sayField("seconds"), cl::spokenWords(words.wordOf("seconds"))}))}),
                    cl::spokenWords(words.wordOf("full_hour"))})});
    return {cx::optimize(cl::classTokenOf("time", timeFields)),
            cx::optimize(cl::classTokenReader("time", reader))};
}

cx::Fst hindiScaledMoney(const cl::LanguageDescription &language, const HindiNumbers &numbers) {
    const cl::WordTable words(language.tables / "words.tsv");
    // Counts before a scale word are short ('₹5 लाख', '₹1.5 करोड़', '₹250 करोड़'), which keeps each
    // currency's copy of them small.
    const cx::Fst integer = cx::compose(
        cx::concat({cl::nonZeroDigitChar(), cx::optional(cl::digitChar()), cx::optional(cl::digitChar())}),
        language.cardinal);
    const cx::Fst decimal =
        cx::concat({integer, cx::cross(language.decimalSeparator, " " + words.wordOf("decimal_point") + " "),
                    cx::compose(cx::concat({cl::digitChar(), cx::optional(cl::digitChar())}),
                                cl::spelledDigits(language))});
    std::vector<cx::Fst> scales;
    for (const char *key : {"thousand", "lakh", "crore", "arab"})
        scales.push_back(cx::accept(numbers.scale(key)));
    const cx::Fst amount =
        cx::optimize(cl::fieldOf("integer_part", cx::concat({cx::unite({integer, decimal}), cl::gapBlanks(),
                                                             cx::insert(" "), cx::unite(scales)})));
    std::vector<cx::Fst> writings;
    for (const auto &row : cl::readTableRows(language.tables / "currencies.tsv", 8)) {
        const std::string &sign = row[0], &code = row[1], &plural = row[3], &gender = row[4];
        const cx::Fst tail = cx::concat(
            {cl::fieldOf("currency_maj", cx::insert(plural)),
             cl::fieldOf("morphosyntactic_features",
                         cx::insert(std::string(gender == "f" ? "feminine" : "masculine") + " plural"))});
        writings.push_back(cx::concat({cx::remove(sign), cl::optionalGapBlanks(), amount, tail}));
        writings.push_back(cx::concat({amount, cl::gapBlanks(), cx::remove(code), tail}));
    }
    return cx::optimize(cl::classTokenOf("money", cx::unite(writings)));
}

ClassGrammar hindiTelephone(const cl::LanguageDescription &language) {
    const cl::WordTable words(language.tables / "telephone.tsv");
    const cx::Fst spelled = cl::spelledDigits(language);
    auto digitsBetween = [](int fewest, int most) {
        std::vector<cx::Fst> parts(static_cast<std::size_t>(fewest), cl::digitChar());
        for (int i = fewest; i < most; ++i)
            parts.push_back(cx::optional(cl::digitChar()));
        return cx::concat(parts);
    };
    const cx::Fst group = cx::compose(cx::concat({cl::digitChar(), cx::plus(cl::digitChar())}), spelled);
    const cx::Fst separator = cx::concat({cx::unite({cx::remove(" "), cx::remove("-")}), cx::insert(", ")});
    const cx::Fst next = cx::concat({separator, group});
    const cx::Fst threeOrMore = cx::concat({group, next, next, cx::closure(next)});
    const cx::Fst mobile = cx::compose(
        cx::concat({cl::digitsOf(5), cx::unite({cx::accept(" "), cx::accept("-")}), cl::digitsOf(5)}),
        cx::concat({group, next}));
    const cx::Fst areaCode =
        cx::compose(cx::concat({cx::accept("0"), digitsBetween(2, 4),
                                cx::unite({cx::accept(" "), cx::accept("-")}), digitsBetween(6, 8)}),
                    cx::concat({group, next}));
    const cx::Fst afterCountry =
        cx::unite({threeOrMore, mobile, cx::compose(digitsBetween(8, 12), group), cx::concat({group, next})});
    const cx::Fst country = cl::fieldOf(
        "country_code",
        cx::concat({cx::cross("+", words.wordOf("plus") + " "),
                    cx::compose(cx::concat({cl::nonZeroDigitChar(), digitsBetween(0, 2)}), spelled)}));
    const cx::Fst fields = cx::unite({cl::fieldOf("number_part", cx::unite({threeOrMore, mobile, areaCode})),
                                      cx::concat({country, cx::unite({cl::gapBlanks(), cx::remove("-")}),
                                                  cl::fieldOf("number_part", afterCountry)}),
                                      country});
    // The country code is a group of its own when a number follows it.
    const cx::Fst countryThenNumber = cx::concat(
        {cl::readFieldOf("country_code", cx::concat({cx::closure(cx::sigma("\"")), cx::insert(",")})),
         cl::sayField("number_part")});
    const cx::Fst reader =
        cx::unite({countryThenNumber, cl::sayField("country_code"), cl::sayField("number_part")});
    return {cx::optimize(cl::classTokenOf("telephone", fields)),
            cx::optimize(cl::classTokenReader("telephone", reader))};
}

} // namespace lexaro::fst::grammars::hi
