#include "platform/coreml/mil/Program.h"

namespace platform::coreml::mil {

std::string describe(const ValueType &type) {
    std::string out;
    switch (type.kind) {
    case ValueType::Kind::Tensor: {
        out = "tensor<" + dataTypeName(type.dataType) + ", [";
        for (std::size_t i = 0; i < type.dims.size(); ++i) {
            if (i)
                out += ", ";
            out += type.dims[i] < 0 ? std::string("?") : std::to_string(type.dims[i]);
        }
        return out + "]>";
    }
    case ValueType::Kind::State:
        return "state<" + (type.children.empty() ? std::string() : describe(type.children[0])) + ">";
    case ValueType::Kind::List:
        return "list";
    case ValueType::Kind::Tuple:
        return "tuple";
    case ValueType::Kind::Dict:
        return "dict";
    }
    return out;
}

std::string Operation::label() const {
    auto it = attributes.find("name");
    if (it != attributes.end() && !it->second.strings.empty())
        return it->second.strings[0];
    return outputs.empty() ? type : outputs[0].name;
}

const Function *Program::find(const std::string &name) const {
    for (const auto &function : functions)
        if (function.name == name)
            return &function;
    return nullptr;
}

} // namespace platform::coreml::mil
