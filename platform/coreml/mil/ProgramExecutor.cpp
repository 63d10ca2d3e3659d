#include "platform/coreml/mil/ProgramExecutor.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ArrayBridge.h"
#include "platform/coreml/mil/ConvPairKernel.h"
#include "platform/coreml/mil/ParallelFor.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace platform::coreml::mil {

namespace {

// Whether every value already is a half-precision value, checked over the shared threads.
bool holdsHalfValuesInParallel(const float *values, int64_t count) {
    std::atomic<bool> exact{true};
    parallelRanges(count, 2, [&](int64_t begin, int64_t end) {
        if (!holdsHalfValues(values + begin, static_cast<std::size_t>(end - begin)))
            exact.store(false, std::memory_order_relaxed);
    });
    return exact.load(std::memory_order_relaxed);
}

// Values declared fp16 are held as float but always hold fp16 values. Inputs and inline constants
// are rounded as they enter, and every operation result declared fp16 (casts and every other
// operation alike) is rounded here, whatever type the kernel tagged it with: half-precision
// hardware stores every fp16 result, while sums inside one operation (products, reductions) run in
// fp32. Fused elementwise chains round after each link the same way. A result that shares its
// buffer with another value (a reshape, an identity) is only checked, and copied when it must change.
// Both passes run over the shared threads: on one thread they would hold up the next product.
void roundToDeclaredHalf(Tensor &t) {
    const int64_t n = t.numel();
    if (t.floats.use_count() > 1) {
        if (holdsHalfValuesInParallel(t.floats.get(), n))
            return;
        Tensor copy = Tensor::make(DataType::F16, t.shape);
        std::memcpy(copy.floats.get(), t.floats.get(), static_cast<std::size_t>(n) * sizeof(float));
        t = copy;
    }
    float *values = t.floats.get();
    parallelRanges(n, 1, [values](int64_t begin, int64_t end) {
        roundToHalfPrecision(values + begin, static_cast<std::size_t>(end - begin));
    });
}

} // namespace

ProgramExecutor::ProgramExecutor(const ProgramPlan &plan, const std::vector<MLMultiArray *> &states,
                                 ScratchSpace *scratch)
    : plan_(plan), states_(states), scratch_(scratch), env_(static_cast<std::size_t>(plan.slotCount)),
      get_([this](int s) -> const Tensor & { return value(s); }) {}

const Tensor &ProgramExecutor::value(int slot) const {
    const auto s = static_cast<std::size_t>(slot);
    return plan_.isConstant[s] ? plan_.constants[s] : env_[s];
}

void ProgramExecutor::bindStep(const PlannedStep &step, const SlotReader &get, OpContext &ctx,
                               std::vector<MLMultiArray *> *states, ScratchSpace *scratch) {
    ctx.states = states;
    ctx.scratch = scratch;
    ctx.epilogue = step.epilogue.get();
    ctx.packedWeight = step.packedWeight.get();
    ctx.packedWeightShape = step.packedWeight ? &step.packedWeightShape : nullptr;
    for (const auto &[key, bound] : step.operands) {
        auto &list = ctx.operands[key];
        for (int s : bound)
            list.push_back(&get(s));
    }
}

void ProgramExecutor::executeStep(const PlannedStep &step, int opsetVersion, const SlotReader &get,
                                  std::vector<Tensor> &results, std::vector<MLMultiArray *> *states,
                                  ScratchSpace *scratch) {
    OpContext ctx(*step.op, opsetVersion);
    bindStep(step, get, ctx, states, scratch);
    try {
        (*step.kernel)(ctx);
    } catch (const std::bad_alloc &) {
        ctx.fail("out of memory");
    }
    collectResults(step, ctx, results);
}

void ProgramExecutor::collectResults(const PlannedStep &step, OpContext &ctx, std::vector<Tensor> &results) {
    results.resize(ctx.outputs.size());
    const Operation &declaring = step.declares ? *step.declares : *step.op;
    for (std::size_t k = 0; k < ctx.outputs.size(); ++k) {
        Tensor &t = ctx.outputs[k];
        const ValueType &declared = declaring.outputs[k].type;
        if (!t.floats && !t.ints && !t.strings && !t.list)
            ctx.fail("produced no value for output \"" + declaring.outputs[k].name + "\"");
        if (declared.kind == ValueType::Kind::Tensor) {
            const DataType want = declared.dataType;
            if (isFloat(want) && !t.floats)
                t = t.asFloat();
            if (!isFloat(want) && want != DataType::String && t.floats) {
                Tensor i = Tensor::make(want, t.shape);
                for (int64_t e = 0; e < t.numel(); ++e)
                    i.ints[static_cast<std::size_t>(e)] =
                        saturateToInt32(std::trunc(t.floats[static_cast<std::size_t>(e)]));
                t = i;
            }
            if (want == DataType::F16 && t.floats && !ctx.outputsHoldDeclaredHalves)
                roundToDeclaredHalf(t);
            t.dataType = want;
            if (!shapeMatchesDeclared(t.shape, declared)) {
                ctx.fail("output \"" + declaring.outputs[k].name + "\" has shape " + shapeText(t.shape) +
                         " but is declared " + describe(declared));
            }
        }
        results[k] = std::move(t);
    }
}

