#include "tests/support/ModelOutputFaults.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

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

// The program with output `output` made by `lines` from `raw`, the value the op that made it now makes.
// `lines` receives the output's type ("tensor<fp32, [1, 192]>") and the raw value's name.
std::string
faultOutputRewritten(const fs::path &program, const std::string &output,
                     const std::function<std::string(const std::string &, const std::string &)> &lines) {
    std::string text = faultFileText(program);
    // The line that defines the output gives its type: "tensor<fp32, [1, 192]> NAME = op(...)".
    const std::regex definition("(tensor<[^>]*>) " + output + " = ");
    std::smatch found;
    if (!std::regex_search(text, found, definition))
        throw std::runtime_error("no operation defines " + output + " in " + program.string());
    const std::string type = found[1].str();
    const std::string raw = output + "_before_fault";
    text = renameVariable(text, output, raw);
    // The first function's return list names the raw value now: the faulty value is returned instead.
    const std::size_t end = text.find("        } -> (");
    if (end == std::string::npos)
        throw std::runtime_error("no return list in " + program.string());
    const std::string added = lines(type, raw);
    text.insert(end, added);
    const std::size_t close = text.find(");", end + added.size());
    std::string returns = text.substr(end + added.size(), close - (end + added.size()));
    returns = renameVariable(returns, raw, output);
    text.replace(end + added.size(), close - (end + added.size()), returns);
    return text;
}

// "tensor<fp32, [1, 192]>" -> {1, 192}.
std::vector<int64_t> faultTypeDims(const std::string &type) {
    std::vector<int64_t> dims;
    const std::size_t open = type.find('[');
    std::stringstream list(type.substr(open + 1, type.find(']') - open - 1));
    for (std::string dim; std::getline(list, dim, ',');)
        dims.push_back(dim.find('?') != std::string::npos ? -1 : std::stoll(dim));
    return dims;
}

std::string faultTypeWith(const std::string &type, const std::vector<int64_t> &dims) {
    std::string text = type.substr(0, type.find('[') + 1);
    for (std::size_t i = 0; i < dims.size(); ++i)
        text += (i ? ", " : "") + (dims[i] < 0 ? std::string("?") : std::to_string(dims[i]));
    return text + "]>";
}

std::string faultInts(const std::string &name, const std::vector<int64_t> &values) {
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i)
        list += (i ? ", " : "") + std::to_string(values[i]);
    const std::string type = "tensor<int32, [" + std::to_string(values.size()) + "]>";
    return "            " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " + type +
           "([" + list + "])];\n";
}

std::string faultBools(const std::string &name, const std::vector<bool> &values) {
    std::string list;
    for (std::size_t i = 0; i < values.size(); ++i)
        list += std::string(i ? ", " : "") + (values[i] ? "true" : "false");
    const std::string type = "tensor<bool, [" + std::to_string(values.size()) + "]>";
    return "            " + type + " " + name + " = const()[name = string(\"" + name + "\"), val = " + type +
           "([" + list + "])];\n";
}

// The op line "TYPE NAME = OP(ARGS)[name = string("NAME")];".
std::string faultOpLine(const std::string &type, const std::string &name, const std::string &call) {
    return "            " + type + " " + name + " = " + call + "[name = string(\"" + name + "\")];\n";
}

// The values of `raw` along its last axis from 0 to `end` (negative: from the end).
std::string faultLastAxisSlice(const std::string &name, const std::string &type, const std::string &raw,
                               std::size_t rank, int64_t end) {
    std::vector<int64_t> ends(rank, 0);
    ends.back() = end;
    std::vector<bool> mask(rank, true);
    mask.back() = false;
    // The constants carry "_fault" so they cannot meet a name the program already has ("decoder_mask").
    const std::string constant = name + "_fault";
    return faultInts(constant + "_begin", std::vector<int64_t>(rank, 0)) + faultInts(constant + "_end", ends) +
           faultBools(constant + "_mask", mask) +
           faultOpLine(type, name,
                       "slice_by_index(x = " + raw + ", begin = " + constant + "_begin, end = " + constant +
                           "_end, end_mask = " + constant + "_mask)");
}

