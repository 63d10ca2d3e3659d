#pragma once
// The per-language grammar tables (tests/lexaro/grammars/<language>.tsv): class, written input and
// expected spoken form per row, one nemo_tn_fst call as a string ("<null>" for no result), and the
// numbers of the generated sentences.
#include "lexaro/nemo.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace test_support {

struct GrammarTableRow {
    std::string kind, input, expected;
};

// Empty when HARKENER_SOURCE_DIR is not set.
inline std::vector<GrammarTableRow> grammarTableRows(const std::string &language) {
    const char *source = std::getenv("HARKENER_SOURCE_DIR");
    if (source == nullptr)
        return {};
    std::ifstream in(std::string(source) + "/tests/lexaro/grammars/" + language + ".tsv");
    std::vector<GrammarTableRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        rows.push_back(
            {line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return rows;
}

// "<null>" for a null result.
inline std::string tnFst(const std::string &text, const std::string &language) {
    char *raw = nemo_tn_fst(text.c_str(), language.c_str());
    if (raw == nullptr)
        return "<null>";
    std::string result(raw);
    nemo_free_string(raw);
    return result;
}

// `digits` digits, the first not zero.
inline std::string randomNumber(std::mt19937 &generator, int digits) {
    std::string out(1, static_cast<char>('1' + generator() % 9));
    for (int i = 1; i < digits; ++i)
        out.push_back(static_cast<char>('0' + generator() % 10));
    return out;
}

} // namespace test_support
