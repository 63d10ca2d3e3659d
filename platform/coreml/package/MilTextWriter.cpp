#include "platform/coreml/package/MilTextWriter.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/package/ProgramFormat.pb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform::coreml::package {

namespace milpb = coreml_format::mil;

namespace {

[[noreturn]] void malformed(const std::string &what) {
    throw MLModelError(MLModelError::Code::io, "malformed program: " + what);
}

struct ElementInfo {
    milpb::DataType type;
    const char *name;
    int bits;
};

const ElementInfo kElements[] = {
    {milpb::BOOL, "bool", 8},      {milpb::STRING, "string", 0},  {milpb::FLOAT16, "fp16", 16},
    {milpb::FLOAT32, "fp32", 32},  {milpb::FLOAT64, "fp64", 64},  {milpb::INT4, "int4", 4},
    {milpb::INT8, "int8", 8},      {milpb::INT16, "int16", 16},   {milpb::INT32, "int32", 32},
    {milpb::INT64, "int64", 64},   {milpb::UINT1, "uint1", 1},    {milpb::UINT2, "uint2", 2},
    {milpb::UINT3, "uint3", 3},    {milpb::UINT4, "uint4", 4},    {milpb::UINT6, "uint6", 6},
    {milpb::UINT8, "uint8", 8},    {milpb::UINT16, "uint16", 16}, {milpb::UINT32, "uint32", 32},
    {milpb::UINT64, "uint64", 64},
};

const ElementInfo &element(milpb::DataType type) {
    for (const auto &e : kElements)
        if (e.type == type)
            return e;
    // bf16 and the fp8 formats have no program-text spelling.
    throw MLUnsupportedModelError("unsupported element type " + std::to_string(static_cast<int>(type)) +
                                  " in the program");
}

bool isFloatType(milpb::DataType t) {
    return t == milpb::FLOAT16 || t == milpb::FLOAT32 || t == milpb::FLOAT64;
}

bool isSignedType(milpb::DataType t) {
    return t == milpb::INT4 || t == milpb::INT8 || t == milpb::INT16 || t == milpb::INT32 || t == milpb::INT64;
}

// Names are printed unquoted, so anything outside the identifier alphabet would change the text.
const std::string &identifier(const std::string &name, const char *what) {
    bool ok = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    for (char c : name)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@');
    if (!ok)
        malformed("invalid " + std::string(what) + " \"" + name + "\"");
    return name;
}

std::string quoted(const std::string &value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

std::string floatText(double v) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", v);
    return buffer;
}

template <typename T> T readLE(const std::string &bytes, std::size_t index) {
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
}

class Writer {
public:
    explicit Writer(std::set<std::string> &weightFiles) : weightFiles_(weightFiles) {}

    std::string program(const milpb::Program &p) {
        // All functions share one opset; the newest decides the text version.
        std::vector<std::string> names;
        for (const auto &[name, f] : p.functions())
            names.push_back(name);
        if (names.empty())
            malformed("the program has no functions");
        std::sort(names.begin(), names.end());
        bool ios18 = false;
        for (const auto &[name, f] : p.functions())
            ios18 |= opsetText(f.opset()) == "ios18";
        bare_ = ios18;
        std::string text = std::string("program(") + (ios18 ? "1.3" : "1.0") + ")\n";
        if (!p.attributes().empty())
            text += attributeList(p.attributes()) + "\n";
        text += "{\n";
        for (const auto &name : names)
            text += function(name, p.functions().at(name));
        return text + "}\n";
    }

private:
    std::string function(const std::string &name, const milpb::Function &f) {
        const std::string opset = opsetText(f.opset());
        if (opset.empty())
            throw MLUnsupportedModelError("unsupported opset \"" + f.opset() + "\" of function " + name);
        auto block = f.block_specializations().find(f.opset());
        if (block == f.block_specializations().end())
            malformed("function " + name + " has no block for its opset " + f.opset());
        std::string text = "    func " + identifier(name, "function name") + "<" + opset + ">(" +
                           parameters(f.inputs()) + ")";
        if (!f.attributes().empty())
            text += " " + attributeList(f.attributes());
        text +=
            " {\n" + blockBody(block->second, 12) + "        } -> (" + outputNames(block->second) + ");\n";
        return text;
    }

    std::string parameters(const google::protobuf::RepeatedPtrField<milpb::NamedValueType> &params) {
        std::string text;
        for (int i = 0; i < params.size(); ++i)
            text += (i ? ", " : "") + type(params[i].type()) + " " +
                    identifier(params[i].name(), "parameter name");
        return text;
    }

