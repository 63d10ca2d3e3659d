#include "tests/support/HostileNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

namespace test_support::hostile {

namespace {

HostileValue realValue(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    HostileValue v;
    v.text = text.str();
    v.real = value;
    return v;
}

HostileValue wholeValue(std::int64_t value) {
    HostileValue v;
    v.text = std::to_string(value);
    v.real = static_cast<double>(value);
    v.whole = value;
    return v;
}

HostileValue unsignedValue(std::uint64_t value, std::string text = {}) {
    HostileValue v;
    v.text = text.empty() ? std::to_string(value) : std::move(text);
    v.real = static_cast<double>(value);
    v.unsignedWhole = value;
    return v;
}

} // namespace

Outcome attempt(const std::function<Outcome()> &call) {
    try {
        return call();
    } catch (const std::exception &error) {
        return {Outcome::Kind::refused, error.what()};
    }
}

Outcome finiteResult(const std::vector<float> &values, const std::string &what) {
    if (values.empty())
        return unsound(what + " is empty");
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            return unsound(what + "[" + std::to_string(i) + "] is " + std::to_string(values[i]));
    return sound();
}

Outcome finiteResult(double value, const std::string &what) {
    if (!std::isfinite(value))
        return unsound(what + " is " + std::to_string(value));
    return sound();
}

std::vector<HostileValue> hostileValues(NumberKind kind, const std::vector<double> &overflowing) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double floatMax = std::numeric_limits<float>::max();
    std::vector<HostileValue> values;
    switch (kind) {
    case NumberKind::float32:
    case NumberKind::float64:
        for (const double v : {nan, inf, -inf, 0.0, -1.0, floatMax, -floatMax})
            values.push_back(realValue(v));
        if (kind == NumberKind::float32) {
            values.push_back(realValue(std::numeric_limits<float>::denorm_min()));
        } else {
            values.push_back(realValue(std::numeric_limits<double>::max()));
            values.push_back(realValue(std::numeric_limits<double>::lowest()));
            values.push_back(realValue(1e300));
        }
        for (const double v : overflowing)
            values.push_back(realValue(v));
        break;
    case NumberKind::int32:
        for (const std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{INT32_MIN},
                                     std::int64_t{INT32_MAX}})
            values.push_back(wholeValue(v));
        for (const double v : overflowing)
            values.push_back(wholeValue(static_cast<std::int64_t>(v)));
        break;
    case NumberKind::int64:
        for (const std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), std::int64_t{INT32_MAX} + 1})
            values.push_back(wholeValue(v));
        for (const double v : overflowing)
            values.push_back(wholeValue(static_cast<std::int64_t>(v)));
        break;
    case NumberKind::uint32:
        // -1 as the caller writes it: the type's maximum.
        for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{UINT32_MAX}})
            values.push_back(unsignedValue(v));
        for (const double v : overflowing)
            values.push_back(unsignedValue(static_cast<std::uint64_t>(v)));
        break;
    case NumberKind::codePoint:
        // The last scalar, the first past it, a surrogate and the type's maximum.
        for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xD800},
                                      std::uint64_t{0x10FFFF}, std::uint64_t{0x110000}, std::uint64_t{UINT32_MAX}})
            values.push_back(unsignedValue(v));
        for (const double v : overflowing)
            values.push_back(unsignedValue(static_cast<std::uint64_t>(v)));
        break;
    case NumberKind::uint64:
    case NumberKind::size:
        for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{UINT32_MAX},
                                      std::uint64_t{UINT32_MAX} + 1, std::numeric_limits<std::uint64_t>::max() - 1,
                                      std::numeric_limits<std::uint64_t>::max()})
            values.push_back(unsignedValue(v));
        for (const double v : overflowing)
            values.push_back(unsignedValue(static_cast<std::uint64_t>(v)));
        break;
    }
    return values;
}

namespace {

// Whether a refusal names the input: `name` may list alternatives as "a|b" (one input of a product
// refused through the other).
bool namesInput(const std::string &refusal, const std::string &name) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = name.find('|', start);
        if (refusal.find(name.substr(start, bar - start)) != std::string::npos)
            return true;
        if (bar == std::string::npos)
            return false;
        start = bar + 1;
    }
}

} // namespace

