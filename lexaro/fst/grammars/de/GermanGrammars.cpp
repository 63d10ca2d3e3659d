#include "lexaro/fst/grammars/de/GermanGrammars.h"

#include "lexaro/fst/compiler/classes/AmountClasses.h"
#include "lexaro/fst/compiler/classes/NumberClasses.h"
#include "lexaro/fst/compiler/classes/SentenceGrammar.h"
#include "lexaro/fst/compiler/classes/TextClasses.h"
#include "lexaro/fst/grammars/de/GermanCalendar.h"
#include "lexaro/fst/grammars/de/GermanNumbers.h"
#include "lexaro/fst/grammars/de/GermanOrdinal.h"
#include "lexaro/fst/grammars/de/GermanTelephone.h"

namespace lexaro::fst::grammars::de {

namespace cx = compiler;
namespace cc = compiler::classes;

LanguageGrammars buildGerman(const std::filesystem::path &tables) {
    const GermanNumbers numbers(tables);
    cc::LanguageDescription language;
    language.cardinal = numbers.cardinal();
    language.cardinalMasculine = numbers.cardinalMasculine();
    language.cardinalFeminine = numbers.cardinalFeminine();
    const cx::Fst stem = numbers.ordinalStem();
    language.ordinal = cx::concat({stem, cx::remove(".")});
    // A full stop or a blank (also a no-break or narrow no-break one) groups thousands.
    language.groupSeparators = {".", " ", "\u00A0", "\u202F"};
    language.decimalSeparator = ",";
    language.tables = tables;
    // '0,25' null Komma zwei fünf.
    language.fractionalDigits = cc::spelledDigits(language);

    const GermanOrdinalClasses ordinals = germanOrdinalClasses(language, stem);
    const cc::ClassGrammar cardinal = cc::cardinalClass(language);
    const cx::Fst rangeSide = cc::integerWords(language, language.cardinal);
    namespace cost = cc::tokenCost;
    const auto grammar = cc::sentenceGrammar({{cc::moneyClass(language), cost::kMoney},
                                              {cc::measureClass(language), cost::kMeasure},
                                              {germanDateClass(language, numbers, stem), cost::kDate},
                                              {germanTimeClass(language), cost::kTime},
                                              {cc::fractionClass(language), cost::kFraction},
                                              {cc::electronicClass(language), cost::kElectronic},
                                              {cc::rangeClass(language, rangeSide), cost::kRange},
                                              {germanTelephoneClass(language), cost::kTelephone},
                                              {ordinals.afterContext, cost::kOrdinal},
                                              {cc::decimalClass(language), cost::kDecimal}},
                                             cardinal, cost::kCardinal, {{ordinals.opening, cost::kOrdinal}});
    return LanguageGrammars{"de", grammar.classify, grammar.verbalize, std::nullopt};
}

} // namespace lexaro::fst::grammars::de
