#include "lexaro/fst/grammars/de/GermanNumbers.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/ClassPieces.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace lexaro::fst::grammars::de {

namespace cx = compiler;
namespace cc = compiler::classes;

namespace {

constexpr int kGermanDigits = 15; // below 10^15
constexpr int kBelowMillionDigits = 6;

std::string threeDigits(int n) {
    std::string digits = std::to_string(n);
    return std::string(3 - digits.size(), '0') + digits;
}

bool endsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "000" to "999" (or "001" on) through `words`.
cx::Fst groupMap(int from, const std::function<std::string(int)> &words) {
    cx::StringPairs pairs;
    for (int n = from; n < 1000; ++n)
        pairs.emplace_back(threeDigits(n), words(n));
    return cx::stringMap(pairs);
}

// Inputs of 1 to `width` digits without a leading zero, padded with zeros to `width`.
cx::Fst paddedTo(int width) {
    std::vector<cx::Fst> lengths;
    for (int length = 1; length <= width; ++length)
        lengths.push_back(cx::concat({cx::insert(std::string(static_cast<std::size_t>(width - length), '0')),
                                      cc::nonZeroDigitChar(), cc::digitsOf(length - 1)}));
    return cx::optimize(cx::unite(lengths));
}

} // namespace

GermanNumbers::GermanNumbers(const std::filesystem::path &tables) {
    for (const auto &[number, word] : cx::readTsvTable(tables / "number_words.tsv"))
        words_[std::stoi(number)] = word;
    ordinalEndings_ = cx::readTsvTable(tables / "ordinal_endings.tsv");
    const cc::WordTable table(tables / "words.tsv");
    regularEnding_ = table.wordOf("ordinal_ending");
    oneMasculine_ = table.wordOf("one_masculine");
    oneFeminine_ = table.wordOf("one_feminine");
    and_ = table.wordOf("and");
    scales_ = cc::readTableRows(tables / "scales.tsv", 3);
}

const std::string &GermanNumbers::of(int n) const {
    const auto found = words_.find(n);
    if (found == words_.end())
        throw std::runtime_error("German number_words.tsv has no " + std::to_string(n));
    return found->second;
}

std::string GermanNumbers::belowHundred(int n, bool joined) const {
    if (n == 1 && joined)
        return oneMasculine_;
    if (n < 20)
        return of(n);
    const int unit = n % 10;
    if (unit == 0)
        return of(n);
    return (unit == 1 ? oneMasculine_ : of(unit)) + and_ + of(n - unit);
}

std::string GermanNumbers::group(int n, bool joined) const {
    const int hundreds = n / 100, rest = n % 100;
    std::string out;
    if (hundreds > 0)
        out = (hundreds == 1 ? oneMasculine_ : of(hundreds)) + of(100);
    if (rest > 0)
        out += belowHundred(rest, joined);
    return out;
}

std::string GermanNumbers::thousands(int n) const {
    return n == 0 ? std::string() : group(n, true) + of(1000);
}

std::string GermanNumbers::words(int n) const {
    if (n == 0)
        return of(0);
    return thousands(n / 1000) + group(n % 1000, false);
}

std::string GermanNumbers::withOrdinalEnding(const std::string &words) const {
    for (const auto &[end, ordinal] : ordinalEndings_)
        if (endsWith(words, end))
            return words.substr(0, words.size() - end.size()) + ordinal;
    return words + regularEnding_;
}

// "hundertste", not "einhundertste", as an ordinal starts.
std::string GermanNumbers::withoutLeadingOne(const std::string &words) const {
    for (const int scale : {100, 1000})
        if (words.rfind(oneMasculine_ + of(scale), 0) == 0)
            return words.substr(oneMasculine_.size());
    return words;
}

std::string GermanNumbers::ordinalWords(int n) const {
    return withoutLeadingOne(withOrdinalEnding(words(n)));
}

cx::Fst GermanNumbers::cardinal() const {
    std::vector<cx::Fst> groups;
    for (const auto &scale : scales_) {
        const std::string &singular = scale[1], &plural = scale[2];
        groups.push_back(
            cx::unite({cx::cross("000", ""), cx::cross("001", " " + oneFeminine_ + " " + singular),
                       groupMap(2, [&](int n) { return " " + group(n, false) + " " + plural; })}));
    }
    std::reverse(groups.begin(), groups.end());
    // Below a million one word, with a leading blank like the scale groups.
    const cx::Fst belowMillion = cx::concat({groupMap(0, [this](int n) { return thousands(n); }),
                                             groupMap(0, [this](int n) { return group(n, false); })});
    const cx::Fst nonZero =
        cx::difference(cc::digitsOf(kBelowMillionDigits), cx::accept(std::string(kBelowMillionDigits, '0')));
    groups.push_back(cx::unite({cx::cross(std::string(kBelowMillionDigits, '0'), ""),
                                cx::concat({cx::insert(" "), cx::compose(nonZero, belowMillion)})}));
    if (static_cast<int>(scales_.size()) * 3 + kBelowMillionDigits != kGermanDigits)
        throw std::runtime_error("German scales.tsv must name the scales up to 10^12");
    return cc::numberFromGroups(groups, kGermanDigits, of(0));
}

namespace {

cx::Fst withLoneOne(const cx::Fst &alone, const std::string &one) {
    const cx::Fst others = cx::difference(cx::projectInput(alone), cx::accept("1"));
    return cx::optimize(cx::unite({cx::cross("1", one), cx::compose(others, alone)}));
}

} // namespace

cx::Fst GermanNumbers::cardinalMasculine() const {
    return withLoneOne(cardinal(), oneMasculine_);
}

cx::Fst GermanNumbers::cardinalFeminine() const {
    return withLoneOne(cardinal(), oneFeminine_);
}

cx::Fst GermanNumbers::ordinalStem() const {
    const cx::Fst zeros = cx::remove("000");
    const cx::Fst lastGroup = groupMap(1, [this](int n) { return withOrdinalEnding(group(n, false)); });
    const cx::Fst leadingGroup =
        groupMap(1, [this](int n) { return withoutLeadingOne(withOrdinalEnding(group(n, false))); });
    const cx::Fst leadingThousands = groupMap(1, [this](int n) { return withoutLeadingOne(thousands(n)); });
    const cx::Fst roundThousands =
        groupMap(1, [this](int n) { return withoutLeadingOne(withOrdinalEnding(thousands(n))); });
    const cx::Fst belowMillion =
        cx::unite({cx::concat({leadingThousands, lastGroup}), cx::concat({roundThousands, zeros}),
                   cx::concat({zeros, leadingGroup})});
    return cx::optimize(cx::compose(paddedTo(kBelowMillionDigits), belowMillion));
}

cx::Fst GermanNumbers::year() const {
    cx::StringPairs pairs;
    for (int n = 1000; n < 3000; ++n) {
        const int hundreds = n / 100, rest = n % 100;
        const bool inHundreds = hundreds >= 11 && hundreds <= 19;
        pairs.emplace_back(std::to_string(n),
                           inHundreds ? of(hundreds) + of(100) + (rest ? belowHundred(rest, false) : "")
                                      : words(n));
    }
    return cx::stringMap(pairs);
}

} // namespace lexaro::fst::grammars::de
