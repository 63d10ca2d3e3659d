#include "platform/coreml/mil/LoadedProgram.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ArrayBridge.h"
#include "platform/coreml/mil/BlobFile.h"
#include "platform/coreml/mil/BufferPool.h"
#include "platform/coreml/mil/Classifier.h"
#include "platform/coreml/mil/FlexibleShapes.h"
#include "platform/coreml/mil/ModelMetadata.h"
#include "platform/coreml/mil/OpChecker.h"
#include "platform/coreml/mil/Parser.h"
#include "platform/coreml/mil/RawWeights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace platform::coreml::mil {

namespace fs = std::filesystem;

namespace {

const std::unordered_set<std::string> kStateOps = {"read_state", "write_state", "coreml_update_state"};
// Drawn anew on every prediction, so never folded into constants.
const std::unordered_set<std::string> kRandomOps = {"random_uniform", "random_normal", "random_bernoulli",
                                                    "random_categorical"};

int32_t toInt32(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw MLModelError(MLModelError::Code::io, "cannot read " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::optional<MLMultiArrayDataType> ioType(DataType type) {
    switch (type) {
    case DataType::F16:
        return MLMultiArrayDataType::Float16;
    case DataType::F32:
        return MLMultiArrayDataType::Float32;
    case DataType::F64:
        return MLMultiArrayDataType::Float64;
    case DataType::I32:
        return MLMultiArrayDataType::Int32;
    default:
        return std::nullopt;
    }
}

// A description entry made from a program signature type.
MLFeatureDescription describeFeature(const std::string &name, const ValueType &type) {
    MLFeatureDescription d;
    d.name = name;
    const MLMultiArrayDataType dt = ioType(type.dataType).value_or(MLMultiArrayDataType::Float32);
    std::vector<int64_t> shape;
    bool flexible = false;
    for (int64_t dim : type.dims) {
        flexible |= dim < 0;
        shape.push_back(dim < 0 ? 1 : dim);
    }
    if (type.kind == ValueType::Kind::State) {
        d.type = MLFeatureType::state;
        d.stateConstraint = MLStateConstraint{shape, dt};
        return d;
    }
    d.type = MLFeatureType::multiArray;
    MLMultiArrayConstraint c;
    c.shape = shape;
    c.dataType = dt;
    if (flexible) {
        c.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
        for (int64_t dim : type.dims)
            c.shapeConstraint.sizeRangeForDimension.emplace_back(dim < 0 ? 1 : dim, dim < 0 ? -1 : dim);
    }
    d.multiArrayConstraint = c;
    return d;
}

} // namespace

DataType LoadedProgram::outputType(const std::string &name) const {
    auto it = outputTypes_.find(name);
    return it == outputTypes_.end() ? DataType::F32 : it->second;
}

std::shared_ptr<LoadedProgram> LoadedProgram::load(const fs::path &folder,
                                                   const std::optional<std::string> &functionName,
                                                   MLModelDescription &description) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw MLModelError(MLModelError::Code::io, "model folder " + folder.string() + " does not exist");
    }
    const fs::path milPath = folder / "model.mil";
    if (!fs::exists(milPath, ec)) {
        if (fs::exists(folder / "Manifest.json", ec)) {
            throw MLUnsupportedModelError("model " + folder.string() + " is an uncompiled model package");
        }
        if (fs::exists(folder / "model.espresso.net", ec) ||
            fs::exists(folder / "model" / "coremldata.bin", ec) || fs::exists(folder / "model0", ec)) {
            throw MLUnsupportedModelError(
                "model " + folder.string() +
                " is not an ML program (neural-network or pipeline models are not supported)");
        }
        throw MLModelError(MLModelError::Code::io, "model " + folder.string() + " has no model.mil");
    }
    auto loaded = std::shared_ptr<LoadedProgram>(new LoadedProgram());
    loaded->pool_ = BufferPool::create();
    loaded->fileLabel_ = milPath.string();
    const std::string text = readFile(milPath);
    loaded->program_ = parseProgram(text, loaded->fileLabel_);

    const fs::path metadataPath = folder / "metadata.json";
    const bool haveMetadata = fs::exists(metadataPath, ec);
    if (haveMetadata)
        description = readModelMetadata(metadataPath);

    std::string chosen = functionName.value_or(description.defaultFunctionName);
    if (chosen.empty())
        chosen = loaded->program_.find("main") ? "main" : loaded->program_.functions[0].name;
    loaded->function_ = loaded->program_.find(chosen);
    if (!loaded->function_) {
        throw MLModelError(MLModelError::Code::parameters,
                           "model " + folder.string() + " has no function \"" + chosen + "\"");
    }
    description.functionNames.clear();
    for (const auto &f : loaded->program_.functions)
        description.functionNames.push_back(f.name);
    if (description.defaultFunctionName.empty())
        description.defaultFunctionName =
            loaded->program_.find("main") ? "main" : description.functionNames[0];
    const Function &fn = *loaded->function_;
    if (fn.opsetVersion < 15 || fn.opsetVersion > 18) {
        throw MLUnsupportedModelError(loaded->fileLabel_ + ": unsupported opset \"" + fn.opset +
                                      "\" of function " + fn.name);
    }

