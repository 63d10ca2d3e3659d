#pragma once
// The English forward table (tests/lexaro/tables/english_forward.tsv): rule family, written input and
// expected spoken form per row. Shared by the rule tests and the grammar tests that must agree with it.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct EnglishForwardRow {
    std::string family, input, expected;
};

// Empty when HARKENER_SOURCE_DIR is not set.
inline std::vector<EnglishForwardRow> readEnglishForwardRows() {
    const char *source = std::getenv("HARKENER_SOURCE_DIR");
    if (source == nullptr)
        return {};
    std::ifstream in(std::string(source) + "/tests/lexaro/tables/english_forward.tsv");
    std::vector<EnglishForwardRow> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        EnglishForwardRow row;
        std::getline(fields, row.family, '\t');
        std::getline(fields, row.input, '\t');
        std::getline(fields, row.expected, '\t');
        rows.push_back(row);
    }
    return rows;
}

} // namespace test_support
