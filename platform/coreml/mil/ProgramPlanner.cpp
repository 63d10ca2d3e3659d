#include "platform/coreml/mil/ProgramPlanner.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ArrayBridge.h"
#include "platform/coreml/mil/ChainFusion.h"
#include "platform/coreml/mil/ConvPairFusion.h"
#include "platform/coreml/mil/OpChecker.h"
#include "platform/coreml/mil/ProductEpilogue.h"
#include "platform/coreml/mil/ProgramExecutor.h"
#include "platform/coreml/mil/RawWeights.h"
#include "platform/coreml/mil/TransposeFolding.h"
#include "platform/coreml/mil/WeightPrepacking.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace platform::coreml::mil {

namespace {

const std::unordered_set<std::string> kPlannerStateOps = {"read_state", "write_state", "coreml_update_state"};
// Drawn anew on every prediction, so never folded into constants.
const std::unordered_set<std::string> kPlannerRandomOps = {"random_uniform", "random_normal",
                                                           "random_bernoulli", "random_categorical"};

// Integer weights a decompression op reads straight from the weight file while being folded.
bool readsRawWeights(const std::string &opType, const std::string &argument) {
    return (opType == "constexpr_affine_dequantize" && argument == "quantized_data") ||
           (opType == "constexpr_lut_to_dense" && argument == "indices") ||
           (opType == "constexpr_blockwise_shift_scale" && argument == "data");
}

} // namespace

ProgramPlanner::ProgramPlanner(const Function &function, std::string fileLabel,
                               const std::filesystem::path &folder)
    : literals_(folder, fileLabel) {
    plan_.function = &function;
    plan_.fileLabel = std::move(fileLabel);
}

int ProgramPlanner::newSlot() {
    plan_.constants.emplace_back();
    plan_.isConstant.push_back(false);
    return plan_.slotCount++;
}

int ProgramPlanner::constantSlot(Tensor value, std::shared_ptr<RawWeights> raw) {
    const int s = newSlot();
    plan_.constants[static_cast<std::size_t>(s)] = std::move(value);
    if (raw)
        rawWeights_[s] = std::move(raw);
    plan_.isConstant[static_cast<std::size_t>(s)] = true;
    return s;
}

int ProgramPlanner::planConstant(const Operation &op, const std::unordered_map<std::string, int> &slots) {
    auto where = [&]() { return plan_.fileLabel + ":" + std::to_string(op.line) + ": "; };
    auto it = op.attributes.find("val");
    if (it == op.attributes.end())
        throw MLModelError(MLModelError::Code::generic, where() + "const without val");
    if (op.outputs.size() != 1)
        throw MLModelError(MLModelError::Code::generic, where() + "const needs one output");
    std::shared_ptr<RawWeights> raw;
    Tensor value = literals_.decode(it->second, &op, &raw);
    const ValueType &declared = op.outputs[0].type;
    if (declared.kind == ValueType::Kind::Tensor) {
        Shape expected;
        for (int64_t d : declared.dims)
            expected.push_back(d);
        if (declared.dataType != it->second.type.dataType || expected != value.shape) {
            throw MLModelError(MLModelError::Code::generic, where() + "const \"" + op.outputs[0].name +
                                                                "\" declared " + describe(declared) +
                                                                " but holds " + describe(it->second.type));
        }
    }
    if (slots.count(op.outputs[0].name))
        throw MLModelError(MLModelError::Code::generic,
                           where() + "variable \"" + op.outputs[0].name + "\" defined twice");
    return constantSlot(std::move(value), std::move(raw));
}