std::vector<std::string> failedRows(const std::vector<NumberInput> &inputs) {
    std::vector<std::string> failures;
    // HARKENER_HOSTILE_INVENTORY=FILE appends one line per input (header, input, where it is checked, which
    // values were refused and which gave a sound result): the table's own record of what it covers.
    std::ofstream inventory;
    if (const char *path = std::getenv("HARKENER_HOSTILE_INVENTORY"))
        inventory.open(path, std::ios::app);
    for (const auto &input : inputs) {
        std::string refused, accepted;
        for (const auto &value : hostileValues(input.kind, input.overflowing)) {
            const Outcome outcome = attempt([&] { return input.probe(value); });
            const std::string row = input.input + " = " + value.text + ": ";
            if (outcome.kind == Outcome::Kind::unsound)
                failures.push_back(row + outcome.text);
            else if (outcome.kind == Outcome::Kind::refused && !namesInput(outcome.text, input.name))
                failures.push_back(row + "refused without naming " + input.name + ": " + outcome.text);
            (outcome.kind == Outcome::Kind::refused ? refused : accepted) += " " + value.text;
        }
        if (inventory.is_open()) // one write per line: several test binaries may append at once
            inventory << (input.header + '\t' + input.input + '\t' + input.check + "\trefused:" + refused +
                          "; sound:" + accepted + '\n')
                      << std::flush;
    }
    return failures;
}

std::vector<std::string> settingsFields(const std::filesystem::path &sourceRoot,
                                        const std::vector<std::string> &folders) {
    static const std::regex typeStart(
        R"(^\s*(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{)");
    static const std::regex settingsName(R"((Config|Configuration|Settings|Options|Scoring)$)");
    static const std::string numeric =
        R"((?:std::)?(?:float|double|int|long|long long|unsigned|unsigned int|short|u?int(?:8|16|32|64)_t|size_t|ptrdiff_t))";
    static const std::regex field(R"(^\s*(?:const\s+)?(?:)" + numeric + R"(|std::optional<)" + numeric +
                                  R"(>)\s+(\w+)\s*(?:=[^;]*|\{[^;]*\})?;)");
    std::vector<std::string> found;
    for (const auto &folder : folders) {
        std::vector<std::filesystem::path> headers;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(sourceRoot / folder))
            if (entry.is_regular_file() && entry.path().extension() == ".h")
                headers.push_back(entry.path());
        std::sort(headers.begin(), headers.end());
        for (const auto &header : headers) {
            std::ifstream in(header);
            const std::string relative = std::filesystem::relative(header, sourceRoot).generic_string();
            struct Open {
                std::string name;
                int depth;
            };
            std::vector<Open> open;
            int depth = 0;
            std::string line;
            while (std::getline(in, line)) {
                std::string code = line.substr(0, line.find("//"));
                std::smatch m;
                // A record nested in a settings type is part of it ("OfflineDiarizerConfig.Segmentation").
                if (std::regex_search(code, m, typeStart)) {
                    if (!open.empty() && depth == open.back().depth)
                        open.push_back({open.back().name + "." + m[1].str(), depth + 1});
                    else if (std::regex_search(m[1].str(), settingsName))
                        open.push_back({m[1].str(), depth + 1});
                }
                if (!open.empty() && depth == open.back().depth && code.find("static") == std::string::npos &&
                    std::regex_search(code, m, field))
                    found.push_back(relative + ": " + open.back().name + "." + m[1].str());
                depth += static_cast<int>(std::count(code.begin(), code.end(), '{')) -
                         static_cast<int>(std::count(code.begin(), code.end(), '}'));
                while (!open.empty() && depth < open.back().depth)
                    open.pop_back();
            }
        }
    }
    return found;
}

namespace {

// The text of a header without its comments, its lines joined by spaces.
std::string codeOf(const std::filesystem::path &header) {
    std::ifstream in(header);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string code;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos)
                break;
            code += ' ';
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i);
            if (i == std::string::npos)
                break;
            ++i;
            code += ' ';
        } else if (text[i] == '#') {
            i = text.find('\n', i); // preprocessor lines declare nothing
            if (i == std::string::npos)
                break;
            code += ' ';
        } else {
            code += text[i] == '\n' ? ' ' : text[i];
        }
    }
    return code;
}