    // The signature is authoritative for names; metadata adds shapes, flexibility and types.
    const bool useMetadata = haveMetadata && chosen == description.defaultFunctionName;
    MLModelDescription fromSignature;
    for (const auto &p : fn.parameters) {
        if (p.type.kind == ValueType::Kind::State) {
            fromSignature.stateNames.push_back(p.name);
            fromSignature.stateDescriptionsByName[p.name] = describeFeature(p.name, p.type);
        } else {
            fromSignature.inputNames.push_back(p.name);
            fromSignature.inputDescriptionsByName[p.name] = describeFeature(p.name, p.type);
        }
    }
    loaded->plan(folder);
    for (const auto &name : loaded->outputNames_) {
        ValueType t;
        t.dataType = loaded->outputType(name);
        auto it = loaded->outputTypes_.find(name);
        (void)it;
        fromSignature.outputNames.push_back(name);
        MLFeatureDescription d = describeFeature(name, t);
        d.multiArrayConstraint->shape.clear();
        fromSignature.outputDescriptionsByName[name] = d;
    }
    if (auto flexible = fn.attributes.find("FlexibleShapeInformation");
        !useMetadata && flexible != fn.attributes.end())
        applyFlexibleShapeInformation(flexible->second, fromSignature);
    if (!useMetadata) {
        fromSignature.metadata = description.metadata;
        fromSignature.specificationVersion = description.specificationVersion;
        fromSignature.functionNames = description.functionNames;
        fromSignature.defaultFunctionName = description.defaultFunctionName;
        description = std::move(fromSignature);
    } else {
        for (const auto &name : fromSignature.inputNames) {
            if (!description.inputDescriptionsByName.count(name)) {
                throw MLModelError(MLModelError::Code::io, "metadata.json of " + folder.string() +
                                                               " does not describe input \"" + name + "\"");
            }
        }
        for (const auto &name : fromSignature.stateNames) {
            if (!description.stateDescriptionsByName.count(name)) {
                description.stateDescriptionsByName[name] = fromSignature.stateDescriptionsByName[name];
                description.stateNames.push_back(name);
            }
        }
        for (const auto &name : fromSignature.outputNames) {
            if (!description.outputDescriptionsByName.count(name)) {
                description.outputDescriptionsByName[name] = fromSignature.outputDescriptionsByName[name];
                description.outputNames.push_back(name);
            }
        }
    }
    describeClassifierOutputs(fn, description);
    return loaded;
}

Tensor LoadedProgram::literalTensor(const Literal &literal, const fs::path &folder, const Operation *op,
                                    std::shared_ptr<RawWeights> *deferred) {
    auto fail = [&](const std::string &message) -> void {
        throw MLModelError(MLModelError::Code::io,
                           fileLabel_ + ":" + std::to_string(op ? op->line : 0) + ": " +
                               (op ? "operation " + op->type + " \"" + op->label() + "\": " : "") + message);
    };
    if (literal.type.kind == ValueType::Kind::List && op && op->type == "classify")
        return classListTensor(literal);
    if (literal.type.kind != ValueType::Kind::Tensor)
        fail("value of type " + describe(literal.type) + " is not a tensor");
    const DataType type = literal.type.dataType;
    Shape shape;
    for (int64_t d : literal.type.dims) {
        if (d < 0)
            fail("constant with an unknown dimension");
        shape.push_back(d);
    }
    const int64_t count = elementCount(shape);
    if (type == DataType::String) {
        Tensor t = Tensor::make(type, shape);
        *t.strings = literal.strings;
        return t;
    }
    if (type == DataType::I64 || type == DataType::U64 || type == DataType::F64 || type == DataType::Bool ||
        !literal.isBlob) {
        if (literal.isBlob)
            fail("type " + dataTypeName(type) + " cannot be stored in a weight file");
        Tensor t = Tensor::make(type, shape);
        if (static_cast<int64_t>(literal.numbers.size()) != count)
            fail("literal has the wrong number of values");
        for (int64_t k = 0; k < count; ++k) {
            const double v = literal.numbers[static_cast<std::size_t>(k)];
            if (t.floats)
                t.floats[static_cast<std::size_t>(k)] = static_cast<float>(v);
            else
                t.ints[static_cast<std::size_t>(k)] = toInt32(v);
        }
        return t;
    }
    // A weight-file reference: only paths inside the model folder.
    const std::string prefix = "@model_path/";
    if (literal.blobPath.rfind(prefix, 0) != 0)
        fail("weight path \"" + literal.blobPath + "\" is not inside the model");
    const fs::path relative = fs::path(literal.blobPath.substr(prefix.size())).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
        fail("weight path \"" + literal.blobPath + "\" leaves the model folder");
    }
    auto &blob = blobs_[relative.string()];
    if (!blob)
        blob = std::make_shared<BlobFile>(folder / relative);
    const BlobFile::Extent extent = blob->locate(literal.blobOffset, type, static_cast<uint64_t>(count));
    Tensor t;
    t.dataType = type;
    t.shape = shape;
    const auto n = static_cast<std::size_t>(count);
    const bool floating = type == DataType::F32 || type == DataType::F16 || type == DataType::BF16;
    if (!floating && deferred) {
        // Integer weights stay in the file until we know whether a decompression op reads them.
        if (type != DataType::I8 && type != DataType::U8 && type != DataType::I16 && type != DataType::U16 &&
            type != DataType::I32 && type != DataType::U32 && !isSubByte(type))
            fail("type " + dataTypeName(type) + " is not supported in a weight file");
        *deferred = std::make_shared<RawWeights>(blob, extent, type, count);
        return t;
    }
    if (floating)
        t.floats = std::make_shared_for_overwrite<float[]>(std::max<std::size_t>(n, 1));
    else
        t.ints = std::make_shared_for_overwrite<int32_t[]>(std::max<std::size_t>(n, 1));
    // Copied, not mapped: a weight file rewritten in place later must not fault a running model.
    // The data passes through a small buffer, so only the converted form is ever held whole.
    const int bits = bitWidth(type);
    constexpr std::size_t kChunkElements = RawWeights::kPieceElements;
    std::vector<uint8_t> chunk;
    for (std::size_t first = 0; first < n; first += kChunkElements) {
        const std::size_t m = std::min(kChunkElements, n - first);
        const std::size_t from = first * static_cast<std::size_t>(bits) / 8;
        const std::size_t bytes =
            first + m == n ? extent.bytes - from : m * static_cast<std::size_t>(bits) / 8;
        if (type == DataType::F32) {
            blob->copy(extent, from, bytes, t.floats.get() + first);
            continue;
        }
        chunk.resize(bytes);
        blob->copy(extent, from, bytes, chunk.data());
        const uint8_t *data = chunk.data();
        float *f = floating ? t.floats.get() + first : nullptr;
        int32_t *out = floating ? nullptr : t.ints.get() + first;
        switch (type) {
        case DataType::F16:
            halfToFloat(reinterpret_cast<const uint16_t *>(data), f, m);
            break;
        case DataType::BF16:
            for (std::size_t k = 0; k < m; ++k) {
                uint16_t h;
                std::memcpy(&h, data + 2 * k, 2);
                const uint32_t word = static_cast<uint32_t>(h) << 16;
                std::memcpy(f + k, &word, 4);
            }
            break;
        case DataType::I8:
        case DataType::U8:
        case DataType::I16:
        case DataType::U16:
        case DataType::I32:
        case DataType::U32:
            RawWeights::decode(data, type, m, out);
            break;
        default:
            if (!isSubByte(type))
                fail("type " + dataTypeName(type) + " is not supported in a weight file");
            RawWeights::decode(data, type, m, out);
        }
    }
    return t;
}