void ProgramPlanner::planBlock(const Block &block, std::unordered_map<std::string, int> &slots,
                               std::vector<PlannedStep> &steps) {
    const KernelTable &kernels = kernelTable();
    for (const Operation &op : block.operations) {
        auto where = [&]() { return plan_.fileLabel + ":" + std::to_string(op.line) + ": "; };
        const bool control = op.type == "cond" || op.type == "while_loop";
        if (!op.blocks.empty() && !control) {
            throw MLUnsupportedModelError(where() + "unsupported operation \"" + op.type + "\" (opset " +
                                          plan_.function->opset + ")");
        }
        if (op.type == "const") {
            const int slot = planConstant(op, slots);
            slots[op.outputs[0].name] = slot;
            continue;
        }
        PlannedStep step;
        step.op = &op;
        if (!control) {
            auto kernel = kernels.find(op.type);
            if (kernel == kernels.end()) {
                throw MLUnsupportedModelError(where() + "unsupported operation \"" + op.type + "\" (opset " +
                                              plan_.function->opset + ")");
            }
            step.kernel = &kernel->second;
        }
        bool allConstant = !kPlannerStateOps.count(op.type) && !kPlannerRandomOps.count(op.type) && !control;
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
                    allConstant = allConstant && plan_.isConstant[static_cast<std::size_t>(s->second)];
                } else {
                    std::shared_ptr<RawWeights> raw;
                    Tensor value = literals_.decode(*item.literal, &op, &raw);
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
            Tensor value = literals_.decode(literal, &op, &raw);
            step.operands.emplace_back(key, std::vector<int>{constantSlot(std::move(value), std::move(raw))});
        }
        // Integer weights still in the file are read there only by a decompression op being folded.
        for (const auto &[key, bound] : step.operands)
            for (int s : bound)
                if (rawWeights_.count(s) && !(allConstant && readsRawWeights(op.type, key)))
                    materialize(s);
        if (control)
            planControl(step, slots);
        for (const auto &out : op.outputs) {
            if (slots.count(out.name))
                throw MLModelError(MLModelError::Code::generic,
                                   where() + "variable \"" + out.name + "\" defined twice");
            const int s = newSlot();
            slots[out.name] = s;
            step.outputs.push_back(s);
        }
        if (allConstant) {
            foldStep(step);
            continue;
        }
        steps.push_back(std::move(step));
    }
}

void ProgramPlanner::foldStep(const PlannedStep &step) {
    // The result becomes a constant of the program.
    std::vector<Tensor> results;
    std::vector<std::unique_ptr<RawWeights::Binding>> bindings;
    for (const auto &operand : step.operands)
        for (int s : operand.second)
            if (auto raw = rawWeights_.find(s); raw != rawWeights_.end())
                bindings.push_back(std::make_unique<RawWeights::Binding>(
                    plan_.constants[static_cast<std::size_t>(s)], *raw->second));
    try {
        ProgramExecutor::executeStep(
            step, plan_.function->opsetVersion,
            [&](int s) -> const Tensor & { return plan_.constants[static_cast<std::size_t>(s)]; }, results,
            nullptr);
    } catch (const MLModelError &error) {
        throw ProgramExecutor::inProgram(plan_.fileLabel, error);
    }
    for (std::size_t k = 0; k < step.outputs.size(); ++k) {
        plan_.constants[static_cast<std::size_t>(step.outputs[k])] = std::move(results[k]);
        plan_.isConstant[static_cast<std::size_t>(step.outputs[k])] = true;
    }
    bindings.clear();
    releaseFoldedInputs(*step.op, step);
}

void ProgramPlanner::releaseFoldedInputs(const Operation &op, const PlannedStep &step) {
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
            plan_.constants[slot] = Tensor{};
            rawWeights_.erase(bound[i]);
        }
    }
}

void ProgramPlanner::materialize(int slot) {
    auto raw = rawWeights_.find(slot);
    if (raw == rawWeights_.end())
        return;
    Tensor &value = plan_.constants[static_cast<std::size_t>(slot)];
    value.ints = std::make_shared_for_overwrite<int32_t[]>(
        static_cast<std::size_t>(std::max<int64_t>(raw->second->count(), 1)));
    int32_t *out = value.ints.get();
    raw->second->forEach(
        [&](int64_t first, const int32_t *values, int64_t n) { std::copy(values, values + n, out + first); });
    rawWeights_.erase(raw);
}

