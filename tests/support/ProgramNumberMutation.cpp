#include "tests/support/ProgramNumberMutation.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

namespace {

std::string programText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool programIdentifierCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '@';
}

// The last identifier of `text`, or "".
std::string lastIdentifier(const std::string &text) {
    std::size_t end = text.size();
    while (end > 0 && !programIdentifierCharacter(text[end - 1]))
        --end;
    std::size_t begin = end;
    while (begin > 0 && programIdentifierCharacter(text[begin - 1]))
        --begin;
    return text.substr(begin, end - begin);
}

// The identifier after a type that closes at `close` ("tensor<fp32, [1, 4]> x"), or "" when a literal's
// payload follows instead.
std::string namedAfterType(const std::string &line, std::size_t close) {
    std::size_t at = close;
    while (at < line.size() && (line[at] == '>' || line[at] == ' '))
        ++at;
    std::size_t end = at;
    while (end < line.size() && programIdentifierCharacter(line[end]))
        ++end;
    return line.substr(at, end - at);
}

std::vector<std::string> programReplacements(const std::string &original) {
    std::vector<std::string> values{"0", "-1"};
    const long long number = std::stoll(original);
    if (number < (1LL << 50))
        values.push_back(std::to_string(number + 1));
    values.push_back(std::to_string(1LL << 31));
    values.push_back(std::to_string(1LL << 40));
    values.erase(std::remove(values.begin(), values.end(), std::to_string(number)), values.end());
    return values;
}

// The names a program's functions return ("} -> (a, b);").
std::vector<std::string> programOutputs(const std::string &text) {
    std::vector<std::string> outputs;
    for (std::size_t at = text.find("} -> ("); at != std::string::npos; at = text.find("} -> (", at + 1)) {
        const std::size_t begin = at + 6;
        const std::size_t end = text.find(')', begin);
        if (end == std::string::npos)
            break;
        std::string name;
        for (std::size_t i = begin; i <= end; ++i) {
            if (i < end && programIdentifierCharacter(text[i])) {
                name += text[i];
            } else if (!name.empty()) {
                outputs.push_back(name);
                name.clear();
            }
        }
    }
    return outputs;
}

// The whole numbers of one line of a program, each with the variable that holds it.
void lineNumbers(const fs::path &program, const std::string &line, std::size_t lineNumber,
                 std::size_t lineOffset, std::vector<ProgramNumberMutation> &rows) {
    const std::size_t assignment = line.find(" = ");
    const std::string statementValue =
        assignment == std::string::npos ? "" : lastIdentifier(line.substr(0, assignment));
    // Where an integer constant's payload starts (never one read from the weight file).
    std::size_t computedFrom = std::string::npos;
    if (line.find(" = const()[") != std::string::npos && line.find("BLOBFILE") == std::string::npos)
        for (const char *payload : {"val = tensor<int", "val = tensor<uint", "val = tensor<bool", "val = int",
                                    "val = uint", "val = bool"})
            computedFrom = std::min(computedFrom, line.find(payload));
    int depth = 0;
    std::size_t typeStart = std::string::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') { // a string literal: nothing in it is a number
            for (++i; i < line.size() && line[i] != '"'; ++i)
                if (line[i] == '\\')
                    ++i;
            continue;
        }
        if (programIdentifierCharacter(c) && !std::isdigit(static_cast<unsigned char>(c))) {
            while (i + 1 < line.size() && programIdentifierCharacter(line[i + 1]))
                ++i;
            continue;
        }
        if (c == '<' && (depth++ == 0))
            typeStart = i;
        if (c == '>' && depth > 0)
            --depth;
        const bool negative =
            c == '-' && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]));
        if (!negative && !std::isdigit(static_cast<unsigned char>(c)))
            continue;
        std::size_t end = i + (negative ? 1 : 0);
        while (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end])) != 0)
            ++end;
        while (end < line.size() &&
               (line[end] == '.' || line[end] == '+' ||
                (line[end] == '-' && (std::tolower(static_cast<unsigned char>(line[end - 1])) == 'p' ||
                                      std::tolower(static_cast<unsigned char>(line[end - 1])) == 'e')) ||
                std::isalnum(static_cast<unsigned char>(line[end])) != 0))
            ++end;
        const std::string token = line.substr(i, end - i);
        const std::size_t begin = i;
        i = end - 1;
        if (!std::all_of(token.begin() + (negative ? 1 : 0), token.end(),
                         [](char d) { return std::isdigit(static_cast<unsigned char>(d)) != 0; }))
            continue; // a floating-point literal: a weight
        std::string holder = statementValue;
        if (depth > 0 && typeStart != std::string::npos) {
            int inner = 0;
            std::size_t close = typeStart;
            for (; close < line.size(); ++close) {
                inner += line[close] == '<' ? 1 : line[close] == '>' ? -1 : 0;
                if (inner == 0)
                    break;
            }
            if (const std::string named = namedAfterType(line, close); !named.empty())
                holder = named;
        }
        const bool computed = depth == 0 && computedFrom != std::string::npos && begin > computedFrom;
        for (const std::string &value : programReplacements(token))
            rows.push_back(
                {program, holder, lineNumber, lineOffset + begin, token.size(), token, value, computed, {}});
    }
}

} // namespace

std::vector<std::string> ProgramNumberMutation::names() const {
    std::vector<std::string> words{program.filename().string(), program.parent_path().filename().string(),
                                   variable};
    for (const std::string &output : outputs) {
        for (const char *quote : {"\"", "'", "`"})
            words.push_back(quote + output + quote);
        words.push_back("." + output + " "); // a stage's output, as "stage.output"
    }
    return words;
}

std::string ProgramNumberMutation::describe() const {
    return program.string() + " line " + std::to_string(line) + " `" + variable + "` " + original + " = " +
           value;
}

std::vector<ProgramNumberMutation> enumerateProgramNumbers(const fs::path &folder) {
    std::vector<fs::path> programs;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() == "model.mil")
            programs.push_back(fs::relative(entry.path(), folder));
    std::sort(programs.begin(), programs.end());
    std::vector<ProgramNumberMutation> rows;
    for (const fs::path &program : programs) {
        const std::string text = programText(folder / program);
        const std::size_t first = rows.size();
        std::size_t lineNumber = 0;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t newline = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, newline - start);
            ++lineNumber;
            // The version line and the build information are no declarations of the model.
            const bool preamble = line.rfind("program(", 0) == 0 || line.rfind("[buildInfo", 0) == 0;
            if (!preamble)
                lineNumbers(program, line, lineNumber, start, rows);
            start = newline + 1;
        }
        const std::vector<std::string> outputs = programOutputs(text);
        for (std::size_t row = first; row < rows.size(); ++row)
            rows[row].outputs = outputs;
    }
    return rows;
}

AppliedProgramNumber::AppliedProgramNumber(const fs::path &folder, const ProgramNumberMutation &mutation)
    : path_(folder / mutation.program), original_(programText(path_)) {
    if (original_.compare(mutation.offset, mutation.length, mutation.original) != 0)
        throw std::runtime_error("the program " + path_.string() + " changed under the table");
    std::string text = original_;
    text.replace(mutation.offset, mutation.length, mutation.value);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
}

AppliedProgramNumber::~AppliedProgramNumber() {
    try {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << original_;
    } catch (...) {
    }
}

} // namespace test_support
