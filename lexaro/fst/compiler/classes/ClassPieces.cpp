#include "lexaro/fst/compiler/classes/ClassPieces.h"

#include "lexaro/fst/compiler/StringMap.h"

#include <fstream>
#include <stdexcept>

namespace lexaro::fst::compiler::classes {

Fst fieldOf(std::string_view name, const Fst &value) {
    return concat({insert(std::string(name) + ": \""), value, insert("\" ")});
}

Fst readFieldOf(std::string_view name, const Fst &speech) {
    return concat({remove(std::string(name) + ": \""), speech, remove("\" "), insert(" ")});
}

Fst sayField(std::string_view name) {
    return readFieldOf(name, closure(sigma("\"")));
}

Fst silentField(std::string_view name) {
    return concat({remove(std::string(name) + ": \""), erase(closure(sigma("\""))), remove("\" ")});
}

Fst nestedOf(std::string_view name, const Fst &fields) {
    return concat({insert(std::string(name) + " { "), fields, insert("} ")});
}

Fst nestedReader(std::string_view name, const Fst &fields) {
    return concat({remove(" " + std::string(name) + " { "), fields, remove(" } ")});
}

Fst classTokenOf(std::string_view name, const Fst &fields) {
    return nestedOf("tokens", nestedOf(name, fields));
}

Fst classTokenReader(std::string_view name, const Fst &fields) {
    return nestedReader("tokens", nestedReader(name, fields));
}

Fst spokenWords(const std::string &words) {
    return words.empty() ? insert("") : insert(words + " ");
}

Fst digitChar() {
    return charClass("0123456789");
}

Fst nonZeroDigitChar() {
    return charClass("123456789");
}

Fst digitsOf(int count) {
    std::vector<Fst> parts(static_cast<std::size_t>(count), digitChar());
    return concat(parts);
}

Fst numberBetween(int from, int to, bool leadingZero) {
    std::vector<Fst> parts;
    for (int n = from; n <= to; ++n) {
        parts.push_back(accept(std::to_string(n)));
        if (leadingZero && n < 10)
            parts.push_back(cross("0" + std::to_string(n), std::to_string(n)));
    }
    return optimize(unite(parts));
}

Fst gapBlanks() {
    return plus(remove(" "));
}

Fst optionalGapBlanks() {
    return closure(remove(" "));
}

Fst squeezedBlanks() {
    const Fst word = plus(sigma(" "));
    const Fst gap = concat({accept(" "), closure(remove(" "))});
    return optimize(concat({closure(remove(" ")), optional(concat({word, closure(concat({gap, word}))})),
                            closure(remove(" "))}));
}

Fst writtenInteger(const LanguageDescription &language) {
    std::vector<Fst> separators;
    for (const auto &separator : language.groupSeparators)
        separators.push_back(remove(separator));
    const Fst plain = unite({accept("0"), concat({nonZeroDigitChar(), closure(digitChar())})});
    const Fst lead = concat({nonZeroDigitChar(), optional(digitChar()), optional(digitChar())});
    const Fst grouped = concat({lead, plus(concat({unite(separators), digitsOf(3)}))});
    if (language.otherGrouping)
        return optimize(unite({plain, grouped, *language.otherGrouping}));
    return optimize(unite({plain, grouped}));
}

Fst integerWords(const LanguageDescription &language, const Fst &form) {
    return optimize(compose(writtenInteger(language), form));
}

Fst spelledDigits(const LanguageDescription &language) {
    const Fst one = stringMap(readTsvTable(language.tables / "digits.tsv"));
    return optimize(concat({one, closure(concat({insert(" "), one}))}));
}

Fst spliced(int count, int start, const std::vector<int> &finals, const std::vector<SplicedEdge> &edges) {
    using SplicedArc = ::fst::StdArc;
    Fst f;
    for (int s = 0; s < count; ++s)
        f.AddState();
    f.SetStart(start);
    for (int s : finals)
        f.SetFinal(s, SplicedArc::Weight::One());
    for (const auto &edge : edges) {
        const int offset = f.NumStates();
        for (int p = 0; p < edge.part.NumStates(); ++p)
            f.AddState();
        for (int p = 0; p < edge.part.NumStates(); ++p) {
            for (::fst::ArcIterator<Fst> arcs(edge.part, p); !arcs.Done(); arcs.Next()) {
                const auto &arc = arcs.Value();
                f.AddArc(offset + p, SplicedArc(arc.ilabel, arc.olabel, arc.weight, offset + arc.nextstate));
            }
            if (edge.part.Final(p) != SplicedArc::Weight::Zero())
                f.AddArc(offset + p, SplicedArc(0, 0, edge.part.Final(p), edge.to));
        }
        f.AddArc(edge.from, SplicedArc(0, 0, SplicedArc::Weight::One(), offset + edge.part.Start()));
    }
    return f;
}

TableRows readTableRows(const std::filesystem::path &file, std::size_t columns) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read table " + file.string());
    TableRows rows;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        fields.push_back(line.substr(start));
        if (fields.size() != columns)
            throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": expected " +
                                     std::to_string(columns) + " columns");
        rows.push_back(std::move(fields));
    }
    if (rows.empty())
        throw std::runtime_error("table " + file.string() + " is empty");
    return rows;
}

WordTable::WordTable(const std::filesystem::path &file) : file_(file) {
    for (auto &row : readTableRows(file, 2))
        words_[row[0]] = row[1];
}

const std::string &WordTable::wordOf(const std::string &key) const {
    const auto found = words_.find(key);
    if (found == words_.end())
        throw std::runtime_error("table " + file_.string() + " has no \"" + key + "\"");
    return found->second;
}

} // namespace lexaro::fst::compiler::classes

namespace lexaro::fst::compiler::classes {

namespace {

std::string withLeadingBlank(const std::string &words) {
    return words.empty() ? words : " " + words;
}

} // namespace

Fst threeDigitGroup(const std::function<std::string(int, bool)> &hundreds,
                    const std::function<std::string(int)> &rest) {
    StringPairs below;
    for (int r = 1; r < 100; ++r)
        below.emplace_back((r < 10 ? "0" : "") + std::to_string(r), withLeadingBlank(rest(r)));
    const Fst belowHundred = stringMap(below);
    std::vector<Fst> parts;
    for (int h = 0; h < 10; ++h) {
        const std::string digit = std::to_string(h);
        parts.push_back(cross(digit + "00", withLeadingBlank(hundreds(h, true))));
        parts.push_back(concat({cross(digit, withLeadingBlank(hundreds(h, false))), belowHundred}));
    }
    return optimize(unite(parts));
}

Fst scaledGroup(const Fst &group, const std::string &zero, const std::string &one, const std::string &scale) {
    const Fst others = difference(digitsOf(3), unite({accept("000"), accept("001")}));
    return optimize(unite({cross("000", withLeadingBlank(zero)), cross("001", withLeadingBlank(one)),
                           concat({compose(others, group), insert(withLeadingBlank(scale))})}));
}

Fst numberFromGroups(const std::vector<Fst> &groups, int width, const std::string &zero) {
    std::vector<Fst> lengths;
    for (int length = 1; length <= width; ++length)
        lengths.push_back(concat({insert(std::string(static_cast<std::size_t>(width - length), '0')),
                                  nonZeroDigitChar(), digitsOf(length - 1)}));
    const Fst nonZero =
        compose(compose(unite(lengths), concat(groups)), concat({remove(" "), closure(sigma())}));
    return optimize(unite({cross("0", zero), nonZero}));
}

} // namespace lexaro::fst::compiler::classes