// The declared shape of output `output` in the model's description set to `dims`.
void faultDescribedShape(const fs::path &model, const std::string &output, const std::vector<int64_t> &dims) {
    const fs::path description = model / "metadata.json";
    nlohmann::json document = nlohmann::json::parse(faultFileText(description));
    std::string shape = "[";
    for (std::size_t i = 0; i < dims.size(); ++i)
        shape += (i ? ", " : "") + std::to_string(dims[i]);
    shape += "]";
    auto reshape = [&](nlohmann::json &holder) {
        if (holder.contains("outputSchema"))
            for (auto &feature : holder["outputSchema"])
                if (feature.value("name", "") == output && feature.contains("shape"))
                    feature["shape"] = shape;
    };
    if (document.is_array())
        for (auto &holder : document)
            reshape(holder);
    else
        reshape(document);
    faultFileWrite(description, document.dump(2));
}

} // namespace

std::vector<DescribedOutput> describedOutputs(const fs::path &folder) {
    std::vector<fs::path> models;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_directory() && entry.path().extension() == ".mlmodelc" &&
            fs::exists(entry.path() / "metadata.json"))
            models.push_back(entry.path());
    std::sort(models.begin(), models.end());
    std::vector<DescribedOutput> outputs;
    for (const fs::path &model : models) {
        const nlohmann::json document = nlohmann::json::parse(faultFileText(model / "metadata.json"));
        const auto collect = [&](const nlohmann::json &holder) {
            if (holder.contains("outputSchema"))
                for (const auto &feature : holder["outputSchema"])
                    outputs.push_back({fs::relative(model, folder), feature.value("name", "")});
        };
        if (document.is_array())
            for (const auto &holder : document)
                collect(holder);
        else
            collect(document);
    }
    return outputs;
}

std::string describeOutputShapeFault(OutputShapeFault fault) {
    switch (fault) {
    case OutputShapeFault::missing:
        return "missing";
    case OutputShapeFault::extraAxis:
        return "with an axis more";
    case OutputShapeFault::lastAxisOneShort:
        return "one value short";
    case OutputShapeFault::lastAxisOneLong:
        return "one value long";
    case OutputShapeFault::lastAxisEmpty:
        return "empty";
    }
    return "?";
}

void misshapeModelOutput(const fs::path &model, const std::string &output, OutputShapeFault fault) {
    if (fault == OutputShapeFault::missing)
        return renameModelOutput(model, output, "unnamed_result");
    const fs::path program = model / "model.mil";
    std::vector<int64_t> dims;
    const std::string text =
        faultOutputRewritten(program, output, [&](const std::string &type, const std::string &raw) {
            dims = faultTypeDims(type);
            if (dims.empty())
                throw std::runtime_error(output + " is a scalar");
            const std::size_t rank = dims.size();
            const int64_t last = dims.back();
            switch (fault) {
            case OutputShapeFault::extraAxis:
                dims.insert(dims.begin(), 1);
                return faultInts(output + "_fault_axes", {0}) +
                       faultOpLine(faultTypeWith(type, dims), output,
                                   "expand_dims(x = " + raw + ", axes = " + output + "_fault_axes)");
            case OutputShapeFault::lastAxisOneShort:
                dims.back() = last < 0 ? -1 : last - 1;
                return faultLastAxisSlice(output, faultTypeWith(type, dims), raw, rank, -1);
            case OutputShapeFault::lastAxisEmpty:
                dims.back() = 0;
                return faultLastAxisSlice(output, faultTypeWith(type, dims), raw, rank, 0);
            case OutputShapeFault::lastAxisOneLong: {
                std::vector<int64_t> one = dims;
                one.back() = 1;
                dims.back() = last < 0 ? -1 : last + 1;
                const std::string first = output + "_fault_first";
                return faultLastAxisSlice(first, faultTypeWith(type, one), raw, rank, 1) +
                       "            int32 " + output + "_fault_axis = const()[name = string(\"" + output +
                       "_fault_axis\"), val = int32(" + std::to_string(rank - 1) + ")];\n" +
                       faultOpLine(faultTypeWith(type, dims), output,
                                   "concat(values = (" + raw + ", " + first + "), axis = " + output +
                                       "_fault_axis)");
            }
            case OutputShapeFault::missing:
                break;
            }
            throw std::runtime_error("no such fault");
        });
    faultFileWrite(program, text);
    if (std::none_of(dims.begin(), dims.end(), [](int64_t dim) { return dim < 0; }))
        faultDescribedShape(model, output, dims);
}