int LoadedProgram::newSlot() {
    constants_.emplace_back();
    isConstant_.push_back(false);
    return slotCount_++;
}

int LoadedProgram::constantSlot(Tensor value, std::shared_ptr<RawWeights> raw) {
    const int s = newSlot();
    constants_[static_cast<std::size_t>(s)] = std::move(value);
    if (raw)
        rawWeights_[s] = std::move(raw);
    isConstant_[static_cast<std::size_t>(s)] = true;
    return s;
}

void LoadedProgram::planBlock(const Block &block, std::unordered_map<std::string, int> &slots,
                              const fs::path &folder, std::vector<Step> &steps) {
    const KernelTable &kernels = kernelTable();
    std::vector<Tensor> results;
    for (const Operation &op : block.operations) {
        auto where = [&]() { return fileLabel_ + ":" + std::to_string(op.line) + ": "; };
        const bool control = op.type == "cond" || op.type == "while_loop";
        if (!op.blocks.empty() && !control) {
            throw MLUnsupportedModelError(where() + "unsupported operation \"" + op.type + "\" (opset " +
                                          function_->opset + ")");
        }
        Step step;
        step.op = &op;
        if (op.type == "const") {
            auto it = op.attributes.find("val");
            if (it == op.attributes.end())
                throw MLModelError(MLModelError::Code::generic, where() + "const without val");
            if (op.outputs.size() != 1)
                throw MLModelError(MLModelError::Code::generic, where() + "const needs one output");
            std::shared_ptr<RawWeights> raw;
            Tensor value = literalTensor(it->second, folder, &op, &raw);
            const ValueType &declared = op.outputs[0].type;
            if (declared.kind == ValueType::Kind::Tensor) {
                Shape expected;
                for (int64_t d : declared.dims)
                    expected.push_back(d);
                if (declared.dataType != it->second.type.dataType || expected != value.shape) {
                    throw MLModelError(MLModelError::Code::generic,
                                       where() + "const \"" + op.outputs[0].name + "\" declared " +
                                           describe(declared) + " but holds " + describe(it->second.type));
                }
            }
            if (slots.count(op.outputs[0].name))
                throw MLModelError(MLModelError::Code::generic,
                                   where() + "variable \"" + op.outputs[0].name + "\" defined twice");
            slots[op.outputs[0].name] = constantSlot(std::move(value), std::move(raw));
            continue;
        }
        if (!control) {
            auto kernel = kernels.find(op.type);
            if (kernel == kernels.end()) {
                throw MLUnsupportedModelError(where() + "unsupported operation \"" + op.type + "\" (opset " +
                                              function_->opset + ")");
            }
            step.kernel = &kernel->second;
        }
        bool allConstant = !kStateOps.count(op.type) && !kRandomOps.count(op.type) && !control;
        for (const auto &[key, arg] : op.arguments) {
            std::vector<int> bound;
            for (const ArgumentItem &item : arg.items) {
                if (item.isName) {
                    auto s = slots.find(item.name);
                    if (s == slots.end()) {
                        throw MLModelError(MLModelError::Code::generic, where() + "operation " + op.type +
                                                                            " uses undefined variable \"" +
                                                                            item.name + "\"");
                    }
                    bound.push_back(s->second);
                    allConstant = allConstant && isConstant_[static_cast<std::size_t>(s->second)];
                } else {
                    std::shared_ptr<RawWeights> raw;
                    Tensor value = literalTensor(*item.literal, folder, &op, &raw);
                    bound.push_back(constantSlot(std::move(value), std::move(raw)));
                }
            }
            step.operands.emplace_back(key, std::move(bound));
        }
        // Parameters written as attributes (constexpr ops) act as operands.
        for (const auto &[key, literal] : op.attributes) {
            if (key == "name" || op.arguments.count(key) || literal.type.kind != ValueType::Kind::Tensor)
                continue;
            std::shared_ptr<RawWeights> raw;
            Tensor value = literalTensor(literal, folder, &op, &raw);
            step.operands.emplace_back(key, std::vector<int>{constantSlot(std::move(value), std::move(raw))});
        }
        // Integer weights still in the file are read there only by a decompression op being folded.
        for (const auto &[key, bound] : step.operands)
            for (int s : bound)
                if (rawWeights_.count(s) && !(allConstant && readsRawWeights(op.type, key)))
                    materialize(s);
        if (control)
            planControl(step, slots, folder);
        for (const auto &out : op.outputs) {
            if (slots.count(out.name))
                throw MLModelError(MLModelError::Code::generic,
                                   where() + "variable \"" + out.name + "\" defined twice");
            const int s = newSlot();
            slots[out.name] = s;
            step.outputs.push_back(s);
        }
        if (allConstant) {
            // Fold now: the result becomes a constant of the program.
            results.clear();
            std::vector<std::unique_ptr<RawWeights::Binding>> bindings;
            for (const auto &operand : step.operands)
                for (int s : operand.second)
                    if (auto raw = rawWeights_.find(s); raw != rawWeights_.end())
                        bindings.push_back(std::make_unique<RawWeights::Binding>(
                            constants_[static_cast<std::size_t>(s)], *raw->second));
            execute(
                step, [&](int s) -> const Tensor & { return constants_[static_cast<std::size_t>(s)]; },
                results, nullptr);
            for (std::size_t k = 0; k < step.outputs.size(); ++k) {
                constants_[static_cast<std::size_t>(step.outputs[k])] = std::move(results[k]);
                isConstant_[static_cast<std::size_t>(step.outputs[k])] = true;
            }
            releaseFoldedInputs(op, step);
            continue;
        }
        steps.push_back(std::move(step));
    }
}

