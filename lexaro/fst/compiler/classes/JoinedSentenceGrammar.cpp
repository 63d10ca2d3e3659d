#include "lexaro/fst/compiler/classes/JoinedSentenceGrammar.h"

#include "lexaro/fst/compiler/Tags.h"
#include "lexaro/fst/compiler/classes/JoinedClasses.h"

#include <string>

namespace lexaro::fst::compiler::classes {

namespace {

constexpr std::string_view kJoinedWhitespace = " \t\n\v\f\r";
constexpr std::string_view kFullWidthDigits = "０１２３４５６７８９";

Fst byteRange(int low, int high) {
    std::string excluded;
    for (int b = 1; b < 256; ++b)
        if (b < low || b > high)
            excluded.push_back(static_cast<char>(b));
    return sigma(excluded);
}

// One whole character above ASCII, full-width digits excepted.
Fst wideCharacter() {
    const Fst next = byteRange(0x80, 0xBF);
    const Fst any = unite({concat({byteRange(0xC2, 0xDF), next}), concat({byteRange(0xE0, 0xEF), next, next}),
                           concat({byteRange(0xF0, 0xF4), next, next, next})});
    return optimize(difference(any, charClass(kFullWidthDigits)));
}

Fst asciiNameCharacter() {
    std::string excluded(kJoinedWhitespace);
    excluded += "0123456789";
    for (int b = 0x80; b < 256; ++b)
        excluded.push_back(static_cast<char>(b));
    return sigma(excluded);
}

Fst joinedNameToken(const Fst &text) {
    return weighted(concat({insert("tokens { name: \""), text, insert("\" } ")}), tokenCost::kName);
}

// Every byte kept, and full-width digits (EF BC 90 to EF BC 99) written as ASCII ones. The digit is
// written on the last byte, so the two leading bytes are shared and pair with no grammar state.
Fst fullWidthDigitsFolded() {
    using FoldArc = ::fst::StdArc;
    const auto one = FoldArc::Weight::One();
    Fst f;
    const int text = f.AddState(), afterEf = f.AddState(), afterEfBc = f.AddState();
    f.SetStart(text);
    f.SetFinal(text, one);
    for (int b = 1; b < 256; ++b)
        f.AddArc(text, FoldArc(b, b, one, text));
    f.AddArc(text, FoldArc(0xEF, 0, one, afterEf));
    f.AddArc(afterEf, FoldArc(0xBC, 0, one, afterEfBc));
    for (int d = 0; d < 10; ++d)
        f.AddArc(afterEfBc, FoldArc(0x90 + d, '0' + d, one, text));
    return f;
}

} // namespace

SentenceGrammar joinedLanguageGrammar(const JoinedLanguage &language) {
    const JoinedClass cardinal = joinedCardinal(language), decimal = joinedDecimal(language),
                      measure = joinedMeasure(language);
    const std::vector<std::pair<ClassGrammar, float>> classes{
        {joinedMoney(language), tokenCost::kMoney},
        {measure.grammar, tokenCost::kMeasure},
        {language.date, tokenCost::kDate},
        {language.time, tokenCost::kTime},
        {joinedFraction(language), tokenCost::kFraction},
        {joinedElectronic(language), tokenCost::kElectronic},
        {joinedRange(language), tokenCost::kRange},
        {joinedTelephone(language), tokenCost::kTelephone},
        {joinedOrdinal(language), tokenCost::kOrdinal},
        {decimal.grammar, tokenCost::kDecimal},
        {cardinal.grammar, tokenCost::kCardinal}};
    std::vector<Fst> unsignedTokens, readers;
    for (const auto &[grammar, cost] : classes) {
        unsignedTokens.push_back(weighted(grammar.classify, cost));
        readers.push_back(grammar.verbalize);
    }
    const Fst signedTokens = unite({weighted(*cardinal.negative, tokenCost::kCardinal),
                                    weighted(*decimal.negative, tokenCost::kDecimal),
                                    weighted(*measure.negative, tokenCost::kMeasure)});
    const Fst blank = joinedNameToken(concat({erase(plus(charClass(kJoinedWhitespace))), insert(" ")}));
    const Fst wideRun = joinedNameToken(plus(wideCharacter()));
    const Fst asciiRun = joinedNameToken(plus(asciiNameCharacter()));
    // A sign may open a class token at the start, after a blank or after wide text; after ASCII text
    // or another class token a hyphen is no sign.
    // After a unit that ends in an ASCII letter only a blank, wide text or the end may come.
    enum JoinedState : int { kSignAllowed, kNoSign, kSignedStart, kUnsignedStart, kAfterLetterUnit };
    const Fst enter = accept("");
    std::vector<SplicedEdge> edges{{kSignAllowed, blank, kSignAllowed},
                                   {kSignAllowed, wideRun, kSignAllowed},
                                   {kSignAllowed, asciiRun, kNoSign},
                                   {kSignAllowed, enter, kSignedStart},
                                   {kSignAllowed, enter, kUnsignedStart},
                                   {kNoSign, blank, kSignAllowed},
                                   {kNoSign, wideRun, kSignAllowed},
                                   {kNoSign, asciiRun, kNoSign},
                                   {kNoSign, enter, kUnsignedStart},
                                   {kSignedStart, signedTokens, kNoSign},
                                   {kUnsignedStart, unite(unsignedTokens), kNoSign},
                                   {kAfterLetterUnit, blank, kSignAllowed},
                                   {kAfterLetterUnit, wideRun, kSignAllowed}};
    if (measure.letterUnit)
        edges.push_back(
            {kUnsignedStart, weighted(*measure.letterUnit, tokenCost::kMeasure), kAfterLetterUnit});
    if (measure.negativeLetterUnit)
        edges.push_back(
            {kSignedStart, weighted(*measure.negativeLetterUnit, tokenCost::kMeasure), kAfterLetterUnit});
    const Fst sentence = spliced(5, kSignAllowed, {kSignAllowed, kNoSign, kAfterLetterUnit}, edges);
    // Class readers write words with blanks between fields; the joined languages speak without them.
    const Fst withoutBlanks = closure(unite({sigma(" "), remove(" ")}));
    return {optimize(compose(fullWidthDigitsFolded(), sentence), false),
            optimize(unite({nameFallbackVerbalize(true), compose(unite(readers), withoutBlanks)}))};
}

} // namespace lexaro::fst::compiler::classes
