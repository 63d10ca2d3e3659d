#include "lexaro/fst/compiler/StringMap.h"

#include <fstream>
#include <stdexcept>

namespace lexaro::fst::compiler {

Fst stringMap(const StringPairs &pairs) {
    if (pairs.empty())
        throw std::invalid_argument("string map with no pairs");
    std::vector<Fst> parts;
    parts.reserve(pairs.size());
    for (const auto &[written, spoken] : pairs)
        parts.push_back(cross(written, spoken));
    return optimize(unite(parts));
}

StringPairs readTsvTable(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read table " + file.string());
    StringPairs pairs;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            pairs.emplace_back(line, line);
            continue;
        }
        if (line.find('\t', tab + 1) != std::string::npos)
            throw std::runtime_error(file.string() + ":" + std::to_string(number) +
                                     ": more than two columns");
        pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return pairs;
}

} // namespace lexaro::fst::compiler