// The parameters of a list, split at the commas outside brackets.
std::vector<std::string> splitParameters(const std::string &list) {
    std::vector<std::string> parts;
    int depth = 0;
    std::string current;
    for (const char c : list) {
        if (c == '<' || c == '(' || c == '{' || c == '[')
            ++depth;
        if (c == '>' || c == ')' || c == '}' || c == ']')
            --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

} // namespace

std::vector<std::string> functionParameters(const std::filesystem::path &sourceRoot,
                                            const std::vector<std::string> &headers) {
    static const std::regex declaration(R"(([A-Za-z_]\w*)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:;|\{|=\s*(?:0|default|delete)|->))");
    static const std::regex numericParameter(
        R"(^\s*(?:const\s+)?(?:std::)?(?:float|double|int|long|long long|unsigned|unsigned int|short|u?int(?:8|16|32|64)_t|size_t|ptrdiff_t|char32_t)\s*&?\s+(\w+)\s*(?:=.*)?$)");
    static const std::set<std::string> notFunctions = {"if", "for", "while", "switch", "return", "sizeof",
                                                       "static_assert", "decltype", "alignof"};
    std::vector<std::string> found;
    for (const auto &header : headers) {
        const std::string code = codeOf(sourceRoot / header);
        for (auto it = std::sregex_iterator(code.begin(), code.end(), declaration); it != std::sregex_iterator();
             ++it) {
            const std::string function = (*it)[1].str();
            if (notFunctions.contains(function))
                continue;
            for (const auto &parameter : splitParameters((*it)[2].str())) {
                std::smatch m;
                if (std::regex_match(parameter, m, numericParameter)) {
                    const std::string entry = header + ": " + function + "(" + m[1].str() + ")";
                    if (std::find(found.begin(), found.end(), entry) == found.end())
                        found.push_back(entry);
                }
            }
        }
    }
    return found;
}

std::vector<std::string> referenceParameters(const std::filesystem::path &sourceRoot,
                                             const std::vector<std::string> &headers) {
    static const std::regex declaration(R"(([A-Za-z_]\w*)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:;|\{|=\s*(?:0|default|delete)|->))");
    static const std::regex numericReference(
        R"(^\s*(?:const\s+)?(?:std::)?(?:float|double|int|long|long long|unsigned|unsigned int|short|u?int(?:8|16|32|64)_t|size_t|ptrdiff_t|char32_t)\s*&\s*(\w+)\s*(?:=.*)?$)");
    std::vector<std::string> found;
    for (const auto &header : headers) {
        const std::string code = codeOf(sourceRoot / header);
        for (auto it = std::sregex_iterator(code.begin(), code.end(), declaration); it != std::sregex_iterator();
             ++it)
            for (const auto &parameter : splitParameters((*it)[2].str())) {
                std::smatch m;
                if (std::regex_match(parameter, m, numericReference)) {
                    const std::string entry = header + ": " + (*it)[1].str() + "(" + m[1].str() + ")";
                    if (std::find(found.begin(), found.end(), entry) == found.end())
                        found.push_back(entry);
                }
            }
    }
    return found;
}

namespace {

// For each place of `code`, whether it lies in a public part: outside every class, or in the public part
// of each class around it.
std::vector<bool> publicPlaces(const std::string &code) {
    static const std::regex opener(R"(\b(class|struct|union|enum)\b[^;{}()]*$)");
    static const std::regex access(R"(\b(public|private|protected)\s*$)");
    struct Scope {
        bool isClass;
        bool isPublic;
    };
    std::vector<Scope> scopes;
    std::vector<bool> places(code.size());
    std::size_t statement = 0; // where the text since the last ";", "{" or "}" starts
    bool everyPublic = true;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '{') {
            const std::string head = code.substr(statement, i - statement);
            std::smatch m;
            if (std::regex_search(head, m, opener) && m[1] != "enum")
                scopes.push_back({true, m[1] != "class"});
            else
                scopes.push_back({false, true});
            statement = i + 1;
        } else if (c == '}') {
            if (!scopes.empty())
                scopes.pop_back();
            statement = i + 1;
        } else if (c == ';') {
            statement = i + 1;
        } else if (c == ':' && !scopes.empty() && scopes.back().isClass && code[i + 1] != ':' &&
                   (i == 0 || code[i - 1] != ':')) {
            const std::string head = code.substr(statement, i - statement);
            std::smatch m;
            if (std::regex_search(head, m, access)) {
                scopes.back().isPublic = m[1] == "public";
                statement = i + 1;
            }
        }
        if (c == '{' || c == '}' || c == ':')
            everyPublic = std::all_of(scopes.begin(), scopes.end(), [](const Scope &s) { return s.isPublic; });
        places[i] = everyPublic;
    }
    return places;
}

} // namespace