ReturnedOutputFault::ReturnedOutputFault(const fs::path &model,
                                         const std::function<void(const fs::path &)> &write)
    : model_(model), program_(faultFileText(model / "model.mil")),
      description_(faultFileText(model / "metadata.json")) {
    try {
        write(model);
    } catch (...) {
        faultFileWrite(model_ / "model.mil", program_);
        faultFileWrite(model_ / "metadata.json", description_);
        throw;
    }
}

ReturnedOutputFault::~ReturnedOutputFault() {
    try {
        faultFileWrite(model_ / "model.mil", program_);
        faultFileWrite(model_ / "metadata.json", description_);
    } catch (...) {
    }
}

void resizeModelOutput(const fs::path &model, const std::string &output, int64_t length) {
    const fs::path program = model / "model.mil";
    std::vector<int64_t> dims;
    const std::string text =
        faultOutputRewritten(program, output, [&](const std::string &type, const std::string &raw) {
            dims = faultTypeDims(type);
            if (dims.empty() || length > 2 * dims.back())
                throw std::runtime_error("cannot make " + output + " " + std::to_string(length) + " long");
            std::vector<int64_t> reps(dims.size(), 1), begin(dims.size(), 0), size = dims;
            reps.back() = 2;
            std::vector<int64_t> twice = dims;
            twice.back() *= 2;
            size.back() = length;
            const std::string doubled = output + "_fault_twice";
            std::string lines = faultInts(output + "_fault_reps", reps) +
                                faultInts(output + "_fault_begin", begin) +
                                faultInts(output + "_fault_size", size);
            lines += "            " + faultTypeWith(type, twice) + " " + doubled +
                     " = tile(reps = " + output + "_fault_reps, x = " + raw + ")[name = string(\"" + doubled +
                     "\")];\n";
            lines += "            " + faultTypeWith(type, size) + " " + output +
                     " = slice_by_size(begin = " + output + "_fault_begin, size = " + output +
                     "_fault_size, x = " + doubled + ")[name = string(\"" + output + "\")];\n";
            dims = size;
            return lines;
        });
    faultFileWrite(program, text);
    faultDescribedShape(model, output, dims);
}

void setModelOutputValue(const fs::path &model, const std::string &output, int64_t value) {
    const fs::path program = model / "model.mil";
    faultFileWrite(
        program, faultOutputRewritten(program, output, [&](const std::string &type, const std::string &raw) {
            const std::string element = type.substr(7, type.find(',') - 7);
            const std::string zero = output + "_fault_zero", none = output + "_fault_none",
                              set = output + "_fault_value";
            const auto scalar = [&](const std::string &name, int64_t number) {
                return "            " + element + " " + name + " = const()[name = string(\"" + name +
                       "\"), val = " + element + "(" + std::to_string(number) + ")];\n";
            };
            return scalar(none, 0) + scalar(set, value) + "            " + type + " " + zero +
                   " = mul(x = " + raw + ", y = " + none + ")[name = string(\"" + zero +
                   "\")];\n            " + type + " " + output + " = add(x = " + zero + ", y = " + set +
                   ")[name = string(\"" + output + "\")];\n";
        }));
}

void makeModelOutputNotANumber(const fs::path &model, const std::string &output) {
    const fs::path program = model / "model.mil";
    faultFileWrite(
        program, faultOutputRewritten(program, output, [&](const std::string &type, const std::string &raw) {
            const std::string zero = output + "_fault_zero";
            return "            " + type + " " + zero + " = sub(x = " + raw + ", y = " + raw +
                   ")[name = string(\"" + zero + "\")];\n            " + type + " " + output +
                   " = real_div(x = " + zero + ", y = " + zero + ")[name = string(\"" + output + "\")];\n";
        }));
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
