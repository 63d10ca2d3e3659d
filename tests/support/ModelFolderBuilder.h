#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Writes a complete compiled model folder (NAME.mlmodelc: model.mil in the compiler's syntax,
// weights/weight.bin, metadata.json, coremldata.bin) from a few lines of test code.
//
//   ModelFolderBuilder b("ios17");
//   b.input("x", "fp32", {1, 4});
//   std::string w = b.constant("w", "fp32", {3, 4}, values);   // >= 10 values go to the weight blob
//   b.op("linear", {{"x", "x"}, {"weight", w}}, {"y", "fp32", {1, 3}});
//   b.output("y");
//   auto folder = b.write(tempDir, "Tiny");
class ModelFolderBuilder {
public:
    struct Var {
        std::string name;
        std::string dtype;
        std::vector<int64_t> dims; // -1 = "?"
    };

    // `opset` "ios15".."ios18". program(1.3) spelling for ios18, program(1.0) before, unless forced.
    explicit ModelFolderBuilder(std::string opset = "ios18");
    ModelFolderBuilder &useProgramVersion(const std::string &version); // "1.0" or "1.3"
    bool bareScalars() const { return programVersion_ == "1.3"; }

    // Signature. `dims` entries of -1 print as "?" and make the input flexible (range 1...unbounded
    // unless set with flexibleRange / enumeratedShapes).
    ModelFolderBuilder &input(const std::string &name, const std::string &dtype, std::vector<int64_t> dims);
    ModelFolderBuilder &flexibleRange(const std::string &input,
                                      std::vector<std::pair<int64_t, int64_t>> ranges);
    ModelFolderBuilder &enumeratedShapes(const std::string &input, std::vector<std::vector<int64_t>> shapes);
    ModelFolderBuilder &state(const std::string &name, const std::string &dtype, std::vector<int64_t> dims);
    ModelFolderBuilder &output(const std::string &name);
    ModelFolderBuilder &userMetadata(const std::string &key, const std::string &value);
    ModelFolderBuilder &withoutMetadata();
    // A function attribute `[key = valueText]` after the current function's parameter list.
    ModelFolderBuilder &functionAttribute(const std::string &key, const std::string &valueText);
    // Starts another function in the same program (inputs/ops/outputs then apply to it).
    ModelFolderBuilder &function(const std::string &name);

    // Type and literal text in this builder's spelling. A dtype containing '<' is a complete type
    // (e.g. "list<tensor<fp32, [3]>, ?>") and prints as given.
    std::string type(const std::string &dtype, const std::vector<int64_t> &dims) const;
    std::string literal(const std::string &dtype, const std::vector<int64_t> &dims,
                        const std::vector<double> &values) const;
    std::string stringLiteral(const std::string &value) const;
    // A BLOBFILE literal for values appended to the weight blob.
    std::string blobLiteral(const std::string &dtype, const std::vector<int64_t> &dims,
                            const std::vector<double> &values);

    // A BLOBFILE literal pointing at `offset` in a weight file written by the caller (for models too
    // large to build in memory).
    std::string blobFileLiteral(const std::string &dtype, const std::vector<int64_t> &dims,
                                uint64_t offset) const;

    // const ops; large blob-storable tensors go to the weight blob. Return the variable name.
    std::string constant(const std::string &name, const std::string &dtype, std::vector<int64_t> dims,
                         const std::vector<double> &values);
    std::string constInt(const std::string &name, int64_t value);
    std::string constInts(const std::string &name, const std::vector<int64_t> &values);
    std::string constBool(const std::string &name, bool value);
    std::string constBools(const std::string &name, const std::vector<bool> &values);
    std::string constFloat(const std::string &name, const std::string &dtype, double value);
    std::string constString(const std::string &name, const std::string &value);

    // A statement `outs = opType(args)[name = ...]`. Argument values are raw text: variable names,
    // literals, or "(a, b)" tuples. Arguments print sorted by key, as the compiler writes them.
    ModelFolderBuilder &op(const std::string &opType, const std::map<std::string, std::string> &args,
                           const std::vector<Var> &outputs,
                           const std::map<std::string, std::string> &extraAttributes = {});
    ModelFolderBuilder &op(const std::string &opType, const std::map<std::string, std::string> &args,
                           const Var &out);
    // The text of such a statement without adding it (for nested blocks). Records the output types.
    std::string opText(const std::string &opType, const std::map<std::string, std::string> &args,
                       const std::vector<Var> &outputs,
                       const std::map<std::string, std::string> &extraAttributes = {});
    // A nested block of a control-flow operation: typed inputs, statements (from opText) and outputs.
    struct NestedBlock {
        std::vector<Var> inputs;
        std::vector<std::string> statements;
        std::vector<std::string> outputs;
    };
    // A control-flow statement (cond, while_loop): the operation followed by its blocks.
    ModelFolderBuilder &controlOp(const std::string &opType, const std::map<std::string, std::string> &args,
                                  const std::vector<Var> &outputs, const std::vector<NestedBlock> &blocks);
    // A classify statement over `probabilities` with string class labels, or int64 labels when
    // `int64Classes` (each label then holds a decimal number). Records the label and dictionary
    // outputs so metadata.json describes them as String/Int64 and Dictionary features.
    ModelFolderBuilder &classify(const std::string &probabilities, const std::vector<std::string> &classes,
                                 bool int64Classes, const std::string &label, const std::string &dictionary);
    // A raw statement line (without indentation).
    ModelFolderBuilder &line(const std::string &statement);

    // Raw access to the weight blob: appends a record and returns its metadata offset.
    uint64_t appendBlob(uint32_t dtypeCode, const std::vector<uint8_t> &bytes, uint64_t paddingBits = 0);
    const std::vector<uint8_t> &weightBytes() const { return weights_; }

    std::string programText() const;
    std::string metadataText() const;
    // Writes parent/NAME.mlmodelc and returns its path.
    std::filesystem::path write(const std::filesystem::path &parent, const std::string &name) const;

    // Hexadecimal float text as the compiler prints it.
    static std::string hexFloat(double value);

private:
    struct Input {
        Var var;
        bool isState = false;
        std::vector<std::pair<int64_t, int64_t>> ranges;
        std::vector<std::vector<int64_t>> enumerated;
    };
    struct Function {
        std::string name;
        std::vector<Input> inputs;
        std::vector<std::string> lines;
        std::vector<std::string> outputs;
        std::map<std::string, Var> types;
        std::map<std::string, std::string> attributes;
    };
    Function &current() { return functions_.back(); }
    const Function &mainFunction() const { return functions_.front(); }

    std::string opset_;
    std::string programVersion_;
    std::vector<Function> functions_;
    std::map<std::string, std::string> userMetadata_;
    bool writeMetadata_ = true;
    std::vector<uint8_t> weights_;
    std::vector<std::string> classifierOutputs_; // described as label / dictionary features
    uint32_t blobCount_ = 0;
};

} // namespace testsupport