void LoadedProgram::releaseFoldedInputs(const Operation &op, const Step &step) {
    // Inputs no other operation reads are dropped as soon as they are folded, so loading holds
    // one decoded weight record at a time besides the finished constants.
    for (const auto &[key, bound] : step.operands) {
        auto arg = op.arguments.find(key);
        for (std::size_t i = 0; i < bound.size(); ++i) {
            const auto slot = static_cast<std::size_t>(bound[i]);
            if (arg != op.arguments.end() && i < arg->second.items.size() && arg->second.items[i].isName) {
                auto uses = nameUses_.find(arg->second.items[i].name);
                if (uses == nameUses_.end() || --uses->second > 0)
                    continue;
            }
            constants_[slot] = Tensor{};
            rawWeights_.erase(bound[i]);
        }
    }
}

bool LoadedProgram::readsRawWeights(const std::string &opType, const std::string &argument) {
    return (opType == "constexpr_affine_dequantize" && argument == "quantized_data") ||
           (opType == "constexpr_lut_to_dense" && argument == "indices") ||
           (opType == "constexpr_blockwise_shift_scale" && argument == "data");
}

void LoadedProgram::materialize(int slot) {
    auto raw = rawWeights_.find(slot);
    if (raw == rawWeights_.end())
        return;
    Tensor &value = constants_[static_cast<std::size_t>(slot)];
    value.ints = std::make_shared_for_overwrite<int32_t[]>(
        static_cast<std::size_t>(std::max<int64_t>(raw->second->count(), 1)));
    int32_t *out = value.ints.get();
    raw->second->forEach(
        [&](int64_t first, const int32_t *values, int64_t n) { std::copy(values, values + n, out + first); });
    rawWeights_.erase(raw);
}