std::vector<std::string> sampleParameters(const std::filesystem::path &sourceRoot,
                                          const std::vector<std::string> &headers) {
    static const std::regex declaration(R"(([A-Za-z_]\w*)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:;|\{|=\s*(?:0|default|delete)|->))");
    static const std::regex arrayParameter(
        R"(^\s*(?:const\s+)?(?:std::span<(?:const\s+)?float>|std::vector<float>\s*&{0,2}|float\s*\*|\w*AudioSampleSource\s*&)\s*(\w+)\s*(?:=.*)?$)");
    static const std::set<std::string> notFunctions = {"if", "for", "while", "switch", "return", "sizeof",
                                                       "static_assert", "decltype", "alignof"};
    std::vector<std::string> found;
    for (const auto &header : headers) {
        const std::string code = codeOf(sourceRoot / header);
        const std::vector<bool> isPublic = publicPlaces(code);
        for (auto it = std::sregex_iterator(code.begin(), code.end(), declaration); it != std::sregex_iterator();
             ++it) {
            const std::string function = (*it)[1].str();
            if (notFunctions.contains(function) || !isPublic[static_cast<std::size_t>(it->position())])
                continue;
            for (const auto &parameter : splitParameters((*it)[2].str())) {
                std::smatch m;
                if (std::regex_match(parameter, m, arrayParameter)) {
                    const std::string entry = header + ": " + function + "(" + m[1].str() + ")";
                    if (std::find(found.begin(), found.end(), entry) == found.end())
                        found.push_back(entry);
                }
            }
        }
    }
    return found;
}

std::vector<std::string> optionalParameters(const std::filesystem::path &sourceRoot,
                                            const std::vector<std::string> &headers) {
    static const std::regex declaration(R"(([A-Za-z_]\w*)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:;|\{|=\s*(?:0|default|delete)|->))");
    static const std::regex optionalNumber(
        R"(^\s*(?:const\s+)?std::optional<\s*(?:std::)?(?:float|double|int|long|u?int(?:8|16|32|64)_t|size_t)\s*>\s*&?\s*(\w+)\s*(?:=.*)?$)");
    std::vector<std::string> found;
    for (const auto &header : headers) {
        const std::string code = codeOf(sourceRoot / header);
        for (auto it = std::sregex_iterator(code.begin(), code.end(), declaration); it != std::sregex_iterator();
             ++it)
            for (const auto &parameter : splitParameters((*it)[2].str())) {
                std::smatch m;
                if (std::regex_match(parameter, m, optionalNumber)) {
                    const std::string entry = header + ": " + (*it)[1].str() + "(" + m[1].str() + ")";
                    if (std::find(found.begin(), found.end(), entry) == found.end())
                        found.push_back(entry);
                }
            }
    }
    return found;
}

std::vector<std::string> includedHeaders(const std::filesystem::path &sourceRoot, const std::string &source,
                                         const std::string &folder) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+\.h)")re");
    std::ifstream in(sourceRoot / source);
    std::vector<std::string> headers;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, include) && m[1].str().starts_with(folder + "/"))
            headers.push_back(m[1].str());
    }
    return headers;
}

std::vector<std::string> headersUnder(const std::filesystem::path &sourceRoot, const std::string &folder) {
    std::vector<std::string> headers;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(sourceRoot / folder))
        if (entry.is_regular_file() && entry.path().extension() == ".h")
            headers.push_back(std::filesystem::relative(entry.path(), sourceRoot).generic_string());
    std::sort(headers.begin(), headers.end());
    return headers;
}

std::vector<std::string> listedLines(const std::filesystem::path &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line.front() != '#')
            lines.push_back(line);
    return lines;
}

std::set<std::string> listedWithReason(const std::filesystem::path &file, const std::string &reason) {
    std::set<std::string> listed;
    for (const auto &line : listedLines(file)) {
        const auto at = line.find(" -- ");
        if (at != std::string::npos && line.substr(at + 4) == reason)
            listed.insert(line.substr(0, at));
    }
    return listed;
}

std::filesystem::path sourceRoot() {
    if (const char *root = std::getenv("HARKENER_SOURCE_DIR"))
        return root;
    // tests/support/HostileNumbers.cpp
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

std::vector<std::string> coverageFailures(const std::vector<std::string> &found,
                                          const std::vector<NumberInput> &inputs,
                                          const std::vector<std::string> &notYetCovered) {
    std::set<std::string> covered;
    for (const auto &input : inputs)
        covered.insert(input.header + ": " + input.input);
    std::set<std::string> waiting;
    for (const auto &entry : notYetCovered)
        waiting.insert(entry.substr(0, entry.find(" -- ")));
    const std::set<std::string> exists(found.begin(), found.end());
    std::vector<std::string> failures;
    for (const auto &f : exists)
        if (!covered.contains(f) && !waiting.contains(f))
            failures.push_back("no rows for " + f);
    for (const auto &w : waiting)
        if (covered.contains(w) || !exists.contains(w))
            failures.push_back("listed as not yet covered, yet covered or gone: " + w);
    return failures;
}

} // namespace test_support::hostile