    std::string outputNames(const milpb::Block &block) {
        std::string text;
        for (int i = 0; i < block.outputs_size(); ++i)
            text += (i ? ", " : "") + identifier(block.outputs(i), "block output name");
        return text;
    }

    std::string blockBody(const milpb::Block &block, int indent) {
        if (++depth_ > 64)
            malformed("blocks nested too deeply");
        std::string text;
        for (const auto &op : block.operations())
            text += std::string(indent, ' ') + operation(op, indent) + "\n";
        --depth_;
        return text;
    }

    std::string operation(const milpb::Operation &op, int indent) {
        std::string text;
        for (int i = 0; i < op.outputs_size(); ++i)
            text += (i ? ", " : "") + type(op.outputs(i).type()) + " " +
                    identifier(op.outputs(i).name(), "output name");
        if (op.outputs_size() > 0)
            text += " = ";
        text += identifier(op.type(), "operation type") + "(";
        std::vector<std::string> keys;
        for (const auto &[key, arg] : op.inputs())
            keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const milpb::Argument &arg = op.inputs().at(keys[i]);
            if (arg.arguments_size() == 0)
                malformed("argument \"" + keys[i] + "\" of " + op.type() + " has no value");
            text += (i ? ", " : "") + identifier(keys[i], "argument name") + " = ";
            // Variadic operands (several bindings) print as a tuple.
            const bool tuple = arg.arguments_size() > 1;
            if (tuple)
                text += "(";
            for (int j = 0; j < arg.arguments_size(); ++j) {
                const auto &binding = arg.arguments(j);
                text += j ? ", " : "";
                if (binding.has_value())
                    text += literal(binding.value());
                else
                    text += identifier(binding.name(), "variable name");
            }
            if (tuple)
                text += ")";
        }
        text += ")";
        if (!op.attributes().empty())
            text += attributeList(op.attributes());
        for (const auto &block : op.blocks()) {
            text += " ";
            if (block.inputs_size() > 0)
                text += "(" + parameters(block.inputs()) + ") ";
            text += "{\n" + blockBody(block, indent + 4) + std::string(indent, ' ') + "} -> (" +
                    outputNames(block) + ")";
        }
        return text + ";";
    }

    std::string attributeList(const google::protobuf::Map<std::string, milpb::Value> &attributes) {
        std::vector<std::string> keys;
        for (const auto &[key, value] : attributes)
            keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        std::string text = "[";
        for (std::size_t i = 0; i < keys.size(); ++i)
            text += (i ? ", " : "") + identifier(keys[i], "attribute name") + " = " +
                    literal(attributes.at(keys[i]));
        return text + "]";
    }

    std::string dimension(const milpb::Dimension &d) {
        if (d.has_constant()) {
            if (d.constant().size() > (uint64_t{1} << 53))
                malformed("dimension too large");
            return std::to_string(d.constant().size());
        }
        if (d.has_unknown()) {
            if (d.unknown().variadic())
                throw MLUnsupportedModelError("variadic dimensions are not supported");
            return "?";
        }
        malformed("a dimension has no size");
    }

    std::string tensorType(const milpb::TensorType &t) {
        const ElementInfo &e = element(t.datatype());
        if (t.rank() < 0)
            throw MLUnsupportedModelError("tensors of unknown rank are not supported");
        if (t.rank() != t.dimensions_size())
            malformed("tensor of rank " + std::to_string(t.rank()) + " has " +
                      std::to_string(t.dimensions_size()) + " dimensions");
        if (t.rank() == 0 && bare_)
            return e.name;
        std::string text = std::string("tensor<") + e.name + ", [";
        for (int i = 0; i < t.dimensions_size(); ++i)
            text += (i ? ", " : "") + dimension(t.dimensions(i));
        return text + "]>";
    }