void LoadedProgram::planControl(Step &step, const std::unordered_map<std::string, int> &slots,
                                const fs::path &folder) {
    const Operation &op = *step.op;
    auto fail = [&](const std::string &message) {
        throw MLModelError(MLModelError::Code::generic, fileLabel_ + ":" + std::to_string(op.line) +
                                                            ": operation " + op.type + " \"" + op.label() +
                                                            "\": " + message);
    };
    const bool loop = op.type == "while_loop";
    std::size_t carried = 0;
    if (loop) {
        auto vars = op.arguments.find("loop_vars");
        if (vars == op.arguments.end() || vars->second.items.empty())
            fail("missing loop_vars");
        carried = vars->second.items.size();
    } else if (!op.arguments.count("pred")) {
        fail("missing pred");
    }
    if (op.blocks.size() != 2)
        fail("needs two nested blocks, has " + std::to_string(op.blocks.size()));
    for (std::size_t b = 0; b < 2; ++b) {
        const Block &block = *op.blocks[b];
        if (block.inputs.size() != carried)
            fail("block " + std::to_string(b) + " takes " + std::to_string(block.inputs.size()) +
                 " inputs, expected " + std::to_string(carried));
        const std::size_t outputs = loop && b == 0 ? 1 : (loop ? carried : op.outputs.size());
        if (block.outputs.size() != outputs)
            fail("block " + std::to_string(b) + " returns " + std::to_string(block.outputs.size()) +
                 " values, expected " + std::to_string(outputs));
        // Block-local names stay local; outer names remain visible.
        std::unordered_map<std::string, int> scope = slots;
        SubBlock sub;
        for (const auto &in : block.inputs) {
            const int s = newSlot();
            scope[in.name] = s;
            sub.inputs.push_back(s);
        }
        planBlock(block, scope, folder, sub.steps);
        for (const auto &name : block.outputs) {
            auto it = scope.find(name);
            if (it == scope.end())
                fail("block output \"" + name + "\" is not defined");
            sub.outputs.push_back(it->second);
        }
        step.blocks.push_back(std::move(sub));
    }
    if (loop && op.outputs.size() != carried)
        fail("declares " + std::to_string(op.outputs.size()) + " outputs for " + std::to_string(carried) +
             " loop variables");
    // Everything the blocks read must outlive the whole operation.
    std::function<void(const std::vector<Step> &)> collect = [&](const std::vector<Step> &steps) {
        for (const Step &inner : steps) {
            for (const auto &operand : inner.operands)
                step.captures.insert(step.captures.end(), operand.second.begin(), operand.second.end());
            step.captures.insert(step.captures.end(), inner.captures.begin(), inner.captures.end());
        }
    };
    for (const SubBlock &sub : step.blocks) {
        collect(sub.steps);
        step.captures.insert(step.captures.end(), sub.outputs.begin(), sub.outputs.end());
    }
}

void LoadedProgram::plan(const fs::path &folder) {
    const Function &fn = *function_;
    checkFunction(fn, fileLabel_);
    // Every read of every name, nested blocks and outputs included (a name reused in a nested
    // scope only adds reads, which keeps its value longer, never shorter).
    std::function<void(const Block &)> countUses = [&](const Block &block) {
        for (const Operation &op : block.operations) {
            for (const auto &[key, arg] : op.arguments)
                for (const ArgumentItem &item : arg.items)
                    if (item.isName)
                        ++nameUses_[item.name];
            for (const auto &inner : op.blocks)
                countUses(*inner);
        }
        for (const auto &name : block.outputs)
            ++nameUses_[name];
    };
    countUses(fn.block);
    std::unordered_map<std::string, int> slots;
    for (const auto &p : fn.parameters) {
        if (slots.count(p.name))
            throw MLModelError(MLModelError::Code::generic,
                               fileLabel_ + ": parameter \"" + p.name + "\" declared twice");
        Parameter param{p.name, p.type, newSlot(), -1};
        if (p.type.kind == ValueType::Kind::State) {
            param.stateIndex = static_cast<int>(stateNames_.size());
            stateNames_.push_back(p.name);
        } else if (p.type.kind != ValueType::Kind::Tensor || !ioType(p.type.dataType)) {
            throw MLUnsupportedModelError(fileLabel_ + ": input \"" + p.name + "\" has unsupported type " +
                                          describe(p.type));
        }
        slots[p.name] = param.slot;
        parameters_.push_back(param);
    }
    planBlock(fn.block, slots, folder, steps_);
    for (const auto &name : fn.block.outputs) {
        auto s = slots.find(name);
        if (s == slots.end())
            throw MLModelError(MLModelError::Code::generic,
                               fileLabel_ + ": output \"" + name + "\" is not defined");
        outputNames_.push_back(name);
        outputSlots_.push_back(s->second);
    }
    for (const Operation &op : fn.block.operations)
        for (const auto &out : op.outputs)
            if (out.type.kind == ValueType::Kind::Tensor)
                outputTypes_[out.name] = out.type.dataType;
    for (const auto &p : fn.parameters)
        outputTypes_[p.name] = p.type.dataType;

    fuseChains(steps_);

    // Buffer plan: release each intermediate after its last reader; drop constants nobody reads.
    std::vector<int> lastUse(static_cast<std::size_t>(slotCount_), -1);
    for (std::size_t i = 0; i < steps_.size(); ++i)
        for (const auto &operand : steps_[i].operands)
            for (int s : operand.second)
                lastUse[static_cast<std::size_t>(s)] = static_cast<int>(i);
    for (std::size_t i = 0; i < steps_.size(); ++i)
        for (int s : steps_[i].captures)
            lastUse[static_cast<std::size_t>(s)] = static_cast<int>(i);
    std::vector<bool> kept(static_cast<std::size_t>(slotCount_), false);
    for (int s : outputSlots_)
        kept[static_cast<std::size_t>(s)] = true;
    for (std::size_t s = 0; s < lastUse.size(); ++s)
        if (lastUse[s] >= 0 || kept[s])
            materialize(static_cast<int>(s));
    for (std::size_t s = 0; s < lastUse.size(); ++s) {
        if (isConstant_[s]) {
            if (lastUse[s] < 0 && !kept[s])
                constants_[s] = Tensor{};
            continue;
        }
        if (lastUse[s] >= 0 && !kept[s])
            steps_[static_cast<std::size_t>(lastUse[s])].release.push_back(static_cast<int>(s));
    }
    // An elementwise pass whose input dies with it may write over that input.
    for (Step &step : steps_)
        if (step.fusion)
            step.headDies =
                std::find(step.release.begin(), step.release.end(), step.fusion->head) != step.release.end();
    // Every weight now lives in our own buffers; the weight files are closed.
    blobs_.clear();
    rawWeights_.clear();
    nameUses_.clear();
}

