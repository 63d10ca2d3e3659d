#include "lexaro/fst/grammars/de/GermanTelephone.h"

namespace lexaro::fst::grammars::de {

namespace cx = compiler;
namespace cc = compiler::classes;

cc::ClassGrammar germanTelephoneClass(const cc::LanguageDescription &language) {
    const cc::WordTable words(language.tables / "telephone.tsv");
    const cx::Fst spelled = cc::spelledDigits(language);
    const cx::Fst group = cx::compose(cx::concat({cc::digitChar(), cx::plus(cc::digitChar())}), spelled);
    const cx::Fst separator =
        cx::concat({cx::unite({cx::remove(" "), cx::remove("-"), cx::remove("/")}), cx::insert(", ")});
    const cx::Fst moreGroups = cx::closure(cx::concat({separator, group}));
    // After a country code the area code may be one digit ('+43 1 234567').
    const cx::Fst areaGroup = cx::compose(cx::plus(cc::digitChar()), spelled);
    // Without a country code only a trunk zero makes digit groups a telephone number: blank-grouped
    // thousands ('12 345 678') stay a number.
    const cx::Fst trunkGroup = cx::compose(
        cx::concat({cx::accept("0"), cc::nonZeroDigitChar(), cx::closure(cc::digitChar())}), spelled);
    const cx::Fst national = cx::concat({trunkGroup, separator, group, moreGroups});
    const cx::Fst country =
        cc::fieldOf("country_code",
                    cx::concat({cx::cross("+", words.wordOf("plus") + " "),
                                cx::compose(cx::concat({cc::nonZeroDigitChar(), cx::optional(cc::digitChar()),
                                                        cx::optional(cc::digitChar())}),
                                            spelled)}));
    const cx::Fst fields =
        cx::unite({cx::concat({country, cx::unite({cc::gapBlanks(), cx::remove("-")}),
                               cc::fieldOf("number_part", cx::concat({areaGroup, moreGroups}))}),
                   country, cc::fieldOf("number_part", national)});
    const cx::Fst value = cx::closure(cx::sigma("\""));
    const cx::Fst reader =
        cx::unite({cx::concat({cc::readFieldOf("country_code", cx::concat({value, cx::insert(",")})),
                               cc::sayField("number_part")}),
                   cc::sayField("country_code"), cc::sayField("number_part")});
    return {cx::optimize(cc::classTokenOf("telephone", fields)),
            cx::optimize(cc::classTokenReader("telephone", reader))};
}

} // namespace lexaro::fst::grammars::de