    std::string type(const milpb::ValueType &t) {
        if (++depth_ > 64)
            malformed("types nested too deeply");
        std::string text;
        switch (t.type_case()) {
        case milpb::ValueType::kTensorType:
            text = tensorType(t.tensortype());
            break;
        case milpb::ValueType::kStateType: {
            const auto &wrapped = t.statetype().wrappedtype();
            if (!wrapped.has_tensortype())
                malformed("a state must wrap a tensor");
            // A state type always spells its tensor in full.
            const bool bare = bare_;
            bare_ = false;
            text = "state<" + tensorType(wrapped.tensortype()) + ">";
            bare_ = bare;
            break;
        }
        case milpb::ValueType::kListType:
            text = "list<" + type(t.listtype().type()) + ", " +
                   (t.listtype().has_length() ? dimension(t.listtype().length()) : std::string("?")) + ">";
            break;
        case milpb::ValueType::kTupleType: {
            text = "tuple<";
            for (int i = 0; i < t.tupletype().types_size(); ++i)
                text += (i ? ", " : "") + type(t.tupletype().types(i));
            text += ">";
            break;
        }
        case milpb::ValueType::kDictionaryType:
            text = "dict<" + type(t.dictionarytype().keytype()) + ", " +
                   type(t.dictionarytype().valuetype()) + ">";
            break;
        default:
            malformed("a value has no type");
        }
        --depth_;
        return text;
    }

    // Element texts of an inline tensor, checked against the declared element count.
    std::vector<std::string> elements(const milpb::TensorValue &v, const milpb::TensorType &t) {
        const ElementInfo &e = element(t.datatype());
        uint64_t count = 1;
        for (const auto &d : t.dimensions()) {
            if (!d.has_constant())
                malformed("an inline value has an unknown dimension");
            const uint64_t n = d.constant().size();
            if (n != 0 && count > (uint64_t{1} << 40) / n)
                malformed("inline value too large");
            count *= n;
        }
        const bool isFloat = isFloatType(t.datatype());
        auto number = [&](double x) {
            if (isFloat)
                return floatText(x);
            if (!(std::fabs(x) < 9.2e18) || std::floor(x) != x)
                malformed(std::string("non-integer value for a ") + e.name + " tensor");
            return std::to_string(static_cast<int64_t>(x));
        };
        std::vector<std::string> out;
        switch (v.value_case()) {
        case milpb::TensorValue::kFloats:
            for (float x : v.floats().values())
                out.push_back(number(x));
            break;
        case milpb::TensorValue::kDoubles:
            for (double x : v.doubles().values())
                out.push_back(number(x));
            break;
        case milpb::TensorValue::kInts:
            for (int32_t x : v.ints().values())
                out.push_back(isFloat ? floatText(x) : std::to_string(x));
            break;
        case milpb::TensorValue::kLongInts:
            for (int64_t x : v.longints().values()) {
                if (isFloat)
                    out.push_back(floatText(static_cast<double>(x)));
                else if (t.datatype() == milpb::UINT64)
                    out.push_back(std::to_string(static_cast<uint64_t>(x)));
                else
                    out.push_back(std::to_string(x));
            }
            break;
        case milpb::TensorValue::kBools:
            for (bool x : v.bools().values())
                out.push_back(t.datatype() == milpb::BOOL ? (x ? "true" : "false") : (x ? "1" : "0"));
            break;
        case milpb::TensorValue::kStrings:
            if (t.datatype() != milpb::STRING)
                malformed("string values for a " + std::string(e.name) + " tensor");
            for (const auto &x : v.strings().values())
                out.push_back(quoted(x));
            break;
        case milpb::TensorValue::kBytes:
            out = fromBytes(v.bytes().values(), t.datatype(), e, count);
            break;
        default:
            break; // an empty tensor sets no field
        }
        if (t.datatype() == milpb::STRING && v.value_case() != milpb::TensorValue::kStrings && !out.empty())
            malformed("non-string values for a string tensor");
        if (out.size() != count)
            malformed("a " + std::string(e.name) + " value holds " + std::to_string(out.size()) +
                      " elements, its type has " + std::to_string(count));
        return out;
    }

