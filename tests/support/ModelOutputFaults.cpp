#include "tests/support/ModelOutputFaults.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

namespace {

std::string faultFileText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void faultFileWrite(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Every use of the variable `name` as a token (never inside a quoted op name).
std::string renameVariable(const std::string &text, const std::string &name, const std::string &to) {
    const std::regex token("(^|[^\\w\"])" + name + "(?![\\w\"])");
    return std::regex_replace(text, token, "$1" + to);
}

} // namespace

void makeModelOutputNotANumber(const fs::path &model, const std::string &output) {
    const fs::path program = model / "model.mil";
    std::string text = faultFileText(program);
    // The line that defines the output gives its type: "tensor<fp32, [1, 192]> NAME = op(...)".
    const std::regex definition("(tensor<[^>]*>) " + output + " = ");
    std::smatch found;
    if (!std::regex_search(text, found, definition))
        throw std::runtime_error("no operation defines " + output + " in " + program.string());
    const std::string type = found[1].str();
    const std::string raw = output + "_before_fault", zero = output + "_fault_zero";
    text = renameVariable(text, output, raw);
    // The first function's return list names the raw value now: the poisoned value is returned instead.
    const std::size_t end = text.find("        } -> (");
    if (end == std::string::npos)
        throw std::runtime_error("no return list in " + program.string());
    const std::string lines = "            " + type + " " + zero + " = sub(x = " + raw + ", y = " + raw +
                              ")[name = string(\"" + zero + "\")];\n            " + type + " " + output +
                              " = real_div(x = " + zero + ", y = " + zero + ")[name = string(\"" + output +
                              "\")];\n";
    text.insert(end, lines);
    const std::size_t close = text.find(");", end + lines.size());
    std::string returns = text.substr(end + lines.size(), close - (end + lines.size()));
    returns = renameVariable(returns, raw, output);
    text.replace(end + lines.size(), close - (end + lines.size()), returns);
    faultFileWrite(program, text);
}

void renameModelOutput(const fs::path &model, const std::string &output, const std::string &newName) {
    const fs::path program = model / "model.mil";
    faultFileWrite(program, renameVariable(faultFileText(program), output, newName));
    const fs::path description = model / "metadata.json";
    nlohmann::json document = nlohmann::json::parse(faultFileText(description));
    bool renamed = false;
    auto renameIn = [&](nlohmann::json &holder) {
        if (!holder.contains("outputSchema"))
            return;
        for (auto &feature : holder["outputSchema"])
            if (feature.value("name", "") == output) {
                feature["name"] = newName;
                renamed = true;
            }
    };
    if (document.is_array())
        for (auto &holder : document)
            renameIn(holder);
    else
        renameIn(document);
    if (!renamed)
        throw std::runtime_error("no output " + output + " in " + description.string());
    faultFileWrite(description, document.dump(2));
}

} // namespace test_support
