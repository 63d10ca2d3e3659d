#pragma once
#include "platform/coreml/package/ModelFormat.pb.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace coremltest {

namespace milformat = coreml_format::mil;

// Writes a NAME.mlpackage folder (Manifest.json, protobuf model, weights/weight.bin) the way the
// converter lays one out, from a protobuf program assembled in test code.
//
//   PackageBuilder p("CoreML7", 8);
//   p.input("x", milformat::FLOAT32, {1, 4});
//   p.constant("w", milformat::FLOAT32, {3, 4}, values);      // >= 10 values go to the weight file
//   p.op("linear", {{"x", "x"}, {"weight", "w"}}, {"y", milformat::FLOAT32, {1, 3}});
//   p.output("y");
//   auto package = p.write(dir, "Tiny");
class PackageBuilder {
public:
    struct Var {
        std::string name;
        milformat::DataType dtype;
        std::vector<int64_t> dims; // -1 = unknown
    };

    PackageBuilder(std::string opset, int formatVersion);

    // Starts another function (inputs, ops and outputs then apply to it). "main" exists from the start.
    PackageBuilder &function(const std::string &name);
    // Signature entries; they also go into the model description when `describe` is set.
    PackageBuilder &input(const std::string &name, milformat::DataType dtype, std::vector<int64_t> dims,
                          bool describe = true);
    PackageBuilder &output(const std::string &name, bool describe = true);
    // A state parameter (fp16/fp32 buffer kept across predictions).
    PackageBuilder &state(const std::string &name, milformat::DataType dtype, std::vector<int64_t> dims);
    // The description of input `name` gets a size range per dimension.
    PackageBuilder &inputRange(const std::string &name, std::vector<std::pair<int64_t, int64_t>> ranges);

    static milformat::ValueType tensorType(milformat::DataType dtype, const std::vector<int64_t> &dims);
    static milformat::Value scalarString(const std::string &value);
    // An inline value with the elements in the field the converter uses for `dtype`.
    static milformat::Value inlineValue(milformat::DataType dtype, const std::vector<int64_t> &dims,
                                        const std::vector<double> &values);
    // A value stored in the weight file (fp32 or fp16).
    milformat::Value blobValue(milformat::DataType dtype, const std::vector<int64_t> &dims,
                               const std::vector<double> &values);

    // A const op; fp16/fp32 tensors of 10 or more values go to the weight file.
    std::string constant(const std::string &name, milformat::DataType dtype, std::vector<int64_t> dims,
                         const std::vector<double> &values);
    // An op whose inputs are variable names (keys sorted in the text by the compiler).
    PackageBuilder &op(const std::string &type,
                       const std::vector<std::pair<std::string, std::string>> &inputs, const Var &output);
    // An op without outputs (write_state).
    PackageBuilder &call(const std::string &type,
                         const std::vector<std::pair<std::string, std::string>> &inputs);
    milformat::Operation &lastOp();

    coreml_format::Model &model() { return model_; }
    const std::vector<uint8_t> &weights() const { return weights_; }
    // Writes parent/NAME.mlpackage and returns its path.
    std::filesystem::path write(const std::filesystem::path &parent, const std::string &name) const;

private:
    milformat::Function &currentFunction();
    milformat::Block &currentBlock();
    coreml_format::FeatureDescription arrayFeature(const Var &var) const;

    coreml_format::Model model_;
    std::string opset_;
    std::string current_ = "main";
    std::vector<Var> types_;
    std::vector<uint8_t> weights_;
    uint32_t blobCount_ = 0;
};

} // namespace coremltest
