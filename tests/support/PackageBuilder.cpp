#include "tests/support/PackageBuilder.h"

#include "platform/coreml/Float16.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace coremltest {

namespace fs = std::filesystem;
namespace pb = coreml_format;

namespace {

template <typename T> void appendPackageLE(std::vector<uint8_t> &out, T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

pb::ArrayFeatureType::ArrayDataType packageArrayType(milformat::DataType dtype) {
    switch (dtype) {
    case milformat::FLOAT16:
        return pb::ArrayFeatureType::FLOAT16;
    case milformat::INT32:
        return pb::ArrayFeatureType::INT32;
    case milformat::FLOAT64:
        return pb::ArrayFeatureType::DOUBLE;
    default:
        return pb::ArrayFeatureType::FLOAT32;
    }
}

void putPackageFile(const fs::path &path, const void *data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

PackageBuilder::PackageBuilder(std::string opset, int formatVersion) : opset_(std::move(opset)) {
    model_.set_formatversion(formatVersion);
    model_.mutable_mlprogram()->set_version(1);
    function("main");
    auto &user = *model_.mutable_description()->mutable_metadata()->mutable_userdefined();
    user["com.github.apple.coremltools.version"] = "8.1";
}

PackageBuilder &PackageBuilder::function(const std::string &name) {
    current_ = name;
    auto &f = (*model_.mutable_mlprogram()->mutable_functions())[name];
    f.set_opset(opset_);
    (*f.mutable_block_specializations())[opset_];
    return *this;
}

milformat::Function &PackageBuilder::currentFunction() {
    return model_.mutable_mlprogram()->mutable_functions()->at(current_);
}

milformat::Block &PackageBuilder::currentBlock() {
    return currentFunction().mutable_block_specializations()->at(opset_);
}

milformat::ValueType PackageBuilder::tensorType(milformat::DataType dtype, const std::vector<int64_t> &dims) {
    milformat::ValueType t;
    auto *tensor = t.mutable_tensortype();
    tensor->set_datatype(dtype);
    tensor->set_rank(static_cast<int64_t>(dims.size()));
    for (int64_t d : dims) {
        auto *dim = tensor->add_dimensions();
        if (d < 0)
            dim->mutable_unknown()->set_variadic(false);
        else
            dim->mutable_constant()->set_size(static_cast<uint64_t>(d));
    }
    return t;
}

pb::FeatureDescription PackageBuilder::arrayFeature(const Var &var) const {
    pb::FeatureDescription f;
    f.set_name(var.name);
    auto *array = f.mutable_type()->mutable_multiarraytype();
    array->set_datatype(packageArrayType(var.dtype));
    for (int64_t d : var.dims)
        array->add_shape(d < 0 ? 1 : d);
    return f;
}

PackageBuilder &PackageBuilder::input(const std::string &name, milformat::DataType dtype,
                                      std::vector<int64_t> dims, bool describe) {
    auto *param = currentFunction().add_inputs();
    param->set_name(name);
    *param->mutable_type() = tensorType(dtype, dims);
    Var var{name, dtype, dims};
    types_.push_back(var);
    if (describe)
        *model_.mutable_description()->add_input() = arrayFeature(var);
    return *this;
}

PackageBuilder &PackageBuilder::inputRange(const std::string &name,
                                           std::vector<std::pair<int64_t, int64_t>> ranges) {
    for (auto &f : *model_.mutable_description()->mutable_input()) {
        if (f.name() != name)
            continue;
        auto *array = f.mutable_type()->mutable_multiarraytype();
        for (const auto &[lo, hi] : ranges) {
            auto *r = array->mutable_shaperange()->add_sizeranges();
            r->set_lowerbound(static_cast<uint64_t>(lo));
            r->set_upperbound(hi);
        }
    }
    return *this;
}

PackageBuilder &PackageBuilder::state(const std::string &name, milformat::DataType dtype,
                                      std::vector<int64_t> dims) {
    auto *param = currentFunction().add_inputs();
    param->set_name(name);
    *param->mutable_type()->mutable_statetype()->mutable_wrappedtype() = tensorType(dtype, dims);
    pb::FeatureDescription f = arrayFeature(Var{name, dtype, dims});
    const pb::ArrayFeatureType array = f.type().multiarraytype();
    *f.mutable_type()->mutable_statetype()->mutable_arraytype() = array;
    *model_.mutable_description()->add_state() = f;
    return *this;
}

PackageBuilder &PackageBuilder::call(const std::string &type,
                                     const std::vector<std::pair<std::string, std::string>> &inputs) {
    auto *op = currentBlock().add_operations();
    op->set_type(type);
    for (const auto &[key, variable] : inputs)
        (*op->mutable_inputs())[key].add_arguments()->set_name(variable);
    (*op->mutable_attributes())["name"] = scalarString(type);
    return *this;
}

PackageBuilder &PackageBuilder::output(const std::string &name, bool describe) {
    currentBlock().add_outputs(name);
    if (describe) {
        for (auto it = types_.rbegin(); it != types_.rend(); ++it) {
            if (it->name == name) {
                pb::FeatureDescription f = arrayFeature(*it);
                f.mutable_type()->mutable_multiarraytype()->clear_shape();
                *model_.mutable_description()->add_output() = f;
                break;
            }
        }
    }
    return *this;
}

milformat::Value PackageBuilder::scalarString(const std::string &value) {
    milformat::Value v;
    *v.mutable_type() = tensorType(milformat::STRING, {});
    v.mutable_immediatevalue()->mutable_tensor()->mutable_strings()->add_values(value);
    return v;
}

milformat::Value PackageBuilder::inlineValue(milformat::DataType dtype, const std::vector<int64_t> &dims,
                                             const std::vector<double> &values) {
    milformat::Value v;
    *v.mutable_type() = tensorType(dtype, dims);
    auto *tensor = v.mutable_immediatevalue()->mutable_tensor();
    std::string bytes;
    switch (dtype) {
    case milformat::FLOAT32:
        for (double x : values)
            tensor->mutable_floats()->add_values(static_cast<float>(x));
        break;
    case milformat::FLOAT64:
        for (double x : values)
            tensor->mutable_doubles()->add_values(x);
        break;
    case milformat::FLOAT16:
        for (double x : values) {
            const uint16_t h = platform::coreml::floatToHalf(static_cast<float>(x));
            bytes.append(reinterpret_cast<const char *>(&h), 2);
        }
        tensor->mutable_bytes()->set_values(bytes);
        break;
    case milformat::INT8:
    case milformat::UINT8:
        for (double x : values)
            bytes.push_back(static_cast<char>(static_cast<int>(x)));
        tensor->mutable_bytes()->set_values(bytes);
        break;
    case milformat::INT64:
    case milformat::UINT64:
        for (double x : values)
            tensor->mutable_longints()->add_values(static_cast<int64_t>(x));
        break;
    case milformat::BOOL:
        for (double x : values)
            tensor->mutable_bools()->add_values(x != 0);
        break;
    default:
        for (double x : values)
            tensor->mutable_ints()->add_values(static_cast<int32_t>(x));
        break;
    }
    return v;
}

milformat::Value PackageBuilder::blobValue(milformat::DataType dtype, const std::vector<int64_t> &dims,
                                           const std::vector<double> &values) {
    std::vector<uint8_t> data;
    uint32_t code = 2;
    if (dtype == milformat::FLOAT16) {
        code = 1;
        for (double x : values)
            appendPackageLE<uint16_t>(data, platform::coreml::floatToHalf(static_cast<float>(x)));
    } else {
        for (double x : values)
            appendPackageLE<float>(data, static_cast<float>(x));
    }
    if (weights_.empty())
        weights_.resize(64, 0);
    weights_.resize((weights_.size() + 63) / 64 * 64, 0);
    const uint64_t recordOffset = weights_.size();
    appendPackageLE<uint32_t>(weights_, 0xDEADBEEF);
    appendPackageLE<uint32_t>(weights_, code);
    appendPackageLE<uint64_t>(weights_, data.size());
    appendPackageLE<uint64_t>(weights_, recordOffset + 64);
    weights_.resize(recordOffset + 64, 0);
    weights_.insert(weights_.end(), data.begin(), data.end());
    ++blobCount_;
    const uint32_t header[2] = {blobCount_, 2};
    std::memcpy(weights_.data(), header, sizeof header);

    milformat::Value v;
    *v.mutable_type() = tensorType(dtype, dims);
    v.mutable_blobfilevalue()->set_filename("@model_path/weights/weight.bin");
    v.mutable_blobfilevalue()->set_offset(recordOffset);
    return v;
}

std::string PackageBuilder::constant(const std::string &name, milformat::DataType dtype,
                                     std::vector<int64_t> dims, const std::vector<double> &values) {
    auto *op = currentBlock().add_operations();
    op->set_type("const");
    auto *out = op->add_outputs();
    out->set_name(name);
    *out->mutable_type() = tensorType(dtype, dims);
    (*op->mutable_attributes())["name"] = scalarString(name);
    const bool toBlob = values.size() >= 10 && (dtype == milformat::FLOAT32 || dtype == milformat::FLOAT16);
    (*op->mutable_attributes())["val"] =
        toBlob ? blobValue(dtype, dims, values) : inlineValue(dtype, dims, values);
    types_.push_back(Var{name, dtype, dims});
    return name;
}

PackageBuilder &PackageBuilder::op(const std::string &type,
                                   const std::vector<std::pair<std::string, std::string>> &inputs,
                                   const Var &output) {
    auto *op = currentBlock().add_operations();
    op->set_type(type);
    for (const auto &[key, variable] : inputs)
        (*op->mutable_inputs())[key].add_arguments()->set_name(variable);
    auto *out = op->add_outputs();
    out->set_name(output.name);
    *out->mutable_type() = tensorType(output.dtype, output.dims);
    (*op->mutable_attributes())["name"] = scalarString(output.name);
    types_.push_back(output);
    return *this;
}

milformat::Operation &PackageBuilder::lastOp() {
    auto *ops = currentBlock().mutable_operations();
    return *ops->Mutable(ops->size() - 1);
}

fs::path PackageBuilder::write(const fs::path &parent, const std::string &name) const {
    const fs::path package = parent / (name + ".mlpackage");
    const fs::path data = package / "Data" / "com.apple.CoreML";
    fs::create_directories(data / "weights");
    nlohmann::json manifest;
    manifest["fileFormatVersion"] = "1.0.0";
    manifest["itemInfoEntries"] = {{"6C1A1B9E-0000-4000-8000-00000000AAAA",
                                    {{"author", "com.apple.CoreML"},
                                     {"description", "CoreML Model Specification"},
                                     {"name", "model.mlmodel"},
                                     {"path", "com.apple.CoreML/model.mlmodel"}}},
                                   {"6C1A1B9E-0000-4000-8000-00000000BBBB",
                                    {{"author", "com.apple.CoreML"},
                                     {"description", "CoreML Model Weights"},
                                     {"name", "weights"},
                                     {"path", "com.apple.CoreML/weights"}}}};
    manifest["rootModelIdentifier"] = "6C1A1B9E-0000-4000-8000-00000000AAAA";
    const std::string manifestText = manifest.dump(2);
    putPackageFile(package / "Manifest.json", manifestText.data(), manifestText.size());
    const std::string serialized = model_.SerializeAsString();
    putPackageFile(data / "model.mlmodel", serialized.data(), serialized.size());
    if (!weights_.empty())
        putPackageFile(data / "weights" / "weight.bin", weights_.data(), weights_.size());
    return package;
}

} // namespace coremltest