void ProgramExecutor::runSteps(const std::vector<PlannedStep> &steps) {
    std::vector<Tensor> results;
    for (const PlannedStep &step : steps) {
        if (step.kernel) {
            executeStep(step, plan_.function->opsetVersion, get_, results, &states_, scratch_);
            for (std::size_t k = 0; k < step.outputs.size(); ++k)
                env_[static_cast<std::size_t>(step.outputs[k])] = std::move(results[k]);
        } else if (step.fusion) {
            runFusion(step);
        } else if (step.convPair) {
            runPairedConvs(step);
        } else {
            runControl(step);
        }
        for (int s : step.release)
            env_[static_cast<std::size_t>(s)] = Tensor{};
    }
}

void ProgramExecutor::runFusion(const PlannedStep &step) {
    const FusedChain &fusion = *step.fusion;
    std::vector<const Tensor *> sides;
    for (int s : fusion.sides)
        sides.push_back(&value(s));
    Tensor out;
    bool done = false;
    try {
        Tensor *reusable = step.headDies ? &env_[static_cast<std::size_t>(fusion.head)] : nullptr;
        done = runFusedChain(fusion.links, value(fusion.head), sides, out, reusable);
        if (!done && fusion.links[0].side >= 0) {
            // The first operation's y may be the full-size operand: run the chain through it.
            std::vector<FusedLink> links = fusion.links;
            const auto side = static_cast<std::size_t>(links[0].side);
            links[0].chainIsX = false;
            const Tensor &head = *sides[side];
            sides[side] = &value(fusion.head);
            done = runFusedChain(links, head, sides, out, nullptr);
        }
    } catch (const std::bad_alloc &) {
        done = false; // the operations one by one report it
    }
    if (done) {
        env_[static_cast<std::size_t>(step.outputs[0])] = std::move(out);
        return;
    }
    runSteps(fusion.steps);
    for (int s : fusion.intermediates)
        env_[static_cast<std::size_t>(s)] = Tensor{};
}

void ProgramExecutor::runPairedConvs(const PlannedStep &step) {
    const ConvPair &pair = *step.convPair;
    const PlannedStep &first = pair.steps[0], &second = pair.steps[1];
    const int opset = plan_.function->opsetVersion;
    OpContext a(*first.op, opset), b(*second.op, opset);
    bindStep(first, get_, a, &states_, scratch_);
    bindStep(second, get_, b, &states_, scratch_);
    bool done = false;
    try {
        done = runConvPair(a, b);
    } catch (const std::bad_alloc &) {
        done = false; // the operations one by one report it
    }
    if (done) {
        std::vector<Tensor> results;
        collectResults(second, b, results);
        for (std::size_t k = 0; k < step.outputs.size(); ++k)
            env_[static_cast<std::size_t>(step.outputs[k])] = std::move(results[k]);
        return;
    }
    runSteps(pair.steps);
    env_[static_cast<std::size_t>(pair.between)] = Tensor{};
}

void ProgramExecutor::runControl(const PlannedStep &step) {
    const Operation &op = *step.op;
    OpContext ctx(op, plan_.function->opsetVersion);
    auto truth = [&](const Tensor &t) {
        if (t.numel() != 1 || t.strings || t.list)
            ctx.fail("the condition must be a single bool, got shape " + shapeText(t.shape));
        return t.at(0) != 0;
    };
    std::vector<Tensor> values;
    for (const auto &[key, bound] : step.operands) {
        if (key == (op.type == "cond" ? "pred" : "loop_vars"))
            for (int s : bound)
                values.push_back(value(s));
    }
    if (op.type == "cond") {
        const PlannedBlock &chosen = step.blocks[truth(values.at(0)) ? 0 : 1];
        runSteps(chosen.steps);
        values.clear();
        for (int s : chosen.outputs)
            values.push_back(value(s));
    } else {
        const PlannedBlock &test = step.blocks[0], &body = step.blocks[1];
        while (true) {
            for (std::size_t k = 0; k < values.size(); ++k)
                env_[static_cast<std::size_t>(test.inputs[k])] = values[k];
            runSteps(test.steps);
            if (!truth(value(test.outputs[0])))
                break;
            for (std::size_t k = 0; k < values.size(); ++k)
                env_[static_cast<std::size_t>(body.inputs[k])] = values[k];
            runSteps(body.steps);
            for (std::size_t k = 0; k < values.size(); ++k)
                values[k] = value(body.outputs[k]);
        }
    }
    for (std::size_t k = 0; k < step.outputs.size(); ++k) {
        const ValueType &declared = op.outputs[k].type;
        const Tensor &t = values[k];
        if (declared.kind == ValueType::Kind::Tensor && (t.list || !shapeMatchesDeclared(t.shape, declared)))
            ctx.fail("output \"" + op.outputs[k].name + "\" has shape " + shapeText(t.shape) +
                     " but is declared " + describe(declared));
        env_[static_cast<std::size_t>(step.outputs[k])] = t;
    }
}