void ProgramPlanner::planControl(PlannedStep &step, const std::unordered_map<std::string, int> &slots) {
    const Operation &op = *step.op;
    auto fail = [&](const std::string &message) {
        throw MLModelError(MLModelError::Code::generic, plan_.fileLabel + ":" + std::to_string(op.line) +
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
        PlannedBlock sub;
        for (const auto &in : block.inputs) {
            const int s = newSlot();
            scope[in.name] = s;
            sub.inputs.push_back(s);
        }
        planBlock(block, scope, sub.steps);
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
    std::function<void(const std::vector<PlannedStep> &)> collect =
        [&](const std::vector<PlannedStep> &steps) {
            for (const PlannedStep &inner : steps) {
                for (const auto &operand : inner.operands)
                    step.captures.insert(step.captures.end(), operand.second.begin(), operand.second.end());
                step.captures.insert(step.captures.end(), inner.captures.begin(), inner.captures.end());
            }
        };
    for (const PlannedBlock &sub : step.blocks) {
        collect(sub.steps);
        step.captures.insert(step.captures.end(), sub.outputs.begin(), sub.outputs.end());
    }
}

ProgramPlan ProgramPlanner::plan() {
    const Function &fn = *plan_.function;
    checkFunction(fn, plan_.fileLabel);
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
                               plan_.fileLabel + ": parameter \"" + p.name + "\" declared twice");
        PlannedParameter param{p.name, p.type, newSlot(), -1, nameUses_.count(p.name) != 0};
        if (p.type.kind == ValueType::Kind::State) {
            param.stateIndex = static_cast<int>(plan_.stateNames.size());
            plan_.stateNames.push_back(p.name);
        } else if (p.type.kind != ValueType::Kind::Tensor || !featureArrayType(p.type.dataType)) {
            throw MLUnsupportedModelError(plan_.fileLabel + ": input \"" + p.name +
                                          "\" has unsupported type " + describe(p.type));
        }
        slots[p.name] = param.slot;
        plan_.parameters.push_back(param);
    }
    planBlock(fn.block, slots, plan_.steps);
    for (const auto &name : fn.block.outputs) {
        auto s = slots.find(name);
        if (s == slots.end())
            throw MLModelError(MLModelError::Code::generic,
                               plan_.fileLabel + ": output \"" + name + "\" is not defined");
        plan_.outputNames.push_back(name);
        plan_.outputSlots.push_back(s->second);
    }
    for (const Operation &op : fn.block.operations)
        for (const auto &out : op.outputs)
            if (out.type.kind == ValueType::Kind::Tensor)
                plan_.valueTypes[out.name] = out.type.dataType;
    for (const auto &p : fn.parameters)
        plan_.valueTypes[p.name] = p.type.dataType;

    foldTransposesIntoProducts(plan_);
    fuseProductEpilogues(plan_);
    fuseChains(plan_);
    prepackProductWeights(plan_);
    fuseConvPairs(plan_);
    planReleases();
    // Every weight now lives in our own buffers; the weight files are closed.
    literals_.close();
    rawWeights_.clear();
    nameUses_.clear();
    return std::move(plan_);
}

void ProgramPlanner::planReleases() {
    // Release each intermediate after its last reader; drop constants nobody reads.
    std::vector<PlannedStep> &steps = plan_.steps;
    std::vector<int> lastUse(static_cast<std::size_t>(plan_.slotCount), -1);
    for (std::size_t i = 0; i < steps.size(); ++i)
        for (const auto &operand : steps[i].operands)
            for (int s : operand.second)
                lastUse[static_cast<std::size_t>(s)] = static_cast<int>(i);
    for (std::size_t i = 0; i < steps.size(); ++i)
        for (int s : steps[i].captures)
            lastUse[static_cast<std::size_t>(s)] = static_cast<int>(i);
    std::vector<bool> kept(static_cast<std::size_t>(plan_.slotCount), false);
    for (int s : plan_.outputSlots)
        kept[static_cast<std::size_t>(s)] = true;
    for (std::size_t s = 0; s < lastUse.size(); ++s)
        if (lastUse[s] >= 0 || kept[s])
            materialize(static_cast<int>(s));
    for (std::size_t s = 0; s < lastUse.size(); ++s) {
        if (plan_.isConstant[s]) {
            if (lastUse[s] < 0 && !kept[s])
                plan_.constants[s] = Tensor{};
            continue;
        }
        if (lastUse[s] >= 0 && !kept[s])
            steps[static_cast<std::size_t>(lastUse[s])].release.push_back(static_cast<int>(s));
    }
    // An elementwise pass whose input dies with it may write over that input.
    for (PlannedStep &step : steps)
        if (step.fusion)
            step.headDies =
                std::find(step.release.begin(), step.release.end(), step.fusion->head) != step.release.end();
}

} // namespace platform::coreml::mil
