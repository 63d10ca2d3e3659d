#include "ModelFolderBuilder.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/mil/ModelMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

struct DtypeInfo {
    const char *name;
    uint32_t blobCode;
    int bits;
    const char *metadataName;
};

const DtypeInfo kDtypes[] = {
    {"fp16", 1, 16, "Float16"}, {"fp32", 2, 32, "Float32"},  {"uint8", 3, 8, nullptr},
    {"int8", 4, 8, nullptr},    {"int16", 6, 16, nullptr},   {"uint16", 7, 16, nullptr},
    {"int4", 8, 4, nullptr},    {"uint1", 9, 1, nullptr},    {"uint2", 10, 2, nullptr},
    {"uint4", 11, 4, nullptr},  {"uint3", 12, 3, nullptr},   {"uint6", 13, 6, nullptr},
    {"int32", 14, 32, "Int32"}, {"uint32", 15, 32, nullptr}, {"bool", 0, 8, nullptr},
    {"string", 0, 0, nullptr},  {"int64", 0, 64, nullptr},   {"fp64", 0, 64, "Double"},
    {"uint64", 0, 64, nullptr},
};

const DtypeInfo &info(const std::string &dtype) {
    for (const auto &d : kDtypes)
        if (dtype == d.name)
            return d;
    throw std::invalid_argument("unknown dtype " + dtype);
}

std::string joinDims(const std::vector<int64_t> &dims, const char *separator, bool question) {
    std::string out;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i)
            out += separator;
        out += dims[i] < 0 && question ? std::string("?") : std::to_string(dims[i]);
    }
    return out;
}

int64_t count(const std::vector<int64_t> &dims) {
    int64_t n = 1;
    for (int64_t d : dims)
        n *= d;
    return n;
}

template <typename T> void appendLE(std::vector<uint8_t> &out, T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

int formatVersion(const std::string &opset) {
    if (opset == "ios15")
        return 6;
    if (opset == "ios16")
        return 7;
    if (opset == "ios17")
        return 8;
    return 9;
}

} // namespace

ModelFolderBuilder::ModelFolderBuilder(std::string opset)
    : opset_(std::move(opset)), programVersion_(opset_ == "ios18" ? "1.3" : "1.0") {
    functions_.push_back(Function{"main", {}, {}, {}, {}, {}});
    weights_.assign(64, 0);
    weights_[4] = 2; // storage version
}