    std::vector<std::string> fromBytes(const std::string &bytes, milpb::DataType dt, const ElementInfo &e,
                                       uint64_t count) {
        std::vector<std::string> out;
        if (e.bits == 0 || e.bits == 64 || dt == milpb::BOOL)
            malformed(std::string("raw bytes for a ") + e.name + " tensor");
        if (e.bits < 8) {
            // Bit-packed, least significant bit first.
            if (bytes.size() != (count * e.bits + 7) / 8)
                malformed(std::string("packed ") + e.name + " value has the wrong byte count");
            for (uint64_t i = 0; i < count; ++i) {
                uint32_t value = 0;
                for (int b = 0; b < e.bits; ++b) {
                    const uint64_t bit = i * e.bits + b;
                    value |= ((static_cast<uint8_t>(bytes[bit / 8]) >> (bit % 8)) & 1u) << b;
                }
                int32_t v = static_cast<int32_t>(value);
                if (isSignedType(dt) && (value & (1u << (e.bits - 1))))
                    v -= 1 << e.bits;
                out.push_back(std::to_string(v));
            }
            return out;
        }
        const std::size_t size = static_cast<std::size_t>(e.bits / 8);
        if (bytes.size() != count * size)
            malformed(std::string(e.name) + " value has " + std::to_string(bytes.size()) +
                      " bytes, expected " + std::to_string(count * size));
        for (uint64_t i = 0; i < count; ++i) {
            switch (dt) {
            case milpb::FLOAT16:
                out.push_back(floatText(halfToFloat(readLE<uint16_t>(bytes, i))));
                break;
            case milpb::FLOAT32:
                out.push_back(floatText(readLE<float>(bytes, i)));
                break;
            case milpb::INT8:
                out.push_back(std::to_string(readLE<int8_t>(bytes, i)));
                break;
            case milpb::UINT8:
                out.push_back(std::to_string(readLE<uint8_t>(bytes, i)));
                break;
            case milpb::INT16:
                out.push_back(std::to_string(readLE<int16_t>(bytes, i)));
                break;
            case milpb::UINT16:
                out.push_back(std::to_string(readLE<uint16_t>(bytes, i)));
                break;
            case milpb::INT32:
                out.push_back(std::to_string(readLE<int32_t>(bytes, i)));
                break;
            case milpb::UINT32:
                out.push_back(std::to_string(readLE<uint32_t>(bytes, i)));
                break;
            default:
                malformed(std::string("raw bytes for a ") + e.name + " tensor");
            }
        }
        return out;
    }

    std::string literal(const milpb::Value &value) {
        if (++depth_ > 64)
            malformed("values nested too deeply");
        const std::string typeText = type(value.type());
        std::string text;
        if (value.has_blobfilevalue()) {
            if (!value.type().has_tensortype())
                malformed("a weight-file value must be a tensor");
            const std::string &file = value.blobfilevalue().filename();
            weightFiles_.insert(file);
            const std::string str = bare_ ? "string" : "tensor<string, []>";
            const std::string u64 = bare_ ? "uint64" : "tensor<uint64, []>";
            text = typeText + "(BLOBFILE(path = " + str + "(" + quoted(file) + "), offset = " + u64 + "(" +
                   std::to_string(value.blobfilevalue().offset()) + ")))";
        } else if (value.has_immediatevalue()) {
            const auto &immediate = value.immediatevalue();
            if (immediate.has_tensor()) {
                if (!value.type().has_tensortype())
                    malformed("a tensor value of a non-tensor type");
                const auto items = elements(immediate.tensor(), value.type().tensortype());
                if (value.type().tensortype().rank() == 0) {
                    text = typeText + "(" + items[0] + ")";
                } else {
                    text = typeText + "([";
                    for (std::size_t i = 0; i < items.size(); ++i)
                        text += (i ? ", " : "") + items[i];
                    text += "])";
                }
            } else if (immediate.has_tuple() || immediate.has_list()) {
                const auto &values =
                    immediate.has_tuple() ? immediate.tuple().values() : immediate.list().values();
                text = typeText + "((";
                for (int i = 0; i < values.size(); ++i)
                    text += (i ? ", " : "") + literal(values[i]);
                text += "))";
            } else if (immediate.has_dictionary()) {
                text = typeText + "({";
                const auto &pairs = immediate.dictionary().values();
                for (int i = 0; i < pairs.size(); ++i)
                    text += (i ? ", " : "") + std::string("{") + literal(pairs[i].key()) + ", " +
                            literal(pairs[i].value()) + "}";
                text += "})";
            } else {
                malformed("an immediate value holds nothing");
            }
        } else {
            malformed("a value holds neither data nor a weight-file reference");
        }
        --depth_;
        return text;
    }

    std::set<std::string> &weightFiles_;
    bool bare_ = false;
    int depth_ = 0;
};

} // namespace

std::string opsetText(const std::string &protoOpset) {
    static const std::pair<const char *, const char *> kOpsets[] = {
        {"CoreML5", "ios15"}, {"CoreML6", "ios16"}, {"CoreML7", "ios17"}, {"CoreML8", "ios18"}};
    for (const auto &[proto, text] : kOpsets)
        if (protoOpset == proto)
            return text;
    return {};
}

std::string writeMilText(const milpb::Program &program, std::set<std::string> &weightFiles) {
    Writer writer(weightFiles);
    return writer.program(program);
}

} // namespace platform::coreml::package
