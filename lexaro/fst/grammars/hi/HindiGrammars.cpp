#include "lexaro/fst/grammars/hi/HindiGrammars.h"

#include "lexaro/fst/compiler/classes/AmountClasses.h"
#include "lexaro/fst/compiler/classes/NumberClasses.h"
#include "lexaro/fst/compiler/classes/SentenceGrammar.h"
#include "lexaro/fst/compiler/classes/TextClasses.h"
#include "lexaro/fst/grammars/hi/HindiClasses.h"
#include "lexaro/fst/grammars/hi/HindiNumbers.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::hi {

namespace cx = compiler;
namespace cl = compiler::classes;

namespace {

// Marks the driver does not respace: after a class token they stand alone, and the post grammar
// takes the joiner's blank from before them.
constexpr const char *kHindiClosingMarks[] = {"।", "॥", "”", "’", "»", "…"};

// Devanagari digits (० to ९, U+0966 to U+096F) become ASCII ones before the sentence grammar reads
// the text; every other byte passes.
cx::Fst devanagariDigitsAsAscii() {
    std::vector<cx::Fst> parts{cx::sigma("\xE0"), cx::concat({cx::accept("\xE0"), cx::sigma("\xA5")})};
    for (int d = 0; d < 10; ++d) {
        const std::string devanagari = {'\xE0', '\xA5', static_cast<char>(0xA6 + d)};
        parts.push_back(cx::cross(devanagari, std::to_string(d)));
    }
    std::string excluded;
    for (int b = 0xA6; b <= 0xAF; ++b)
        excluded.push_back(static_cast<char>(b));
    parts.push_back(cx::concat({cx::accept("\xE0\xA5"), cx::sigma(excluded)}));
    return cx::optimize(cx::closure(cx::unite(parts)), false);
}

cx::Fst hindiPost() {
    std::vector<cx::Fst> rewrites;
    for (const char *mark : kHindiClosingMarks)
        rewrites.push_back(cx::cross(std::string(" ") + mark, mark));
    return cx::optimize(cx::wholeTextRewrite(cx::weighted(cx::unite(rewrites), cx::kPrefer)), false);
}

} // namespace

cl::LanguageDescription hindiDescription(const std::filesystem::path &tables) {
    const HindiNumbers numbers(tables);
    cl::LanguageDescription language;
    language.cardinal = numbers.cardinal();
    // Hindi numbers do not agree with the noun they count.
    language.cardinalMasculine = language.cardinal;
    language.cardinalFeminine = language.cardinal;
    language.groupSeparators = {","};
    language.decimalSeparator = ".";
    language.otherGrouping = HindiNumbers::indianGrouping();
    language.tables = tables;
    // Digits after the decimal point are read one by one.
    language.fractionalDigits = cl::spelledDigits(language);
    return language;
}

LanguageGrammars buildHindi(const std::filesystem::path &tables) {
    const HindiNumbers numbers(tables);
    // The ordinals are a class of their own, since they carry their gender.
    const cl::LanguageDescription language = hindiDescription(tables);
    const cx::Fst rangeSide = cl::integerWords(language, language.cardinal);
    std::string extraMarks;
    for (const char *mark : kHindiClosingMarks)
        extraMarks += mark;
    namespace cost = cl::tokenCost;
    const cl::ClassGrammar money = cl::moneyClass(language);
    const cl::ClassGrammar scaledMoney{hindiScaledMoney(language, numbers), money.verbalize};
    const auto grammar = cl::sentenceGrammar({{money, cost::kMoney},
                                              {scaledMoney, cost::kMoney},
                                              {cl::measureClass(language), cost::kMeasure},
                                              {hindiDate(numbers, language.cardinal, tables), cost::kDate},
                                              {hindiTime(language.cardinal, tables), cost::kTime},
                                              {hindiFraction(language.cardinal, tables), cost::kFraction},
                                              {cl::electronicClass(language), cost::kElectronic},
                                              {cl::rangeClass(language, rangeSide), cost::kRange},
                                              {hindiTelephone(language), cost::kTelephone},
                                              {hindiOrdinal(language.cardinal, tables), cost::kOrdinal},
                                              {cl::decimalClass(language), cost::kDecimal}},
                                             cl::cardinalClass(language), cost::kCardinal, {}, extraMarks);
    const cx::Fst classify = cx::optimize(cx::compose(devanagariDigitsAsAscii(), grammar.classify), false);
    return LanguageGrammars{"hi", classify, grammar.verbalize, hindiPost()};
}

} // namespace lexaro::fst::grammars::hi
