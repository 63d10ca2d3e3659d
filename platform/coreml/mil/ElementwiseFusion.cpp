#include "platform/coreml/mil/ElementwiseFusion.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/mil/Broadcast.h"
#include "platform/coreml/mil/ElementwiseOps.h"
#include "platform/coreml/mil/ParallelFor.h"
#include "platform/coreml/mil/VectorMath.h"

#include <atomic>
#include <map>

namespace platform::coreml::mil {

namespace {

using Op = FusedLink::Op;

std::atomic<bool> fusionOn{true};

const std::map<std::string, Op> kBinary = {
    {"add", Op::Add},         {"sub", Op::Sub},         {"mul", Op::Mul}, {"real_div", Op::Div},
    {"maximum", Op::Maximum}, {"minimum", Op::Minimum}, {"pow", Op::Pow}};
const std::map<std::string, Op> kUnary = {{"relu", Op::Relu},         {"relu6", Op::Relu6},
                                          {"sigmoid", Op::Sigmoid},   {"silu", Op::Silu},
                                          {"tanh", Op::Tanh},         {"exp", Op::Exp},
                                          {"sqrt", Op::Sqrt},         {"abs", Op::Abs},
                                          {"square", Op::Square},     {"erf", Op::Erf},
                                          {"floor", Op::Floor},       {"ceil", Op::Ceil},
                                          {"softplus", Op::Softplus}, {"gelu", Op::GeluExact},
                                          {"clip", Op::Clip},         {"leaky_relu", Op::LeakyRelu},
                                          {"rsqrt", Op::Rsqrt}};

constexpr int64_t kBlock = 1024;

template <typename F> void unary(const float *in, float *out, int64_t n, F f) {
    for (int64_t j = 0; j < n; ++j)
        out[j] = f(in[j]);
}

template <typename F>
void binary(const float *in, const float *side, bool scalarSide, bool chainIsX, float *out, int64_t n, F f) {
    if (scalarSide) {
        const float s = side[0];
        if (chainIsX)
            for (int64_t j = 0; j < n; ++j)
                out[j] = f(in[j], s);
        else
            for (int64_t j = 0; j < n; ++j)
                out[j] = f(s, in[j]);
    } else if (chainIsX) {
        for (int64_t j = 0; j < n; ++j)
            out[j] = f(in[j], side[j]);
    } else {
        for (int64_t j = 0; j < n; ++j)
            out[j] = f(side[j], in[j]);
    }
}

void apply(const FusedLink &link, const float *in, const float *side, bool scalarSide, float *out,
           int64_t n) {
    const bool x = link.chainIsX;
    const float a = link.a, b = link.b;
    switch (link.op) {
    case Op::Add:
        return binary(in, side, scalarSide, x, out, n, [](float p, float q) { return ops::add(p, q); });
    case Op::Sub:
        return binary(in, side, scalarSide, x, out, n, [](float p, float q) { return ops::sub(p, q); });
    case Op::Mul:
        return binary(in, side, scalarSide, x, out, n, [](float p, float q) { return ops::mul(p, q); });
    case Op::Div:
        return binary(in, side, scalarSide, x, out, n, [](float p, float q) { return ops::div(p, q); });
    case Op::Maximum:
        return binary(in, side, scalarSide, x, out, n, [](float p, float q) { return ops::maximum(p, q); });
    case Op::Minimum:
        return binary(in, side, scalarSide, x, out, n, [](float p, float q) { return ops::minimum(p, q); });
    case Op::Pow:
        return binary(in, side, scalarSide, x, out, n, [](float p, float q) { return ops::pow(p, q); });
    case Op::Relu:
        return reluRun(in, out, n);
    case Op::Relu6:
        return unary(in, out, n, [](float v) { return ops::relu6(v); });
    case Op::Sigmoid:
        return sigmoidRun(in, out, n);
    case Op::Silu:
        return siluRun(in, out, n);
    case Op::Tanh:
        return tanhRun(in, out, n);
    case Op::Exp:
        return expRun(in, out, n);
    case Op::Sqrt:
        return unary(in, out, n, [](float v) { return ops::sqrt(v); });
    case Op::Abs:
        return unary(in, out, n, [](float v) { return ops::abs(v); });
    case Op::Square:
        return unary(in, out, n, [](float v) { return ops::square(v); });
    case Op::Erf:
        return erfRun(in, out, n);
    case Op::Floor:
        return unary(in, out, n, [](float v) { return ops::floor(v); });
    case Op::Ceil:
        return unary(in, out, n, [](float v) { return ops::ceil(v); });
    case Op::Softplus:
        return unary(in, out, n, [](float v) { return ops::softplus(v); });
    case Op::GeluExact:
        return geluExactRun(in, out, n);
    case Op::GeluTanh:
        return geluTanhRun(in, out, n);
    case Op::GeluSigmoid:
        return geluSigmoidRun(in, out, n);
    case Op::Clip:
        return unary(in, out, n, [a, b](float v) { return ops::clip(v, a, b); });
    case Op::LeakyRelu:
        return unary(in, out, n, [a](float v) { return ops::leakyRelu(v, a); });
    case Op::Rsqrt:
        return unary(in, out, n, [a](float v) { return ops::rsqrt(v, a); });
    }
}

bool isPlainFloat(const Tensor &t) {
    return t.floats && !t.list && !t.strings && t.stateIndex < 0;
}

// A number parameter the kernel would read with floatParam.
std::optional<float> number(const std::function<const Tensor *(const std::string &)> &constant,
                            const std::string &name, std::optional<double> fallback) {
    const Tensor *t = constant(name);
    if (!t)
        return fallback ? std::optional<float>(static_cast<float>(*fallback)) : std::nullopt;
    if (t->numel() != 1 || t->strings || t->list)
        return std::nullopt;
    return static_cast<float>(t->at(0));
}

// How a side operand is read over the output.
struct SideView {
    const float *data = nullptr;
    enum class Kind { Same, Scalar, Broadcast } kind = Kind::Same;
    BroadcastPlan plan;
};

} // namespace

void runUnaryLink(const FusedLink &link, float *values, int64_t n) {
    apply(link, values, nullptr, false, values, n);
    if (link.type == DataType::F16)
        roundToHalfPrecision(values, static_cast<std::size_t>(n));
}

void finishValues(const FusedLink *link, bool half, float *values, int64_t n) {
    if (half)
        roundToHalfPrecision(values, static_cast<std::size_t>(n));
    if (!link)
        return;
    runUnaryLink(*link, values, n);
    if (half && link->type != DataType::F16)
        roundToHalfPrecision(values, static_cast<std::size_t>(n));
}

void setElementwiseFusion(bool enabled) {
    fusionOn.store(enabled, std::memory_order_relaxed);
}

bool elementwiseFusion() {
    return fusionOn.load(std::memory_order_relaxed);
}

std::vector<std::string> fusableArguments(const Operation &op) {
    if (op.outputs.size() != 1 || !op.blocks.empty())
        return {};
    const ValueType &declared = op.outputs[0].type;
    if (declared.kind != ValueType::Kind::Tensor || !isFloat(declared.dataType))
        return {};
    if (kBinary.count(op.type))
        return {"x", "y"};
    if (kUnary.count(op.type))
        return {"x"};
    return {};
}

std::optional<FusedLink> fusedLinkFor(const Operation &op, const std::string &chainArg,
                                      const std::function<const Tensor *(const std::string &)> &constant) {
    const std::vector<std::string> args = fusableArguments(op);
    if (args.empty())
        return std::nullopt;
    FusedLink link;
    link.type = op.outputs[0].type.dataType;
    link.dims = op.outputs[0].type.dims;
    link.chainIsX = chainArg == "x";
    if (auto b = kBinary.find(op.type); b != kBinary.end()) {
        link.op = b->second;
        return link;
    }
    link.op = kUnary.at(op.type);
    if (op.type == "gelu") {
        std::string mode = "EXACT";
        if (const Tensor *m = constant("mode")) {
            if (!m->strings || m->strings->size() != 1)
                return std::nullopt;
            mode = (*m->strings)[0];
        }
        if (mode == "TANH_APPROXIMATION")
            link.op = Op::GeluTanh;
        else if (mode == "SIGMOID_APPROXIMATION")
            link.op = Op::GeluSigmoid;
        else if (mode != "EXACT")
            return std::nullopt;
    } else if (op.type == "clip") {
        auto lo = number(constant, "alpha", std::nullopt), hi = number(constant, "beta", std::nullopt);
        if (!lo || !hi)
            return std::nullopt;
        link.a = *lo, link.b = *hi;
    } else if (op.type == "leaky_relu") {
        auto alpha = number(constant, "alpha", 0.01);
        if (!alpha)
            return std::nullopt;
        link.a = *alpha;
    } else if (op.type == "rsqrt") {
        auto epsilon = number(constant, "epsilon", 1e-12);
        if (!epsilon)
            return std::nullopt;
        link.a = *epsilon;
    }
    return link;
}

bool runFusedChain(const std::vector<FusedLink> &links, const Tensor &head,
                   const std::vector<const Tensor *> &sides, Tensor &out, Tensor *reusable) {
    if (links.empty() || !isPlainFloat(head))
        return false;
    const Shape &shape = head.shape;
    for (const FusedLink &link : links) {
        if (link.dims.size() != shape.size())
            return false;
        for (std::size_t d = 0; d < shape.size(); ++d)
            if (link.dims[d] >= 0 && link.dims[d] != shape[d])
                return false;
    }
    const int64_t total = head.numel();
    std::vector<SideView> views(sides.size());
    for (std::size_t k = 0; k < sides.size(); ++k) {
        const Tensor &side = *sides[k];
        if (!isPlainFloat(side) || side.shape.size() > shape.size())
            return false;
        const std::size_t offset = shape.size() - side.shape.size();
        bool same = true;
        for (std::size_t d = 0; d < side.shape.size(); ++d) {
            if (side.shape[d] != shape[offset + d] && side.shape[d] != 1)
                return false; // would widen the running value
            same = same && side.shape[d] == shape[offset + d];
        }
        views[k].data = side.f();
        if (same && side.numel() == total) {
            views[k].kind = SideView::Kind::Same;
        } else if (side.numel() == 1) {
            views[k].kind = SideView::Kind::Scalar;
        } else {
            views[k].kind = SideView::Kind::Broadcast;
            views[k].plan = planBroadcast(shape, {&side.shape});
        }
    }
    // Writing over the head is safe element by element, unless another value shares its buffer.
    bool inPlace = reusable && reusable->floats == head.floats && head.floats.use_count() == 1;
    for (const Tensor *side : sides)
        inPlace = inPlace && side->floats != head.floats;
    if (inPlace) {
        out = *reusable;
        out.dataType = links.back().type;
    } else {
        out = Tensor::make(links.back().type, shape);
    }
    const float *in = head.f();
    float *result = out.fw();
    parallelRanges(total, static_cast<int64_t>(links.size()), [&](int64_t begin, int64_t end) {
        for (int64_t start = begin; start < end; start += kBlock) {
            const int64_t n = std::min(kBlock, end - start);
            float *o = result + start;
            const float *source = in + start;
            for (const FusedLink &link : links) {
                if (link.side < 0) {
                    apply(link, source, nullptr, false, o, n);
                } else if (const SideView &view = views[static_cast<std::size_t>(link.side)];
                           view.kind != SideView::Kind::Broadcast) {
                    const bool scalar = view.kind == SideView::Kind::Scalar;
                    apply(link, source, scalar ? view.data : view.data + start, scalar, o, n);
                } else {
                    // A broadcast side is read in place run by run: along a run its stride is 1
                    // (a plain operand) or 0 (one value), so no run needs gathering.
                    const bool repeated = view.plan.strides[0].back() == 0;
                    forEachRunIn(view.plan, start, start + n,
                                 [&](int64_t at, const int64_t *offs, int64_t length) {
                                     apply(link, source + (at - start), view.data + offs[0], repeated,
                                           o + (at - start), length);
                                 });
                }
                if (link.type == DataType::F16)
                    roundToHalfPrecision(o, static_cast<std::size_t>(n));
                source = o;
            }
        }
    });
    return true;
}

} // namespace platform::coreml::mil
