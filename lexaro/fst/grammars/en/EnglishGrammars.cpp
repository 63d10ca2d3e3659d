#include "lexaro/fst/grammars/en/EnglishGrammars.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/Tags.h"
#include "lexaro/fst/grammars/en/EnglishDate.h"
#include "lexaro/fst/grammars/en/EnglishElectronic.h"
#include "lexaro/fst/grammars/en/EnglishMeasure.h"
#include "lexaro/fst/grammars/en/EnglishMoney.h"
#include "lexaro/fst/grammars/en/EnglishNumberClasses.h"
#include "lexaro/fst/grammars/en/EnglishRange.h"
#include "lexaro/fst/grammars/en/EnglishTelephone.h"
#include "lexaro/fst/grammars/en/EnglishTime.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace lexaro::fst::grammars::en {

namespace cx = compiler;

namespace {

constexpr std::string_view kEnglishWhitespace = " \t\n\v\f\r";
// ASCII punctuation split off a word's edges. "$" stays with its word and so does a leading "-", so
// an amount or a negative number past what the classes read ('$9,223,372,036,854,775,808') is left
// as written rather than read as a mark and a number.
constexpr std::string_view kAsciiPunctuation = "!\"#%&'()*+,-./:;<=>?@[\\]^_`{|}~";
constexpr std::string_view kLeadingPunctuation = "!\"#%&'()*+,./:;<=>?@[\\]^_`{|}~";
// Marks the driver does not respace: split off a word's edges like ASCII punctuation, then joined
// back by the post grammar.
constexpr const char *kOpeningMarks[] = {"“", "‘", "«"};
constexpr const char *kClosingMarks[] = {"”", "’", "»", "…"};

// Every token costs 1; a class token a little less, in the rule order (money first), so a span is
// read as few tokens as possible and ties go to the class the rules try first.
constexpr float kTokenCost = 1.0f;
constexpr float kWhitelistCost = 0.9f;
constexpr float kMoneyCost = 0.905f, kMeasureCost = 0.91f, kDateCost = 0.915f, kTimeCost = 0.92f,
                kFractionCost = 0.925f, kElectronicCost = 0.93f, kRangeCost = 0.935f, kTelephoneCost = 0.94f,
                kOrdinalCost = 0.945f, kDecimalCost = 0.95f, kCardinalCost = 0.955f;

cx::Fst nameToken(const cx::Fst &text) {
    return cx::concat({cx::insert("tokens { name: \""), text, cx::insert("\" } ")});
}

// One UTF-8 character that may stand at a word's edge: no whitespace, split punctuation or mark.
cx::Fst edgeCharacter(std::string_view punctuation) {
    std::string ascii;
    for (int b = 1; b < 0x80; ++b) {
        const char c = static_cast<char>(b);
        if (kEnglishWhitespace.find(c) == std::string_view::npos &&
            punctuation.find(c) == std::string_view::npos)
            ascii.push_back(c);
    }
    // Single bytes from `from` to `to` except `except` (a character class would read them as UTF-8).
    auto byteRange = [](int from, int to, std::string_view except = {}) {
        std::string excluded;
        for (int b = 1; b < 256; ++b)
            if (b < from || b > to || except.find(static_cast<char>(b)) != std::string_view::npos)
                excluded.push_back(static_cast<char>(b));
        return cx::sigma(excluded);
    };
    const cx::Fst tail = byteRange(0x80, 0xBF);
    const cx::Fst twoBytes = cx::unite({cx::concat({cx::accept("\xC2"), byteRange(0x80, 0xBF, "\xAB\xBB")}),
                                        cx::concat({byteRange(0xC3, 0xDF), tail})});
    const cx::Fst threeBytes = cx::unite(
        {cx::concat({cx::accept("\xE2\x80"), byteRange(0x80, 0xBF, "\x98\x99\x9C\x9D\xA6")}),
         cx::concat({cx::accept("\xE2"), byteRange(0x81, 0xBF), tail}),
         cx::concat({byteRange(0xE0, 0xE1), tail, tail}), cx::concat({byteRange(0xE3, 0xEF), tail, tail})});
    const cx::Fst fourBytes = cx::concat({byteRange(0xF0, 0xF4), tail, tail, tail});
    return cx::optimize(cx::unite({cx::charClass(ascii), twoBytes, threeBytes, fourBytes}));
}

// Runs separated by gaps, holding one copy of `run`: the start reads a gap and stays, or a run and
// moves to a second final state, which reads a gap and moves back.
cx::Fst runsBetweenGaps(const cx::Fst &run, const cx::Fst &gap) {
    using SentenceArc = ::fst::StdArc;
    cx::Fst f;
    const auto between = f.AddState();
    const auto afterRun = f.AddState();
    f.SetStart(between);
    f.SetFinal(between, SentenceArc::Weight::One());
    f.SetFinal(afterRun, SentenceArc::Weight::One());
    auto splice = [&f](const cx::Fst &part, int from, int to) {
        const int offset = f.NumStates();
        for (int p = 0; p < part.NumStates(); ++p)
            f.AddState();
        for (int p = 0; p < part.NumStates(); ++p) {
            for (::fst::ArcIterator<cx::Fst> arcs(part, p); !arcs.Done(); arcs.Next()) {
                const auto &arc = arcs.Value();
                f.AddArc(offset + p, SentenceArc(arc.ilabel, arc.olabel, arc.weight, offset + arc.nextstate));
            }
            if (part.Final(p) != SentenceArc::Weight::Zero())
                f.AddArc(offset + p, SentenceArc(0, 0, part.Final(p), to));
        }
        f.AddArc(from, SentenceArc(0, 0, SentenceArc::Weight::One(), offset + part.Start()));
    };
    splice(gap, between, between);
    splice(run, between, afterRun);
    splice(gap, afterRun, between);
    return f;
}

cx::Fst classifySentence(const std::vector<std::pair<cx::Fst, float>> &classes) {
    std::vector<cx::Fst> marks;
    for (std::size_t i = 0; i < kAsciiPunctuation.size(); ++i)
        marks.push_back(cx::accept(kAsciiPunctuation.substr(i, 1)));
    for (const char *mark : kOpeningMarks)
        marks.push_back(cx::accept(mark));
    for (const char *mark : kClosingMarks)
        marks.push_back(cx::accept(mark));
    const cx::Fst markToken = cx::weighted(nameToken(cx::unite(marks)), kTokenCost);
    const cx::Fst word =
        cx::unite({edgeCharacter(kAsciiPunctuation),
                   cx::concat({edgeCharacter(kLeadingPunctuation), cx::closure(cx::sigma(kEnglishWhitespace)),
                               edgeCharacter(kAsciiPunctuation)})});
    std::vector<cx::Fst> cores{cx::weighted(nameToken(word), kTokenCost)};
    for (const auto &[grammar, cost] : classes)
        cores.push_back(cx::weighted(grammar, cost));
    const cx::Fst run =
        cx::unite({cx::concat({cx::closure(markToken), cx::unite(cores), cx::closure(markToken)}),
                   cx::plus(markToken)});
    const cx::Fst gap = cx::erase(cx::plus(cx::charClass(kEnglishWhitespace)));
    return cx::optimize(runsBetweenGaps(run, gap), false);
}

// Joining puts a blank before a closing mark and after an opening one; the driver respaces only
// ASCII punctuation, so these blanks go here.
cx::Fst postGrammar() {
    std::vector<cx::Fst> rewrites;
    for (const char *mark : kClosingMarks)
        rewrites.push_back(cx::cross(std::string(" ") + mark, mark));
    for (const char *mark : kOpeningMarks)
        rewrites.push_back(cx::cross(std::string(mark) + " ", mark));
    // The spacing step takes the blank from each side of a dash the input wrote between two words
    // ('1-5'); a second blank on each side keeps the range's "one - five".
    rewrites.push_back(cx::cross(" - ", "  -  "));
    return cx::optimize(cx::wholeTextRewrite(cx::weighted(cx::unite(rewrites), cx::kPrefer)), false);
}

// Abbreviations exactly as written, full stop included, as name tokens carrying the spoken form: one
// token per spoken word, since a name's value holds no blank.
cx::Fst whitelistToken(const std::filesystem::path &tables) {
    std::vector<cx::Fst> keys;
    for (const auto &[written, spoken] : cx::readTsvTable(tables / "whitelist.tsv")) {
        std::string tokens;
        std::size_t start = 0;
        while (start <= spoken.size()) {
            const std::size_t end = std::min(spoken.find(' ', start), spoken.size());
            if (end > start)
                tokens += "tokens { name: \"" + spoken.substr(start, end - start) + "\" } ";
            start = end + 1;
        }
        keys.push_back(cx::cross(written, tokens));
    }
    return cx::unite(keys);
}

// Capital initials with full stops or blanks between them, joined into one name ('U.S.A' gives
// "USA", 'J. R. R.' gives "JRR"): at least two initials and at least one full stop; blanks only
// inside, so a token never ends in one.
cx::Fst mergedInitialsToken() {
    const cx::Fst initial = cx::charClass("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const cx::Fst blanksOnly = cx::erase(cx::plus(cx::accept(" ")));
    const cx::Fst anySeparator = cx::erase(cx::plus(cx::charClass(". ")));
    const cx::Fst withStop = cx::erase(
        cx::concat({cx::closure(cx::accept(" ")), cx::accept("."), cx::closure(cx::charClass(". "))}));
    const cx::Fst endingStop =
        cx::erase(cx::optional(cx::concat({cx::closure(cx::charClass(". ")), cx::accept(".")})));
    const cx::Fst blankRun = cx::concat({initial, cx::closure(cx::concat({blanksOnly, initial}))});
    const cx::Fst stopInside = cx::concat(
        {blankRun, withStop, initial, cx::closure(cx::concat({anySeparator, initial})), endingStop});
    const cx::Fst stopAtEnd =
        cx::concat({initial, cx::plus(cx::concat({blanksOnly, initial})),
                    cx::erase(cx::concat({cx::closure(cx::accept(" ")), cx::accept(".")})), endingStop});
    return nameToken(cx::optimize(cx::unite({stopInside, stopAtEnd})));
}

} // namespace

LanguageGrammars buildEnglish(const std::filesystem::path &tables) {
    const EnglishNumbers numbers(tables);
    const ClassGrammar money = moneyClass(numbers, tables);
    const ClassGrammar measure = measureClass(numbers, tables);
    const ClassGrammar date = dateClass(numbers);
    const ClassGrammar time = timeClass(numbers);
    const ClassGrammar fraction = fractionClass(numbers);
    const ClassGrammar electronic = electronicClass(numbers);
    const ClassGrammar telephone = telephoneClass(numbers);
    const ClassGrammar ordinal = ordinalClass(numbers);
    const ClassGrammar decimal = decimalClass(numbers);
    const ClassGrammar cardinal = cardinalClass(numbers);
    const ClassGrammar range = rangeClass(numbers, {cardinal, money, measure, date, time});
    const cx::Fst classify = classifySentence({{whitelistToken(tables), kWhitelistCost},
                                               {mergedInitialsToken(), kWhitelistCost},
                                               {money.classify, kMoneyCost},
                                               {measure.classify, kMeasureCost},
                                               {date.classify, kDateCost},
                                               {time.classify, kTimeCost},
                                               {fraction.classify, kFractionCost},
                                               {electronic.classify, kElectronicCost},
                                               {range.classify, kRangeCost},
                                               {telephone.classify, kTelephoneCost},
                                               {ordinal.classify, kOrdinalCost},
                                               {decimal.classify, kDecimalCost},
                                               {cardinal.classify, kCardinalCost}});
    const cx::Fst verbalize = cx::optimize(
        cx::unite({cx::nameFallbackVerbalize(false), money.verbalize, measure.verbalize, date.verbalize,
                   time.verbalize, fraction.verbalize, electronic.verbalize, range.verbalize,
                   telephone.verbalize, ordinal.verbalize, decimal.verbalize, cardinal.verbalize}));
    return LanguageGrammars{"en", classify, verbalize, postGrammar()};
}

} // namespace lexaro::fst::grammars::en
