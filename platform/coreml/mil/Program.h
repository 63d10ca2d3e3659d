#pragma once
#include "platform/coreml/mil/DataType.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::coreml::mil {

// A value type of the program: tensors (rank 0 = scalar), states wrapping a tensor, and the
// container types that only appear in attributes.
struct ValueType {
    enum class Kind { Tensor, State, List, Tuple, Dict };
    Kind kind = Kind::Tensor;
    DataType dataType = DataType::F32;
    std::vector<int64_t> dims;       // -1 = unknown ("?")
    std::vector<ValueType> children; // state: wrapped; list: element; tuple: members; dict: key, value
};

std::string describe(const ValueType &type);

// A typed literal. Numbers are kept as doubles (exact for every int32 and fp16/fp32 value),
// strings separately; a BLOBFILE payload is a reference into a weight file.
struct Literal {
    ValueType type;
    std::vector<double> numbers;
    std::vector<std::string> strings;
    bool isBlob = false;
    std::string blobPath;
    uint64_t blobOffset = 0;
    std::vector<Literal> dictKeys; // dictionary entries: keys[i] -> values[i]
    std::vector<Literal> dictValues;
    std::vector<Literal> tupleItems;
};

// One operand of an operation: a variable name or an inline literal; tuples hold several.
struct ArgumentItem {
    bool isName = true;
    std::string name;
    std::shared_ptr<Literal> literal;
};

struct Argument {
    bool isTuple = false;
    std::vector<ArgumentItem> items;
};

struct NamedType {
    ValueType type;
    std::string name;
};

struct Block;

struct Operation {
    std::string type;
    std::vector<NamedType> outputs;
    std::map<std::string, Argument> arguments;
    std::map<std::string, Literal> attributes;
    std::vector<std::shared_ptr<Block>> blocks;
    int line = 0;
    // The `name` attribute, kept for messages.
    std::string label() const;
};

struct Block {
    std::vector<NamedType> inputs;
    std::vector<Operation> operations;
    std::vector<std::string> outputs;
};

struct Function {
    std::string name;
    std::string opset;    // e.g. "ios17"
    int opsetVersion = 0; // 15..18
    std::vector<NamedType> parameters;
    std::map<std::string, Literal> attributes;
    Block block;
};

struct Program {
    std::string version;
    std::map<std::string, Literal> attributes;
    std::vector<Function> functions;
    const Function *find(const std::string &name) const;
};

} // namespace platform::coreml::mil