ModelFolderBuilder &ModelFolderBuilder::useProgramVersion(const std::string &version) {
    programVersion_ = version;
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::function(const std::string &name) {
    functions_.push_back(Function{name, {}, {}, {}, {}, {}});
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::input(const std::string &name, const std::string &dtype,
                                              std::vector<int64_t> dims) {
    Input in{Var{name, dtype, dims}, false, {}, {}};
    bool flexible = false;
    for (int64_t d : dims)
        flexible |= d < 0;
    if (flexible)
        for (int64_t d : dims)
            in.ranges.emplace_back(d < 0 ? 1 : d, d < 0 ? -1 : d);
    current().inputs.push_back(in);
    current().types[name] = in.var;
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::flexibleRange(const std::string &name,
                                                      std::vector<std::pair<int64_t, int64_t>> ranges) {
    for (auto &in : current().inputs)
        if (in.var.name == name)
            in.ranges = std::move(ranges);
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::enumeratedShapes(const std::string &name,
                                                         std::vector<std::vector<int64_t>> shapes) {
    for (auto &in : current().inputs)
        if (in.var.name == name) {
            in.ranges.clear();
            in.enumerated = std::move(shapes);
        }
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::state(const std::string &name, const std::string &dtype,
                                              std::vector<int64_t> dims) {
    current().inputs.push_back(Input{Var{name, dtype, dims}, true, {}, {}});
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::output(const std::string &name) {
    current().outputs.push_back(name);
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::userMetadata(const std::string &key, const std::string &value) {
    userMetadata_[key] = value;
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::withoutMetadata() {
    writeMetadata_ = false;
    return *this;
}

std::string ModelFolderBuilder::type(const std::string &dtype, const std::vector<int64_t> &dims) const {
    if (dtype.find('<') != std::string::npos) // a full type such as list<...> written by the caller
        return dtype;
    if (dims.empty() && bareScalars())
        return dtype;
    return "tensor<" + dtype + ", [" + joinDims(dims, ", ", true) + "]>";
}

std::string ModelFolderBuilder::hexFloat(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", value);
    return buffer;
}

std::string ModelFolderBuilder::literal(const std::string &dtype, const std::vector<int64_t> &dims,
                                        const std::vector<double> &values) const {
    auto element = [&](double v) -> std::string {
        if (dtype == "bool")
            return v != 0 ? "true" : "false";
        if (dtype == "fp16")
            return hexFloat(
                platform::coreml::halfToFloat(platform::coreml::floatToHalf(static_cast<float>(v))));
        if (dtype == "fp32")
            return hexFloat(static_cast<float>(v));
        if (dtype == "fp64")
            return hexFloat(v);
        return std::to_string(static_cast<int64_t>(v));
    };
    std::string payload;
    if (dims.empty()) {
        payload = element(values.at(0));
    } else {
        payload = "[";
        for (std::size_t i = 0; i < values.size(); ++i)
            payload += (i ? ", " : "") + element(values[i]);
        payload += "]";
    }
    return type(dtype, dims) + "(" + payload + ")";
}

std::string ModelFolderBuilder::stringLiteral(const std::string &value) const {
    return type("string", {}) + "(\"" + value + "\")";
}

uint64_t ModelFolderBuilder::appendBlob(uint32_t dtypeCode, const std::vector<uint8_t> &bytes,
                                        uint64_t paddingBits) {
    while (weights_.size() % 64)
        weights_.push_back(0);
    const uint64_t offset = weights_.size();
    appendLE<uint32_t>(weights_, 0xDEADBEEFu);
    appendLE<uint32_t>(weights_, dtypeCode);
    appendLE<uint64_t>(weights_, bytes.size());
    appendLE<uint64_t>(weights_, offset + 64);
    appendLE<uint64_t>(weights_, paddingBits);
    weights_.resize(offset + 64, 0);
    weights_.insert(weights_.end(), bytes.begin(), bytes.end());
    ++blobCount_;
    std::memcpy(weights_.data(), &blobCount_, 4);
    return offset;
}

std::string ModelFolderBuilder::blobLiteral(const std::string &dtype, const std::vector<int64_t> &dims,
                                            const std::vector<double> &values) {
    const DtypeInfo &d = info(dtype);
    if (d.blobCode == 0)
        throw std::invalid_argument(dtype + " cannot go to a weight blob");
    std::vector<uint8_t> bytes;
    uint64_t padding = 0;
    if (d.bits < 8) {
        const uint64_t bits = values.size() * static_cast<uint64_t>(d.bits);
        bytes.assign((bits + 7) / 8, 0);
        padding = bytes.size() * 8 - bits;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto v = static_cast<uint32_t>(static_cast<int64_t>(values[i])) & ((1u << d.bits) - 1);
            for (int b = 0; b < d.bits; ++b) {
                const uint64_t bit = i * static_cast<uint64_t>(d.bits) + static_cast<uint64_t>(b);
                if ((v >> b) & 1u)
                    bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            }
        }
    } else {
        for (double v : values) {
            if (dtype == "fp16")
                appendLE<uint16_t>(bytes, platform::coreml::floatToHalf(static_cast<float>(v)));
            else if (dtype == "fp32")
                appendLE<float>(bytes, static_cast<float>(v));
            else if (d.bits == 8)
                bytes.push_back(static_cast<uint8_t>(static_cast<int64_t>(v)));
            else if (d.bits == 16)
                appendLE<uint16_t>(bytes, static_cast<uint16_t>(static_cast<int64_t>(v)));
            else
                appendLE<uint32_t>(bytes, static_cast<uint32_t>(static_cast<int64_t>(v)));
        }
    }
    return blobFileLiteral(dtype, dims, appendBlob(d.blobCode, bytes, padding));
}

std::string ModelFolderBuilder::blobFileLiteral(const std::string &dtype, const std::vector<int64_t> &dims,
                                                uint64_t offset) const {
    const std::string path = stringLiteral("@model_path/weights/weight.bin");
    const std::string off = bareScalars() ? "uint64(" + std::to_string(offset) + ")"
                                          : "tensor<uint64, []>(" + std::to_string(offset) + ")";
    return type(dtype, dims) + "(BLOBFILE(path = " + path + ", offset = " + off + "))";
}

std::string ModelFolderBuilder::constant(const std::string &name, const std::string &dtype,
                                         std::vector<int64_t> dims, const std::vector<double> &values) {
    if (static_cast<int64_t>(values.size()) != count(dims))
        throw std::invalid_argument("constant " + name + ": wrong value count");
    const DtypeInfo &d = info(dtype);
    const bool wideInts = dtype == "int16" || dtype == "uint16" || dtype == "int32" || dtype == "uint32";
    const bool toBlob = values.size() >= 10 && d.blobCode != 0 && (!wideInts || opset_ == "ios18");
    const std::string value = toBlob ? blobLiteral(dtype, dims, values) : literal(dtype, dims, values);
    current().types[name] = Var{name, dtype, dims};
    current().lines.push_back(type(dtype, dims) + " " + name + " = const()[name = " + stringLiteral(name) +
                              ", val = " + value + "];");
    return name;
}

std::string ModelFolderBuilder::constInt(const std::string &name, int64_t value) {
    return constant(name, "int32", {}, {static_cast<double>(value)});
}

std::string ModelFolderBuilder::constInts(const std::string &name, const std::vector<int64_t> &values) {
    std::vector<double> v(values.begin(), values.end());
    return constant(name, "int32", {static_cast<int64_t>(values.size())}, v);
}

std::string ModelFolderBuilder::constBool(const std::string &name, bool value) {
    return constant(name, "bool", {}, {value ? 1.0 : 0.0});
}

std::string ModelFolderBuilder::constBools(const std::string &name, const std::vector<bool> &values) {
    std::vector<double> v;
    for (bool b : values)
        v.push_back(b ? 1.0 : 0.0);
    return constant(name, "bool", {static_cast<int64_t>(values.size())}, v);
}

std::string ModelFolderBuilder::constFloat(const std::string &name, const std::string &dtype, double value) {
    return constant(name, dtype, {}, {value});
}

std::string ModelFolderBuilder::constString(const std::string &name, const std::string &value) {
    current().types[name] = Var{name, "string", {}};
    current().lines.push_back(type("string", {}) + " " + name + " = const()[name = " + stringLiteral(name) +
                              ", val = " + stringLiteral(value) + "];");
    return name;
}

ModelFolderBuilder &ModelFolderBuilder::op(const std::string &opType,
                                           const std::map<std::string, std::string> &args,
                                           const std::vector<Var> &outputs,
                                           const std::map<std::string, std::string> &extraAttributes) {
    current().lines.push_back(opText(opType, args, outputs, extraAttributes));
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::controlOp(const std::string &opType,
                                                  const std::map<std::string, std::string> &args,
                                                  const std::vector<Var> &outputs,
                                                  const std::vector<NestedBlock> &blocks) {
    std::string text = opText(opType, args, outputs);
    text.pop_back(); // the ';' goes after the blocks
    for (const NestedBlock &b : blocks) {
        text += " (";
        for (std::size_t i = 0; i < b.inputs.size(); ++i) {
            text += (i ? ", " : "") + type(b.inputs[i].dtype, b.inputs[i].dims) + " " + b.inputs[i].name;
            current().types[b.inputs[i].name] = b.inputs[i];
        }
        text += ") {\n";
        for (const auto &statement : b.statements)
            text += "            " + statement + "\n";
        text += "        } -> (";
        for (std::size_t i = 0; i < b.outputs.size(); ++i)
            text += (i ? ", " : "") + b.outputs[i];
        text += ")";
    }
    current().lines.push_back(text + ";");
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::classify(const std::string &probabilities,
                                                 const std::vector<std::string> &classes, bool int64Classes,
                                                 const std::string &label, const std::string &dictionary) {
    const std::string labelType = int64Classes ? "int64" : "string";
    std::string list = "list<" + type(labelType, {}) + ", " + std::to_string(classes.size()) + ">([";
    for (std::size_t i = 0; i < classes.size(); ++i)
        list += (i ? ", " : "") + (int64Classes ? classes[i] : "\"" + classes[i] + "\"");
    list += "])";
    const std::string dictType = "dict<" + type(labelType, {}) + ", " + type("fp64", {}) + ">";
    classifierOutputs_.push_back(label);
    classifierOutputs_.push_back(dictionary);
    return op("classify", {{"classes", list}, {"probabilities", probabilities}},
              {{label, labelType, {}}, {dictionary, dictType, {}}});
}

std::string ModelFolderBuilder::opText(const std::string &opType,
                                       const std::map<std::string, std::string> &args,
                                       const std::vector<Var> &outputs,
                                       const std::map<std::string, std::string> &extraAttributes) {
    std::string text;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        text += (i ? ", " : "") + type(outputs[i].dtype, outputs[i].dims) + " " + outputs[i].name;
        current().types[outputs[i].name] = outputs[i];
    }
    if (!outputs.empty())
        text += " = ";
    text += opType + "(";
    bool first = true;
    for (const auto &[key, value] : args) {
        text += (first ? "" : ", ") + key + " = " + value;
        first = false;
    }
    std::map<std::string, std::string> attrs = extraAttributes;
    attrs["name"] = stringLiteral(outputs.empty() ? opType : outputs[0].name);
    text += ")[";
    first = true;
    for (const auto &[key, value] : attrs) {
        text += (first ? "" : ", ") + key + " = " + value;
        first = false;
    }
    text += "];";
    return text;
}

ModelFolderBuilder &ModelFolderBuilder::op(const std::string &opType,
                                           const std::map<std::string, std::string> &args, const Var &out) {
    return op(opType, args, std::vector<Var>{out});
}

ModelFolderBuilder &ModelFolderBuilder::functionAttribute(const std::string &key,
                                                          const std::string &valueText) {
    current().attributes[key] = valueText;
    return *this;
}

ModelFolderBuilder &ModelFolderBuilder::line(const std::string &statement) {
    current().lines.push_back(statement);
    return *this;
}

std::string ModelFolderBuilder::programText() const {
    const std::string str = bareScalars() ? "string" : "tensor<string, []>";
    std::string text = "program(" + programVersion_ + ")\n";
    text += "[buildInfo = dict<" + str + ", " + str + ">({{\"coremlc-component-MIL\", \"3304.5.2\"}, " +
            "{\"coremlc-version\", \"3304.6.2\"}, {\"coremltools-version\", \"8.1\"}})]\n{\n";
    for (const Function &f : functions_) {
        text += "    func " + f.name + "<" + opset_ + ">(";
        for (std::size_t i = 0; i < f.inputs.size(); ++i) {
            const Input &in = f.inputs[i];
            const std::string t = "tensor<" + in.var.dtype + ", [" + joinDims(in.var.dims, ", ", true) + "]>";
            text += (i ? ", " : "") + (in.isState ? "state<" + t + ">" : t) + " " + in.var.name;
        }
        text += ")";
        if (!f.attributes.empty()) {
            text += "[";
            bool first = true;
            for (const auto &[key, value] : f.attributes) {
                text += (first ? "" : ", ") + key + " = " + value;
                first = false;
            }
            text += "]";
        }
        text += " {\n";
        for (const auto &l : f.lines)
            text += "            " + l + "\n";
        text += "        } -> (";
        for (std::size_t i = 0; i < f.outputs.size(); ++i)
            text += (i ? ", " : "") + f.outputs[i];
        text += ");\n";
    }
    return text + "}\n";
}

std::string ModelFolderBuilder::metadataText() const {
    using nlohmann::json;
    const Function &f = mainFunction();
    auto arrayFeature = [&](const Var &v, const char *kind) {
        const char *dataType = info(v.dtype).metadataName ? info(v.dtype).metadataName : "Float32";
        std::vector<int64_t> shape;
        for (int64_t d : v.dims)
            shape.push_back(d < 0 ? 1 : d);
        json o;
        o["name"] = v.name;
        o["type"] = kind;
        o["dataType"] = dataType;
        o["isOptional"] = "0";
        o["shortDescription"] = "";
        o["shape"] = "[" + joinDims(shape, ", ", false) + "]";
        o["formattedType"] = std::string(kind) + " (" + dataType + (shape.empty() ? "" : " ") +
                             joinDims(shape, " \u00d7 ", false) + ")";
        return o;
    };
    json inputs = json::array(), states = json::array(), outputs = json::array();
    for (const Input &in : f.inputs) {
        if (in.isState) {
            states.push_back(arrayFeature(in.var, "State"));
            continue;
        }
        json o = arrayFeature(in.var, "MultiArray");
        const bool flexible = !in.ranges.empty() || !in.enumerated.empty();
        o["hasShapeFlexibility"] = flexible ? "1" : "0";
        if (!in.enumerated.empty()) {
            o["enumeratedShapes"] = json(in.enumerated).dump();
            o["shape"] = json(in.enumerated[0]).dump();
        } else if (!in.ranges.empty()) {
            json ranges = json::array();
            for (const auto &[lo, hi] : in.ranges)
                ranges.push_back({lo, hi});
            o["shapeRange"] = ranges.dump();
        }
        inputs.push_back(o);
    }
    for (const auto &name : f.outputs) {
        auto it = f.types.find(name);
        Var v = it != f.types.end() ? it->second : Var{name, "fp32", {}};
        bool flexible = false;
        for (int64_t d : v.dims)
            flexible |= d < 0;
        if (std::find(classifierOutputs_.begin(), classifierOutputs_.end(), name) !=
            classifierOutputs_.end()) {
            // A classifier's label or probability dictionary.
            const bool dictionary = v.dtype[0] == 'd';
            const std::string kind = dictionary ? "Dictionary" : v.dtype == "string" ? "String" : "Int64";
            json o = {{"name", v.name}, {"type", kind}, {"isOptional", "0"}, {"shortDescription", ""}};
            if (dictionary)
                o["keyType"] = v.dtype.find("int64") != std::string::npos ? "Int64" : "String";
            o["formattedType"] =
                dictionary ? "Dictionary (" + o["keyType"].get<std::string>() + " → Double)" : kind;
            outputs.push_back(o);
            continue;
        }
        json o = arrayFeature(v, "MultiArray");
        o["hasShapeFlexibility"] = "0";
        if (flexible)
            o["shape"] = "[]";
        outputs.push_back(o);
    }
    json user = json::object();
    user["com.github.apple.coremltools.version"] = "8.1";
    user["com.github.apple.coremltools.source"] = "torch==2.5.1";
    for (const auto &[k, v] : userMetadata_)
        user[k] = v;
    json model;
    model["metadataOutputVersion"] = "3.0";
    model[platform::coreml::mil::kFormatVersionKey] = formatVersion(opset_);
    model["modelType"] = {{"name", "MLModelType_mlProgram"}};
    model["isUpdatable"] = "0";
    model["method"] = "predict";
    model["modelParameters"] = json::array();
    model["generatedClassName"] = "model";
    model["userDefinedMetadata"] = user;
    model["inputSchema"] = inputs;
    model["outputSchema"] = outputs;
    model["stateSchema"] = states;
    return json::array({model}).dump(2);
}

fs::path ModelFolderBuilder::write(const fs::path &parent, const std::string &name) const {
    const fs::path folder = parent / (name + ".mlmodelc");
    fs::create_directories(folder / "weights");
    fs::create_directories(folder / "analytics");
    auto put = [](const fs::path &path, const void *data, std::size_t size) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    };
    const std::string program = programText();
    put(folder / "model.mil", program.data(), program.size());
    if (blobCount_ > 0)
        put(folder / "weights" / "weight.bin", weights_.data(), weights_.size());
    if (writeMetadata_) {
        const std::string metadata = metadataText();
        put(folder / "metadata.json", metadata.data(), metadata.size());
    }
    // A small container shaped like the compiler's: model type 502, a "generic" tag, a footer.
    std::vector<uint8_t> marker;
    appendLE<uint32_t>(marker, 502);
    appendLE<uint32_t>(marker, 1);
    const char tag[] = "generic";
    appendLE<uint64_t>(marker, sizeof tag - 1);
    marker.insert(marker.end(), tag, tag + sizeof tag - 1);
    appendLE<uint32_t>(marker, 502);
    marker.resize(marker.size() + 12, 0);
    put(folder / "coremldata.bin", marker.data(), marker.size());
    put(folder / "analytics" / "coremldata.bin", marker.data(), marker.size());
    return folder;
}

} // namespace testsupport