void LoadedProgram::fuseChains(std::vector<Step> &steps) {
    if (!elementwiseFusion())
        return;
    // Readers per slot; a value with more than one reader, a function output or a value a nested
    // block reads must stay a value of its own.
    std::vector<int> readers(static_cast<std::size_t>(slotCount_), 0), reader(readers.size(), -1);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (const auto &operand : steps[i].operands)
            for (int s : operand.second) {
                ++readers[static_cast<std::size_t>(s)];
                reader[static_cast<std::size_t>(s)] = static_cast<int>(i);
            }
        for (int s : steps[i].captures)
            readers[static_cast<std::size_t>(s)] += 2;
    }
    for (int s : outputSlots_)
        readers[static_cast<std::size_t>(s)] += 2;
    auto operandSlot = [](const Step &step, const std::string &name) {
        for (const auto &operand : step.operands)
            if (operand.first == name)
                return operand.second.size() == 1 ? operand.second[0] : -2;
        return -1;
    };
    auto linkFor = [&](const Step &step, const std::string &chainArg) {
        return fusedLinkFor(*step.op, chainArg, [&](const std::string &name) -> const Tensor * {
            const int s = operandSlot(step, name);
            return s >= 0 && isConstant_[static_cast<std::size_t>(s)]
                       ? &constants_[static_cast<std::size_t>(s)]
                       : nullptr;
        });
    };

    std::vector<bool> absorbed(steps.size(), false);
    std::vector<std::shared_ptr<Fusion>> endsChain(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (absorbed[i] || !steps[i].kernel || steps[i].outputs.size() != 1)
            continue;
        const std::vector<std::string> args = fusableArguments(*steps[i].op);
        if (args.empty())
            continue;
        auto fusion = std::make_shared<Fusion>();
        fusion->head = operandSlot(steps[i], "x");
        auto first = linkFor(steps[i], "x");
        if (fusion->head < 0 || !first)
            continue;
        if (args.size() == 2) {
            const int y = operandSlot(steps[i], "y");
            if (y < 0)
                continue;
            first->side = 0;
            fusion->sides.push_back(y);
        }
        fusion->links.push_back(*first);
        std::vector<std::size_t> members{i};
        for (;;) {
            const int value = steps[members.back()].outputs[0];
            if (readers[static_cast<std::size_t>(value)] != 1)
                break;
            const auto j = static_cast<std::size_t>(reader[static_cast<std::size_t>(value)]);
            if (j <= members.back() || absorbed[j] || !steps[j].kernel || steps[j].outputs.size() != 1)
                break;
            const std::vector<std::string> next = fusableArguments(*steps[j].op);
            if (next.empty())
                break;
            const std::string chainArg = operandSlot(steps[j], "x") == value ? "x" : "y";
            if (operandSlot(steps[j], chainArg) != value)
                break;
            auto link = linkFor(steps[j], chainArg);
            if (!link)
                break;
            if (next.size() == 2) {
                const int other = operandSlot(steps[j], chainArg == "x" ? "y" : "x");
                if (other < 0)
                    break;
                link->side = static_cast<int>(fusion->sides.size());
                fusion->sides.push_back(other);
            }
            fusion->links.push_back(*link);
            fusion->intermediates.push_back(value);
            members.push_back(j);
        }
        for (std::size_t m : members) {
            absorbed[m] = true;
            fusion->steps.push_back(steps[m]);
        }
        endsChain[members.back()] = fusion;
    }

    std::vector<Step> planned;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (endsChain[i]) {
            const Fusion &fusion = *endsChain[i];
            Step step;
            step.op = steps[i].op;
            step.outputs = steps[i].outputs;
            // Every slot the original steps read, so liveness keeps them until the chain has run.
            std::vector<int> reads;
            for (const Step &member : fusion.steps)
                for (const auto &operand : member.operands)
                    for (int s : operand.second)
                        if (std::find(fusion.intermediates.begin(), fusion.intermediates.end(), s) ==
                            fusion.intermediates.end())
                            reads.push_back(s);
            step.operands.emplace_back("reads", std::move(reads));
            step.fusion = endsChain[i];
            planned.push_back(std::move(step));
        } else if (!absorbed[i]) {
            planned.push_back(std::move(steps[i]));
        }
    }
    steps = std::move(planned);
}

