#include "lexaro/fst/grammars/hi/HindiNumbers.h"

#include "lexaro/fst/compiler/StringMap.h"
#include "lexaro/fst/compiler/classes/ClassPieces.h"

#include <stdexcept>
#include <vector>

namespace lexaro::fst::grammars::hi {

namespace cx = compiler;

namespace {

constexpr int kHindiDigits = 11; // below 10^11 (one hundred अरब)

} // namespace

HindiNumbers::HindiNumbers(const std::filesystem::path &tables) : tables_(tables) {
    for (const auto &[number, word] : cx::readTsvTable(tables / "number_words.tsv"))
        words_[std::stoi(number)] = word;
    for (int n = 0; n < 100; ++n)
        if (!words_.count(n))
            throw std::runtime_error("Hindi number_words.tsv has no " + std::to_string(n));
    for (const auto &[key, word] : cx::readTsvTable(tables / "scales.tsv"))
        scales_[key] = word;
}

const std::string &HindiNumbers::below100(int n) const {
    return words_.at(n);
}

const std::string &HindiNumbers::scale(const std::string &key) const {
    const auto found = scales_.find(key);
    if (found == scales_.end())
        throw std::runtime_error("Hindi scales.tsv has no \"" + key + "\"");
    return found->second;
}

// Two digits ("00" to "99"), each non-zero pair to a blank and its word; "00" to nothing, or to
// nothing at all when `zeroSaysNothing` is off (the pair then has to be non-zero).
cx::Fst HindiNumbers::twoDigits(bool zeroSaysNothing) const {
    cx::StringPairs pairs;
    for (int n = 1; n < 100; ++n)
        pairs.emplace_back((n < 10 ? "0" : "") + std::to_string(n), " " + words_.at(n));
    if (zeroSaysNothing)
        pairs.emplace_back("00", "");
    return cx::stringMap(pairs);
}

cx::Fst HindiNumbers::cardinal() const {
    const cx::Fst pair = twoDigits(false);
    auto scaled = [&](const std::string &key) {
        return cx::optimize(
            cx::unite({cx::cross("00", ""), cx::concat({pair, cx::insert(" " + scale(key))})}));
    };
    cx::StringPairs hundreds{{"0", ""}};
    for (int d = 1; d < 10; ++d)
        hundreds.emplace_back(std::to_string(d), " " + words_.at(d) + " " + scale("hundred"));
    return cx::classes::numberFromGroups({scaled("arab"), scaled("crore"), scaled("lakh"), scaled("thousand"),
                                          cx::stringMap(hundreds), twoDigits(true)},
                                         kHindiDigits, words_.at(0));
}

cx::Fst HindiNumbers::year() const {
    cx::StringPairs centuries;
    for (int c = 11; c <= 19; ++c)
        centuries.emplace_back(std::to_string(c), words_.at(c) + " " + scale("hundred"));
    const cx::Fst inHundreds = cx::concat({cx::stringMap(centuries), twoDigits(true)});
    const cx::Fst other = cx::unite({cx::concat({cx::accept("10"), cx::classes::digitsOf(2)}),
                                     cx::concat({cx::charClass("2"), cx::classes::digitsOf(3)})});
    return cx::optimize(cx::unite({inHundreds, cx::compose(other, cardinal())}));
}

cx::Fst HindiNumbers::indianGrouping() {
    using cx::classes::digitsOf;
    const cx::Fst lead =
        cx::concat({cx::classes::nonZeroDigitChar(), cx::optional(cx::classes::digitChar())});
    return cx::optimize(cx::concat(
        {lead, cx::plus(cx::concat({cx::remove(","), digitsOf(2)})), cx::remove(","), digitsOf(3)}));
}

} // namespace lexaro::fst::grammars::hi
