#pragma once
// The corpus of everyday text (tests/lexaro/corpus/<language>.<direction>.tsv): one sentence a line,
// the input, a tab, and the reading a person would write or say. A line without a tab passes
// unchanged. A third column "masked" keeps a line to the steps that hide symbol words used as words
// (a plain converter cannot tell "period" the word from "period" the mark). In both columns "\n",
// "\t", "\u00a0" (four hex digits) and "\\" stand for the characters they name; "#" starts a comment
// line.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace lexaro_corpus {

struct CorpusLine {
    int number = 0;
    std::string input, expected;
    bool maskedOnly = false;
};

inline void appendUtf8(std::string &out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline std::string unescaped(const std::string &field) {
    std::string out;
    for (std::size_t k = 0; k < field.size(); ++k) {
        if (field[k] != '\\' || k + 1 == field.size()) {
            out += field[k];
            continue;
        }
        const char next = field[++k];
        if (next == 'n') {
            out += '\n';
        } else if (next == 't') {
            out += '\t';
        } else if (next == 'u' && k + 4 < field.size()) {
            appendUtf8(out, std::strtoul(field.substr(k + 1, 4).c_str(), nullptr, 16));
            k += 4;
        } else {
            out += next;
        }
    }
    return out;
}

// Empty when HARKENER_SOURCE_DIR is not set or the file is missing.
inline std::vector<CorpusLine> corpusLines(const std::string &name) {
    const char *source = std::getenv("HARKENER_SOURCE_DIR");
    if (source == nullptr)
        return {};
    std::ifstream in(std::string(source) + "/tests/lexaro/corpus/" + name + ".tsv");
    std::vector<CorpusLine> lines;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line.front() == '#')
            continue;
        std::vector<std::string> columns;
        std::stringstream fields(line);
        for (std::string column; std::getline(fields, column, '\t');)
            columns.push_back(column);
        CorpusLine entry;
        entry.number = number;
        entry.input = unescaped(columns[0]);
        entry.expected = columns.size() > 1 ? unescaped(columns[1]) : entry.input;
        entry.maskedOnly = columns.size() > 2 && columns[2] == "masked";
        lines.push_back(std::move(entry));
    }
    return lines;
}

// Every line the step reads otherwise, as "line N: input / expected / got" rows, plus the count.
struct Misreadings {
    std::size_t count = 0;
    std::string listing;
};

inline std::string shown(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

inline Misreadings misreadings(const std::vector<CorpusLine> &lines, bool masked,
                               const std::function<std::string(const std::string &)> &step) {
    Misreadings found;
    for (const auto &line : lines) {
        if (line.maskedOnly && !masked)
            continue;
        const std::string got = step(line.input);
        if (got == line.expected)
            continue;
        ++found.count;
        found.listing += "  line " + std::to_string(line.number) + ": " + shown(line.input) +
                         "\n    expected: " + shown(line.expected) + "\n    got:      " + shown(got) + "\n";
    }
    return found;
}

} // namespace lexaro_corpus
