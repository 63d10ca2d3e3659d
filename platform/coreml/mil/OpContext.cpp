#include "platform/coreml/mil/OpContext.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ScratchSpace.h"

#include <cmath>

namespace platform::coreml::mil {

bool OpContext::has(const std::string &name) const {
    auto it = operands.find(name);
    return it != operands.end() && !it->second.empty();
}

const Tensor *OpContext::input(const std::string &name) const {
    auto it = operands.find(name);
    if (it == operands.end() || it->second.empty())
        return nullptr;
    return it->second[0];
}

const Tensor &OpContext::require(const std::string &name) const {
    const Tensor *t = input(name);
    if (!t)
        fail("missing input \"" + name + "\"");
    return *t;
}

std::vector<const Tensor *> OpContext::tuple(const std::string &name) const {
    auto it = operands.find(name);
    if (it == operands.end() || it->second.empty())
        fail("missing input \"" + name + "\"");
    return it->second;
}

namespace {

const Tensor &scalarOperand(const OpContext &ctx, const std::string &name) {
    const Tensor &t = ctx.require(name);
    if (t.numel() != 1 || t.strings)
        ctx.fail("parameter \"" + name + "\" must be a single number");
    return t;
}

} // namespace

int64_t OpContext::intParam(const std::string &name, std::optional<int64_t> fallback) const {
    if (!has(name) && fallback)
        return *fallback;
    const double v = scalarOperand(*this, name).at(0);
    if (!std::isfinite(v))
        fail("parameter \"" + name + "\" is not finite");
    return static_cast<int64_t>(v);
}

double OpContext::floatParam(const std::string &name, std::optional<double> fallback) const {
    if (!has(name) && fallback)
        return *fallback;
    return scalarOperand(*this, name).at(0);
}

bool OpContext::boolParam(const std::string &name, std::optional<bool> fallback) const {
    if (!has(name) && fallback)
        return *fallback;
    return scalarOperand(*this, name).at(0) != 0;
}

std::string OpContext::stringParam(const std::string &name, std::optional<std::string> fallback) const {
    if (!has(name) && fallback)
        return *fallback;
    const Tensor &t = require(name);
    if (!t.strings || t.strings->size() != 1)
        fail("parameter \"" + name + "\" must be a string");
    return (*t.strings)[0];
}

std::vector<int64_t> OpContext::intsParam(const std::string &name,
                                          std::optional<std::vector<int64_t>> fallback) const {
    if (!has(name) && fallback)
        return *fallback;
    const Tensor &t = require(name);
    if (t.strings)
        fail("parameter \"" + name + "\" must be numbers");
    std::vector<int64_t> out(static_cast<std::size_t>(t.numel()));
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double v = t.at(static_cast<int64_t>(k));
        if (!std::isfinite(v))
            fail("parameter \"" + name + "\" is not finite");
        out[k] = static_cast<int64_t>(v);
    }
    return out;
}

DataType OpContext::outputType(std::size_t k) const {
    if (k < op_.outputs.size() && op_.outputs[k].type.kind == ValueType::Kind::Tensor) {
        return op_.outputs[k].type.dataType;
    }
    return DataType::F32;
}

Tensor &OpContext::makeOutput(std::size_t k, Shape shape) {
    return makeOutput(k, outputType(k), std::move(shape));
}

Tensor &OpContext::makeOutput(std::size_t k, DataType type, Shape shape) {
    if (k >= outputs.size())
        fail("the operation declares " + std::to_string(outputs.size()) + " outputs");
    outputs[k] = Tensor::make(type, std::move(shape));
    return outputs[k];
}

ScratchSpace &OpContext::workspace() {
    if (scratch)
        return *scratch;
    if (!ownScratch_)
        ownScratch_ = std::make_shared<ScratchSpace>();
    return *ownScratch_;
}

int64_t OpContext::axis(int64_t value, int64_t rank) const {
    if (value < -rank || value >= rank) {
        fail("axis " + std::to_string(value) + " out of range for rank " + std::to_string(rank));
    }
    return value < 0 ? value + rank : value;
}

void OpContext::fail(const std::string &message) const {
    throw MLModelError(MLModelError::Code::generic, "operation " + op_.type + " \"" + op_.label() +
                                                        "\" (line " + std::to_string(op_.line) +
                                                        "): " + message);
}

Shape broadcastShapes(const Shape &a, const Shape &b, const OpContext &ctx) {
    const std::size_t rank = std::max(a.size(), b.size());
    Shape out(rank);
    for (std::size_t i = 0; i < rank; ++i) {
        const int64_t da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int64_t db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) {
            ctx.fail("shapes " + shapeText(a) + " and " + shapeText(b) + " do not broadcast");
        }
        out[i] = da == 1 ? db : da;
    }
    return out;
}

std::vector<int64_t> contiguousStrides(const Shape &shape) {
    std::vector<int64_t> strides(shape.size(), 1);
    for (std::size_t i = shape.size(); i-- > 1;)
        strides[i - 1] = strides[i] * shape[i];
    return strides;
}

const KernelTable &kernelTable() {
    static const KernelTable table = [] {
        KernelTable t;
        registerElementwiseKernels(t);
        registerLinearKernels(t);
        registerShapeKernels(t);
        registerReduceKernels(t);
        registerMiscKernels(t);
        registerPoolKernels(t);
        registerAttentionKernels(t);
        registerListKernels(t);
        registerRearrangeKernels(t);
        registerIndexKernels(t);
        registerChannelKernels(t);
        registerResizeKernels(t);
        registerSparseRandomKernels(t);
        registerDetectionKernels(t);
        registerSamplingKernels(t);
        registerClassifierKernels(t);
        return t;
    }();
    return table;
}

bool shapeMatchesDeclared(const Shape &shape, const ValueType &declared) {
    bool matches = declared.dims.size() == shape.size();
    for (std::size_t d = 0; matches && d < shape.size(); ++d)
        matches = declared.dims[d] < 0 || declared.dims[d] == shape[d];
    return matches;
}

} // namespace platform::coreml::mil
