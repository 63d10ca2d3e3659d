#pragma once
// Outputs recorded before a change that must keep them, in tab-separated tables under the source tree.
// The normaliser's (tests/lexaro/tables/recorded_outputs.tsv): language, written text, nemo_tn_fst's
// answer ("<null>" for none) and, on English rows, the speech front end's answer. A faster runner must
// give them back byte for byte.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct RecordedOutput {
    std::string language, input, tnFst;
    std::optional<std::string> frontEnd;
};

inline std::string unescapedRecordedField(const std::string &field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out.push_back(field[i]);
            continue;
        }
        const char next = field[++i];
        out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
    }
    return out;
}

// The rows of a recorded table under the source tree, each a list of unescaped fields; lines that are
// empty or start with "#" are no rows. Empty when HARKENER_SOURCE_DIR is not set or the file is missing.
inline std::vector<std::vector<std::string>> readRecordedRows(const std::string &pathInSource) {
    const char *source = std::getenv("HARKENER_SOURCE_DIR");
    if (source == nullptr)
        return {};
    std::ifstream in(std::string(source) + "/" + pathInSource);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#')
            continue;
        std::vector<std::string> fields;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(unescapedRecordedField(line.substr(start, tab - start)));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

// Empty when HARKENER_SOURCE_DIR is not set.
inline std::vector<RecordedOutput> readRecordedOutputs() {
    std::vector<RecordedOutput> rows;
    for (auto &fields : readRecordedRows("tests/lexaro/tables/recorded_outputs.tsv")) {
        if (fields.size() < 3)
            continue;
        rows.push_back({fields[0], fields[1], fields[2],
                        fields.size() > 3 ? std::optional<std::string>(fields[3]) : std::nullopt});
    }
    return rows;
}

} // namespace test_support
