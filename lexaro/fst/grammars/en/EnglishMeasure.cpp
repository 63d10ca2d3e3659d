#include "lexaro/fst/grammars/en/EnglishMeasure.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/ClassPieces.h"

#include <string>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

// A number and what goes into the units field after it; the per form extends the units.
struct MeasureForm {
    cx::Fst number;
    cx::Fst units;
};

struct MeasureUnit {
    std::string key, singular, plural;
};

bool isSingleLetter(const std::string &key) {
    return key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'));
}

bool isEnglishWordUnit(const std::string &key) {
    return key == "in";
}

cx::Fst cardinalNumber(const cx::Fst &fields) {
    return cx::concat({tagOpen("cardinal"), fields, tagClose()});
}

cx::Fst decimalNumber(const cx::Fst &fields) {
    return cx::concat({tagOpen("decimal"), fields, tagClose()});
}

} // namespace

ClassGrammar measureClass(const EnglishNumbers &n, const std::filesystem::path &tables) {
    const cx::Fst digit = anyDigit();
    const cx::Fst sign =
        cx::optional(cx::concat({tagValue("negative", cx::cross("-", "true")), optionalBlanks()}));
    const cx::Fst wholeWords = cx::compose(n.commaDigits, n.andWords);
    const cx::Fst valueOne = cx::compose(n.commaDigits, n.isOne);
    const cx::Fst valueNotOne = cx::compose(n.commaDigits, n.notOne);
    const cx::Fst fraction =
        cx::concat({cx::remove("."), tagValue("fractional_part", cx::compose(cx::plus(digit), n.spelled))});
    const cx::Fst pointNumber = decimalNumber(cx::concat(
        {sign,
         tagValue("integer_part", cx::unite({cx::insert("zero"), cx::compose(n.commaDigits, n.andWords64)})),
         fraction}));
    std::vector<cx::Fst> scaleWords;
    for (const char *word : {"thousand", "million", "billion", "trillion"})
        scaleWords.push_back(anyCaseWord(word));
    const cx::Fst scaled = cardinalNumber(
        tagValue("integer", cx::concat({wholeWords, cx::cross(" ", " "), cx::unite(scaleWords)})));
    // '1990 s' is a decade: four plain digits ending in 0 are never seconds.
    const cx::Fst notDecade = cx::unite(
        {cx::concat({cx::accept("-"), cx::closure(cx::sigma())}),
         cx::concat({cx::closure(cx::sigma()), cx::accept(","), cx::closure(cx::sigma())}),
         cx::unite({digitRun(1), digitRun(2), digitRun(3), cx::concat({digitRun(5), cx::closure(digit)})}),
         cx::concat({digitRun(3), nonZeroDigit()})});

    // Units in three groups, by what may stand between number and key and by the decade guard.
    // A key that is also an English word ('in') is a unit only written onto its number ('2in'):
    // '30 in July' is no measure.
    std::vector<MeasureUnit> attached, blankOnly, seconds, joinedOnly;
    std::vector<cx::Fst> perRight;
    for (const auto &row : cx::classes::readTableRows(tables / "units.tsv", 3)) {
        const MeasureUnit unit{row[0], row[1], row[2]};
        perRight.push_back(cx::cross(unit.key, " per " + unit.singular));
        (unit.key == "s"               ? seconds
         : isSingleLetter(unit.key)    ? blankOnly
         : isEnglishWordUnit(unit.key) ? joinedOnly
                                       : attached)
            .push_back(unit);
    }
    const cx::Fst one =
        cardinalNumber(cx::concat({sign, tagValue("integer", cx::compose(valueOne, n.andWords))}));
    const cx::Fst other =
        cardinalNumber(cx::concat({sign, tagValue("integer", cx::compose(valueNotOne, n.andWords))}));
    std::vector<MeasureForm> forms;
    auto addGroup = [&](const std::vector<MeasureUnit> &units, const cx::Fst &attach, bool guardDecades) {
        cx::StringPairs singulars, plurals;
        for (const auto &unit : units) {
            singulars.emplace_back(unit.key, unit.singular);
            plurals.emplace_back(unit.key, unit.plural);
        }
        const cx::Fst singular = cx::stringMap(singulars);
        const cx::Fst plural = cx::stringMap(plurals);
        forms.push_back({guardDecades ? cx::compose(notDecade, one) : one, cx::concat({attach, singular})});
        forms.push_back({guardDecades ? cx::compose(notDecade, other) : other, cx::concat({attach, plural})});
        forms.push_back({pointNumber, cx::concat({attach, plural})});
        forms.push_back({scaled, cx::concat({blanks(), plural})});
    };
    addGroup(attached, optionalBlanks(), false);
    addGroup(blankOnly, blanks(), false);
    addGroup(seconds, blanks(), true);
    addGroup(joinedOnly, cx::accept(""), false);
    const cx::Fst letters = cx::plus(cx::charClass("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // '2.5-inch', '1.5x'.
    const MeasureForm decimalUnit{
        decimalNumber(cx::concat({tagValue("integer_part", wholeWords), fraction})),
        cx::unite({cx::concat({cx::remove("-"), letters}), cx::cross("x", "x"), cx::cross("X", "x")})};
    // '10x20 m2'.
    const cx::Fst side = cx::compose(cx::plus(digit), n.andWords);
    const MeasureForm dimension{
        cardinalNumber(tagValue("integer", cx::concat({side, cx::cross("x", " by "), side}))),
        cx::concat({cx::remove(" "), cx::stringMap(cx::readTsvTable(tables / "dimension_units.tsv"))})};
    const MeasureForm dimensionUpper{
        cardinalNumber(tagValue("integer", cx::concat({side, cx::cross("X", " by "), side}))),
        dimension.units};

    const cx::Fst unitsOpen = cx::insert("units: \"");
    const cx::Fst unitsClose = cx::insert("\" ");
    auto asFields = [&](const MeasureForm &form) {
        return cx::concat({form.number, unitsOpen, form.units, unitsClose});
    };
    std::vector<cx::Fst> unitMatches, lefts;
    for (const auto &form : forms) {
        unitMatches.push_back(asFields(form));
        lefts.push_back(cx::concat({form.number, unitsOpen, form.units}));
    }
    const cx::Fst unitMatch = cx::unite(unitMatches);
    const cx::Fst shaped = cx::unite({asFields(decimalUnit), asFields(dimension), asFields(dimensionUpper)});
    for (const auto &form : {decimalUnit, dimension, dimensionUpper})
        lefts.push_back(cx::concat({form.number, unitsOpen, form.units}));

    // '5 mg/kg', '100/h': a measure or plain digits, then "per" and the singular of the unit after the slash.
    const cx::Fst slash = cx::concat({optionalBlanks(), cx::remove("/"), optionalBlanks()});
    const cx::Fst right = cx::concat({slash, cx::unite(perRight), unitsClose});
    lefts.push_back(cx::concat({cardinalNumber(tagValue("integer", wholeWords)), unitsOpen}));
    const cx::Fst per = cx::concat({cx::unite(lefts), right});

    const cx::Fst fields =
        cx::unite({cx::weighted(shaped, 0.0f), cx::weighted(unitMatch, 0.002f), cx::weighted(per, 0.003f)});
    const cx::Fst numberReader = cx::unite(
        {cx::concat({readOpen("cardinal"), cx::optional(readValue("negative", cx::cross("true", "minus"))),
                     readValue("integer", copyValue()), readClose()}),
         cx::concat({readOpen("decimal"), cx::optional(readValue("negative", cx::cross("true", "minus"))),
                     readValue("integer_part", copyValue()),
                     readValue("fractional_part", cx::concat({cx::insert("point "), copyValue()})),
                     readClose()})});
    const cx::Fst reader = cx::concat({numberReader, readValue("units", copyValue())});
    return {cx::optimize(classToken("measure", fields)), cx::optimize(classReader("measure", reader))};
}

} // namespace lexaro::fst::grammars::en