void LoadedProgram::runFusion(const Step &step, std::vector<Tensor> &env, const Getter &get,
                              std::vector<MLMultiArray *> &states) const {
    const Fusion &fusion = *step.fusion;
    std::vector<const Tensor *> sides;
    for (int s : fusion.sides)
        sides.push_back(&get(s));
    Tensor out;
    bool done = false;
    try {
        Tensor *reusable = step.headDies ? &env[static_cast<std::size_t>(fusion.head)] : nullptr;
        done = runFusedChain(fusion.links, get(fusion.head), sides, out, reusable);
        if (!done && fusion.links[0].side >= 0) {
            // The first operation's y may be the full-size operand: run the chain through it.
            std::vector<FusedLink> links = fusion.links;
            const auto side = static_cast<std::size_t>(links[0].side);
            links[0].chainIsX = false;
            const Tensor &head = *sides[side];
            sides[side] = &get(fusion.head);
            done = runFusedChain(links, head, sides, out, nullptr);
        }
    } catch (const std::bad_alloc &) {
        done = false; // the operations one by one report it
    }
    if (done) {
        env[static_cast<std::size_t>(step.outputs[0])] = std::move(out);
        return;
    }
    runSteps(fusion.steps, env, get, states);
    for (int s : fusion.intermediates)
        env[static_cast<std::size_t>(s)] = Tensor{};
}

void LoadedProgram::execute(const Step &step, const Getter &get, std::vector<Tensor> &results,
                            std::vector<MLMultiArray *> *states) const {
    const Operation &op = *step.op;
    OpContext ctx(op, function_->opsetVersion);
    ctx.states = states;
    for (const auto &[key, bound] : step.operands) {
        auto &list = ctx.operands[key];
        for (int s : bound)
            list.push_back(&get(s));
    }
    try {
        (*step.kernel)(ctx);
    } catch (const std::bad_alloc &) {
        ctx.fail("out of memory");
    }
    results.resize(ctx.outputs.size());
    for (std::size_t k = 0; k < ctx.outputs.size(); ++k) {
        Tensor &t = ctx.outputs[k];
        const ValueType &declared = op.outputs[k].type;
        if (!t.floats && !t.ints && !t.strings && !t.list)
            ctx.fail("produced no value for output \"" + op.outputs[k].name + "\"");
        if (declared.kind == ValueType::Kind::Tensor) {
            const DataType want = declared.dataType;
            if (isFloat(want) && !t.floats)
                t = t.asFloat();
            if (!isFloat(want) && want != DataType::String && t.floats) {
                Tensor i = Tensor::make(want, t.shape);
                for (int64_t e = 0; e < t.numel(); ++e)
                    i.ints[static_cast<std::size_t>(e)] =
                        toInt32(std::trunc(t.floats[static_cast<std::size_t>(e)]));
                t = i;
            }
            if (want == DataType::F16 && t.floats && t.dataType != DataType::F16) {
                if (t.floats.use_count() > 1) {
                    Tensor copy = Tensor::make(want, t.shape);
                    std::memcpy(copy.floats.get(), t.floats.get(), static_cast<std::size_t>(t.numel()) * 4);
                    t = copy;
                }
                roundToHalfPrecision(t.floats.get(), static_cast<std::size_t>(t.numel()));
            }
            t.dataType = want;
            bool matches = declared.dims.size() == t.shape.size();
            for (std::size_t d = 0; matches && d < t.shape.size(); ++d)
                matches = declared.dims[d] < 0 || declared.dims[d] == t.shape[d];
            if (!matches) {
                ctx.fail("output \"" + op.outputs[k].name + "\" has shape " + shapeText(t.shape) +
                         " but is declared " + describe(declared));
            }
        }
        results[k] = std::move(t);
    }
}

void LoadedProgram::runSteps(const std::vector<Step> &steps, std::vector<Tensor> &env, const Getter &get,
                             std::vector<MLMultiArray *> &states) const {
    std::vector<Tensor> results;
    for (const Step &step : steps) {
        if (step.kernel) {
            execute(step, get, results, &states);
            for (std::size_t k = 0; k < step.outputs.size(); ++k)
                env[static_cast<std::size_t>(step.outputs[k])] = std::move(results[k]);
        } else if (step.fusion) {
            runFusion(step, env, get, states);
        } else {
            runControl(step, env, get, states);
        }
        for (int s : step.release)
            env[static_cast<std::size_t>(s)] = Tensor{};
    }
}