// A state buffer changes during the prediction (write_state), so an input over one is copied.
bool ProgramExecutor::isStateBuffer(const MLMultiArray &array) const {
    for (const MLMultiArray *state : states_)
        if (state && state->dataPointer() == array.dataPointer())
            return true;
    return false;
}

bool ProgramExecutor::isBorrowed(const Tensor &t) const {
    // Owner, not address: a slice or reshape of an input is a view into the same buffer.
    for (const auto &buffer : borrowed_)
        if (!t.floats.owner_before(buffer) && !buffer.owner_before(t.floats))
            return true;
    return false;
}

// An output that is an input passed through gets a buffer of its own: the caller may change or
// free the input array once the prediction returns.
Tensor ProgramExecutor::copied(const Tensor &t) {
    Tensor copy = Tensor::make(t.dataType, t.shape);
    std::memcpy(copy.floats.get(), t.floats.get(), static_cast<std::size_t>(t.numel()) * sizeof(float));
    return copy;
}

void ProgramExecutor::bindInputs(const std::map<std::string, const MLMultiArray *> &inputs) {
    for (const PlannedParameter &p : plan_.parameters) {
        Tensor &slot = env_[static_cast<std::size_t>(p.slot)];
        if (p.stateIndex >= 0) {
            if (static_cast<std::size_t>(p.stateIndex) >= states_.size() ||
                !states_[static_cast<std::size_t>(p.stateIndex)]) {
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
            if (!p.read)
                continue;
            throw MLModelError(MLModelError::Code::featureType, "missing input feature \"" + p.name + "\"");
        }
        const MLMultiArray &array = *it->second;
        const bool wantFloat = isFloat(p.type.dataType);
        if (wantFloat != isFloatingPoint(array.dataType())) {
            throw MLModelError(MLModelError::Code::featureType,
                               "input feature \"" + p.name + "\" has type " + dataTypeName(array.dataType()) +
                                   ", the model expects " + mil::dataTypeName(p.type.dataType));
        }
        if (!shapeMatchesDeclared(array.shape(), p.type)) {
            throw MLModelError(MLModelError::Code::featureType,
                               "input feature \"" + p.name + "\" has shape " + shapeText(array.shape()) +
                                   ", the model expects " + describe(p.type));
        }
        if (p.type.dataType == DataType::F32 && array.dataType() == MLMultiArrayDataType::Float32 &&
            array.count() > 0 && array.strides() == MLMultiArray::contiguousStrides(array.shape()) &&
            !isStateBuffer(array)) {
            slot = Tensor{};
            slot.shape = array.shape();
            slot.floats = std::shared_ptr<float[]>(static_cast<float *>(array.dataPointer()), [](float *) {});
            borrowed_.push_back(slot.floats);
            continue;
        }
        slot = tensorFromArray(array, p.type.dataType);
        if (p.type.dataType == DataType::F16)
            roundToHalfPrecision(slot.floats.get(), static_cast<std::size_t>(slot.numel()));
    }
}

MLModelError ProgramExecutor::inProgram(const std::string &fileLabel, const MLModelError &error) {
    const std::string message = error.what();
    if (fileLabel.empty() || message.rfind(fileLabel, 0) == 0)
        return error;
    return MLModelError(error.code(), fileLabel + ": " + message);
}

std::map<std::string, Tensor>
ProgramExecutor::run(const std::map<std::string, const MLMultiArray *> &inputs) {
    bindInputs(inputs);
    try {
        runSteps(plan_.steps);
    } catch (const MLModelError &error) {
        throw inProgram(plan_.fileLabel, error);
    }
    std::map<std::string, Tensor> out;
    for (std::size_t k = 0; k < plan_.outputNames.size(); ++k) {
        const Tensor &t = value(plan_.outputSlots[k]);
        if (t.stateIndex >= 0 || t.list) {
            throw MLModelError(MLModelError::Code::generic,
                               "output \"" + plan_.outputNames[k] + "\" is not an array");
        }
        out[plan_.outputNames[k]] = t.floats && isBorrowed(t) ? copied(t) : t;
    }
    return out;
}

} // namespace platform::coreml::mil
