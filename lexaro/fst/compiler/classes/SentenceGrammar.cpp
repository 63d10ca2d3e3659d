#include "lexaro/fst/compiler/classes/SentenceGrammar.h"

#include "lexaro/fst/compiler/Tags.h"
#include "lexaro/fst/compiler/classes/AmountClasses.h"
#include "lexaro/fst/compiler/classes/CalendarClasses.h"
#include "lexaro/fst/compiler/classes/NumberClasses.h"
#include "lexaro/fst/compiler/classes/TextClasses.h"

namespace lexaro::fst::compiler::classes {

namespace {

constexpr std::string_view kSentenceWhitespace = " \t\n\v\f\r";
constexpr std::string_view kSentencePunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
constexpr std::string_view kDigitBytes = "0123456789";

constexpr float kNameCost = tokenCost::kName;

Fst nameTokenOf(const Fst &text) {
    return concat({insert("tokens { name: \""), text, insert("\" } ")});
}

} // namespace

SentenceGrammar sentenceGrammar(const std::vector<std::pair<ClassGrammar, float>> &classes,
                                const ClassGrammar &cardinal, float cardinalCost,
                                const std::vector<std::pair<ClassGrammar, float>> &openingClasses,
                                std::string_view extraMarks) {
    const std::string excludedInside = std::string(kSentenceWhitespace) + std::string(kDigitBytes);
    const std::string excludedAtEdge = excludedInside + std::string(kSentencePunctuation);
    const Fst edge = sigma(excludedAtEdge);
    // Digit-free text between blanks, digits and split punctuation; UTF-8 stays whole since every
    // byte of a multi-byte character is above ASCII.
    const Fst word = unite({edge, concat({edge, closure(sigma(excludedInside)), edge})});
    const Fst mark = weighted(
        nameTokenOf(charClass(std::string(kSentencePunctuation) + std::string(extraMarks))), kNameCost);
    const Fst wordPiece =
        unite({weighted(nameTokenOf(word), kNameCost), weighted(cardinal.classify, cardinalCost)});
    // Joined to a word or after a mark, a hyphen is not a minus sign ('COVID-19').
    const Fst unsignedPiece =
        unite({weighted(nameTokenOf(word), kNameCost),
               weighted(optimize(compose(plus(charClass(kDigitBytes)), cardinal.classify)), cardinalCost)});
    std::vector<Fst> classTokens, readers{nameFallbackVerbalize(false), cardinal.verbalize};
    for (const auto &[grammar, cost] : classes) {
        classTokens.push_back(weighted(grammar.classify, cost));
        readers.push_back(grammar.verbalize);
    }
    const Fst anyClass = unite(classTokens);
    std::vector<Fst> openingTokens;
    for (const auto &[grammar, cost] : openingClasses) {
        openingTokens.push_back(weighted(grammar.classify, cost));
        readers.push_back(grammar.verbalize);
    }
    const Fst gap = erase(plus(charClass(kSentenceWhitespace)));
    // A class token stands between blanks, punctuation or the text's ends, so a unit or a month
    // never takes the start of a word ('3 gatos' is not three grams); words and digit runs join.
    // Each large part is spliced in once, entered from every state that may start it.
    enum SentenceState : int {
        kBoundary,
        kAfterMark,
        kInWord,
        kAfterClass,
        kClassStart,
        kUnsignedStart,
        kTextStart,
        kOpeningStart
    };
    const Fst enter = accept("");
    std::vector<SplicedEdge> edges{{kBoundary, gap, kBoundary},
                                   {kBoundary, mark, kAfterMark},
                                   {kBoundary, wordPiece, kInWord},
                                   {kBoundary, enter, kClassStart},
                                   {kAfterMark, gap, kBoundary},
                                   {kAfterMark, mark, kAfterMark},
                                   {kAfterMark, enter, kUnsignedStart},
                                   {kAfterMark, enter, kClassStart},
                                   {kInWord, enter, kUnsignedStart},
                                   {kInWord, gap, kBoundary},
                                   {kInWord, mark, kAfterMark},
                                   {kAfterClass, gap, kBoundary},
                                   {kAfterClass, mark, kAfterMark},
                                   {kClassStart, anyClass, kAfterClass},
                                   {kUnsignedStart, unsignedPiece, kInWord}};
    std::vector<int> finals{kBoundary, kAfterMark, kInWord, kAfterClass};
    int start = kBoundary, states = kTextStart;
    if (!openingTokens.empty()) {
        // The text's start is a boundary that may also open with an opening class.
        start = kTextStart;
        states = kOpeningStart + 1;
        finals.push_back(kTextStart);
        edges.push_back({kTextStart, enter, kBoundary});
        edges.push_back({kTextStart, enter, kOpeningStart});
        edges.push_back({kAfterMark, enter, kOpeningStart});
        edges.push_back({kAfterMark, gap, kOpeningStart});
        edges.push_back({kOpeningStart, unite(openingTokens), kAfterClass});
    }
    return {optimize(spliced(states, start, finals, edges), false), optimize(unite(readers))};
}

SentenceGrammar languageGrammar(const LanguageDescription &language) {
    const ClassGrammar cardinal = cardinalClass(language);
    const Fst rangeSide = integerWords(language, language.cardinal);
    return sentenceGrammar({{moneyClass(language), tokenCost::kMoney},
                            {measureClass(language), tokenCost::kMeasure},
                            {dateClass(language), tokenCost::kDate},
                            {timeClass(language), tokenCost::kTime},
                            {fractionClass(language), tokenCost::kFraction},
                            {electronicClass(language), tokenCost::kElectronic},
                            {rangeClass(language, rangeSide), tokenCost::kRange},
                            {telephoneClass(language), tokenCost::kTelephone},
                            {ordinalClass(language), tokenCost::kOrdinal},
                            {decimalClass(language), tokenCost::kDecimal}},
                           cardinal, tokenCost::kCardinal);
}

} // namespace lexaro::fst::compiler::classes