void LoadedProgram::runControl(const Step &step, std::vector<Tensor> &env, const Getter &get,
                               std::vector<MLMultiArray *> &states) const {
    const Operation &op = *step.op;
    OpContext ctx(op, function_->opsetVersion);
    auto truth = [&](const Tensor &t) {
        if (t.numel() != 1 || t.strings || t.list)
            ctx.fail("the condition must be a single bool, got shape " + shapeText(t.shape));
        return t.at(0) != 0;
    };
    std::vector<Tensor> values;
    for (const auto &[key, bound] : step.operands) {
        if (key == (op.type == "cond" ? "pred" : "loop_vars"))
            for (int s : bound)
                values.push_back(get(s));
    }
    if (op.type == "cond") {
        const SubBlock &chosen = step.blocks[truth(values.at(0)) ? 0 : 1];
        runSteps(chosen.steps, env, get, states);
        values.clear();
        for (int s : chosen.outputs)
            values.push_back(get(s));
    } else {
        const SubBlock &test = step.blocks[0], &body = step.blocks[1];
        while (true) {
            for (std::size_t k = 0; k < values.size(); ++k)
                env[static_cast<std::size_t>(test.inputs[k])] = values[k];
            runSteps(test.steps, env, get, states);
            if (!truth(get(test.outputs[0])))
                break;
            for (std::size_t k = 0; k < values.size(); ++k)
                env[static_cast<std::size_t>(body.inputs[k])] = values[k];
            runSteps(body.steps, env, get, states);
            for (std::size_t k = 0; k < values.size(); ++k)
                values[k] = get(body.outputs[k]);
        }
    }
    for (std::size_t k = 0; k < step.outputs.size(); ++k) {
        const ValueType &declared = op.outputs[k].type;
        const Tensor &t = values[k];
        if (declared.kind == ValueType::Kind::Tensor) {
            bool matches = !t.list && declared.dims.size() == t.shape.size();
            for (std::size_t d = 0; matches && d < t.shape.size(); ++d)
                matches = declared.dims[d] < 0 || declared.dims[d] == t.shape[d];
            if (!matches)
                ctx.fail("output \"" + op.outputs[k].name + "\" has shape " + shapeText(t.shape) +
                         " but is declared " + describe(declared));
        }
        env[static_cast<std::size_t>(step.outputs[k])] = t;
    }
}

std::map<std::string, Tensor> LoadedProgram::run(const std::map<std::string, const MLMultiArray *> &inputs,
                                                 const std::vector<MLMultiArray *> &states) const {
    const BufferPool::Scope pooled(pool_.get());
    std::vector<Tensor> env(static_cast<std::size_t>(slotCount_));
    for (const Parameter &p : parameters_) {
        Tensor &slot = env[static_cast<std::size_t>(p.slot)];
        if (p.stateIndex >= 0) {
            if (static_cast<std::size_t>(p.stateIndex) >= states.size() ||
                !states[static_cast<std::size_t>(p.stateIndex)]) {
                throw MLModelError(MLModelError::Code::featureType,
                                   "the model has state \"" + p.name + "\": predict with an MLState");
            }
            slot.stateIndex = p.stateIndex;
            slot.dataType = p.type.dataType;
            slot.ints = std::make_shared<int32_t[]>(1); // placeholder storage
            continue;
        }
        auto it = inputs.find(p.name);
        if (it == inputs.end() || !it->second) {
            throw MLModelError(MLModelError::Code::featureType, "missing input feature \"" + p.name + "\"");
        }
        const MLMultiArray &array = *it->second;
        const bool wantFloat = isFloat(p.type.dataType);
        if (wantFloat != isFloatingPoint(array.dataType())) {
            throw MLModelError(MLModelError::Code::featureType,
                               "input feature \"" + p.name + "\" has type " + dataTypeName(array.dataType()) +
                                   ", the model expects " + mil::dataTypeName(p.type.dataType));
        }
        bool matches = array.shape().size() == p.type.dims.size();
        for (std::size_t d = 0; matches && d < p.type.dims.size(); ++d)
            matches = p.type.dims[d] < 0 || p.type.dims[d] == array.shape()[d];
        if (!matches) {
            throw MLModelError(MLModelError::Code::featureType,
                               "input feature \"" + p.name + "\" has shape " + shapeText(array.shape()) +
                                   ", the model expects " + describe(p.type));
        }
        slot = tensorFromArray(array, p.type.dataType);
        if (p.type.dataType == DataType::F16)
            roundToHalfPrecision(slot.floats.get(), static_cast<std::size_t>(slot.numel()));
    }
    std::vector<MLMultiArray *> stateList = states;
    auto get = [&](int s) -> const Tensor & {
        return isConstant_[static_cast<std::size_t>(s)] ? constants_[static_cast<std::size_t>(s)]
                                                        : env[static_cast<std::size_t>(s)];
    };
    runSteps(steps_, env, get, stateList);
    std::map<std::string, Tensor> out;
    for (std::size_t k = 0; k < outputNames_.size(); ++k) {
        const Tensor &t = get(outputSlots_[k]);
        if (t.stateIndex >= 0 || t.list) {
            throw MLModelError(MLModelError::Code::generic,
                               "output \"" + outputNames_[k] + "\" is not an array");
        }
        out[outputNames_[k]] = t;
    }
    return out;
}

} // namespace platform::coreml::mil
