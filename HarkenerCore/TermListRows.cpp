#include "HarkenerCore/TermListRows.h"

namespace HarkenerCore {

namespace {

std::vector<std::string> splitKeepingEmpty(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

} // namespace

std::vector<std::vector<std::string>> termListRows(std::string_view data) {
    std::vector<std::vector<std::string>> rows;
    bool header = true;
    for (std::string &line : splitKeepingEmpty(data, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (header) {
            header = false;
            continue;
        }
        rows.push_back(splitKeepingEmpty(line, '\t'));
    }
    return rows;
}

} // namespace HarkenerCore
