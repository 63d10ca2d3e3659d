#pragma once
// Pieces the shared class grammars are made of: the two sides of a tag field, digits, blanks, the
// integer forms a language writes, and readers for the language tables.
#include "lexaro/fst/compiler/Combinators.h"
#include "lexaro/fst/compiler/classes/LanguageDescription.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lexaro::fst::compiler::classes {

// One class: what classify writes for a span, and what verbalize speaks for its rendering.
struct ClassGrammar {
    Fst classify;
    Fst verbalize;
};

// Classify side `name: "value" ` and verbalize side (the driver's rendering) giving `speech` and a blank.
Fst fieldOf(std::string_view name, const Fst &value);
Fst readFieldOf(std::string_view name, const Fst &speech);
// Reads a field and gives its value back, or speaks nothing for it.
Fst sayField(std::string_view name);
Fst silentField(std::string_view name);
// `tokens { name { fields } } ` and its rendering; `nested` is a field holding fields.
Fst classTokenOf(std::string_view name, const Fst &fields);
Fst classTokenReader(std::string_view name, const Fst &fields);
Fst nestedOf(std::string_view name, const Fst &fields);
Fst nestedReader(std::string_view name, const Fst &fields);
// Writes `words` and a blank, or nothing for empty words.
Fst spokenWords(const std::string &words);

Fst digitChar();
Fst nonZeroDigitChar();
Fst digitsOf(int count);
// `from` to `to`, written with (if `leadingZero`) or without a leading zero below ten, to bare digits.
Fst numberBetween(int from, int to, bool leadingZero);
// Blanks between the parts of one class token, read and dropped.
Fst gapBlanks();
Fst optionalGapBlanks();
// Runs of blanks to one, none at either end.
Fst squeezedBlanks();

// Written integers: plain digits or three-digit groups between the language's separators, written
// back as bare digits. Readable ones go through `form`; any other digit run is read digit by digit.
Fst writtenInteger(const LanguageDescription &language);
Fst integerWords(const LanguageDescription &language, const Fst &form);
// Any digit run, digit by digit, words separated by blanks.
Fst spelledDigits(const LanguageDescription &language);

// A machine of `count` states joined by whole machines: each edge splices one copy of its part, so a
// large part entered from several states is still held once.
struct SplicedEdge {
    int from;
    Fst part;
    int to;
};
Fst spliced(int count, int start, const std::vector<int> &finals, const std::vector<SplicedEdge> &edges);

using TableRows = std::vector<std::vector<std::string>>;
// Rows with exactly `columns` fields; fails naming the file and line.
TableRows readTableRows(const std::filesystem::path &file, std::size_t columns);
// A key-value table; `wordOf` fails naming the table and the missing key.
class WordTable {
public:
    explicit WordTable(const std::filesystem::path &file);
    const std::string &wordOf(const std::string &key) const;

private:
    std::filesystem::path file_;
    std::map<std::string, std::string> words_;
};

} // namespace lexaro::fst::compiler::classes

namespace lexaro::fst::compiler::classes {

// Three digits to words, built from a hundreds part and a part below a hundred so the machine stays
// small: `hundreds(h, restIsZero)` for h 0..9 and `rest(r)` for r 1..99, each words or empty.
Fst threeDigitGroup(const std::function<std::string(int, bool)> &hundreds,
                    const std::function<std::string(int)> &rest);
// A group of a larger number: "000" writes `zero`, "001" writes `one`, any other the group's words and
// `scale`. Everything written starts with a blank.
Fst scaledGroup(const Fst &group, const std::string &zero, const std::string &one, const std::string &scale);
// Digit strings without leading zeros, up to `width` digits, padded to it and read by the groups in
// order, the leading blank dropped; "0" gives `zero`.
Fst numberFromGroups(const std::vector<Fst> &groups, int width, const std::string &zero);

} // namespace lexaro::fst::compiler::classes
