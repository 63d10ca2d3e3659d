// Elementwise unary and binary operations, activations, select and cast.
#include "platform/coreml/mil/Broadcast.h"
#include "platform/coreml/mil/ElementwiseOps.h"
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/ParallelFor.h"
#include "platform/coreml/mil/VectorMath.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace platform::coreml::mil {

namespace {

// Both operands as the same storage kind: ints are widened to float when the other is float.
std::pair<Tensor, Tensor> unify(const Tensor &x, const Tensor &y) {
    if (x.isFloatStorage() == y.isFloatStorage())
        return {x, y};
    return {x.asFloat(), y.asFloat()};
}

// broadcastBinary split over the shared compute threads; float runs whose operands step by 0 or 1
// go through `wide` (the vector form of f) when there is one.
template <typename TA, typename TB, typename TO, typename F>
void parallelBinary(const TA *a, const Shape &sa, const TB *b, const Shape &sb, TO *out, const Shape &so, F f,
                    ArithmeticRun wide = nullptr) {
    const BroadcastPlan plan = planBroadcast(so, {&sa, &sb});
    const int64_t strideA = plan.strides[0].back(), strideB = plan.strides[1].back();
    const bool unitOrRepeated =
        (strideA == 0 || strideA == 1) && (strideB == 0 || strideB == 1) && strideA + strideB > 0;
    parallelRanges(elementCount(so), 1, [&](int64_t begin, int64_t end) {
        forEachRunIn(plan, begin, end, [&](int64_t o, const int64_t *offs, int64_t n) {
            if constexpr (std::is_same_v<TA, float> && std::is_same_v<TB, float> &&
                          std::is_same_v<TO, float>) {
                if (wide && unitOrRepeated)
                    return wide(a + offs[0], strideA, b + offs[1], strideB, out + o, n);
            }
            binaryRun(a + offs[0], strideA, b + offs[1], strideB, out + o, n, f);
        });
    });
}

template <typename FF, typename FI> Kernel arithmetic(FF floatOp, FI intOp, ArithmeticRun wide = nullptr) {
    return [floatOp, intOp, wide](OpContext &ctx) {
        auto [x, y] = unify(ctx.require("x"), ctx.require("y"));
        if (x.strings || y.strings)
            ctx.fail("string operands");
        Shape shape = broadcastShapes(x.shape, y.shape, ctx);
        if (x.isFloatStorage()) {
            DataType type = isFloat(ctx.outputType()) ? ctx.outputType() : x.dataType;
            Tensor &out = ctx.makeOutput(0, type, shape);
            parallelBinary(x.f(), x.shape, y.f(), y.shape, out.fw(), shape, floatOp, wide);
        } else {
            DataType type = isFloat(ctx.outputType()) ? DataType::I32 : ctx.outputType();
            Tensor &out = ctx.makeOutput(0, type, shape);
            parallelBinary(x.i(), x.shape, y.i(), y.shape, out.iw(), shape, intOp);
        }
    };
}

template <typename F> Kernel comparison(F op) {
    return [op](OpContext &ctx) {
        auto [x, y] = unify(ctx.require("x"), ctx.require("y"));
        Shape shape = broadcastShapes(x.shape, y.shape, ctx);
        Tensor &out = ctx.makeOutput(0, DataType::Bool, shape);
        if (x.isFloatStorage()) {
            broadcastBinary(x.f(), x.shape, y.f(), y.shape, out.iw(), shape,
                            [op](float a, float b) { return static_cast<int32_t>(op(a, b)); });
        } else {
            broadcastBinary(x.i(), x.shape, y.i(), y.shape, out.iw(), shape,
                            [op](int32_t a, int32_t b) { return static_cast<int32_t>(op(a, b)); });
        }
    };
}

template <typename F> Kernel logical(F op) {
    return [op](OpContext &ctx) {
        const Tensor &x = ctx.require("x");
        const Tensor &y = ctx.require("y");
        if (!x.isIntStorage() || !y.isIntStorage())
            ctx.fail("logical operands must be bool");
        Shape shape = broadcastShapes(x.shape, y.shape, ctx);
        Tensor &out = ctx.makeOutput(0, DataType::Bool, shape);
        broadcastBinary(x.i(), x.shape, y.i(), y.shape, out.iw(), shape,
                        [op](int32_t a, int32_t b) { return static_cast<int32_t>(op(a != 0, b != 0)); });
    };
}

// Floor division and Python modulo on ints; division by zero gives 0 rather than a trap.
int32_t floorDivInt(int32_t a, int32_t b) {
    if (b == 0)
        return 0;
    if (b == -1)
        return a == std::numeric_limits<int32_t>::min() ? a : -a;
    int32_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int32_t modInt(int32_t a, int32_t b) {
    if (b == 0 || b == -1)
        return 0;
    int32_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}

int32_t powInt(int32_t base, int32_t exponent) {
    if (exponent < 0)
        return base == 1 ? 1 : (base == -1 ? (exponent % 2 ? -1 : 1) : 0);
    uint32_t result = 1, b = static_cast<uint32_t>(base);
    while (exponent) {
        if (exponent & 1)
            result *= b;
        b *= b;
        exponent >>= 1;
    }
    return static_cast<int32_t>(result);
}

template <typename F> void mapFloat(OpContext &ctx, const Tensor &x, F f) {
    const Tensor xf = x.asFloat();
    DataType type = isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32;
    Tensor &out = ctx.makeOutput(0, type, xf.shape);
    const float *in = xf.f();
    float *o = out.fw();
    parallelRanges(xf.numel(), 1, [&](int64_t begin, int64_t end) {
        for (int64_t k = begin; k < end; ++k)
            o[k] = f(in[k]);
    });
}

// A unary kernel given as a function over runs (the exponential family), `cost` as parallelRanges
// weighs it.
Kernel unaryRun(void (*run)(const float *, float *, int64_t), int64_t cost = 4) {
    return [run, cost](OpContext &ctx) {
        const Tensor xf = ctx.require("x").asFloat();
        DataType type = isFloat(ctx.outputType()) ? ctx.outputType() : DataType::F32;
        Tensor &out = ctx.makeOutput(0, type, xf.shape);
        const float *in = xf.f();
        float *o = out.fw();
        parallelRanges(xf.numel(), cost,
                       [&](int64_t begin, int64_t end) { run(in + begin, o + begin, end - begin); });
    };
}

template <typename F> Kernel unaryFloat(F f) {
    return [f](OpContext &ctx) { mapFloat(ctx, ctx.require("x"), f); };
}

// Unary ops that also accept int32 (abs, sign, square).
template <typename FF, typename FI> Kernel unaryNumeric(FF ff, FI fi) {
    return [ff, fi](OpContext &ctx) {
        const Tensor &x = ctx.require("x");
        if (x.isFloatStorage()) {
            mapFloat(ctx, x, ff);
            return;
        }
        Tensor &out = ctx.makeOutput(0, x.dataType, x.shape);
        const int64_t n = x.numel();
        for (int64_t k = 0; k < n; ++k)
            out.iw()[k] = fi(x.i()[k]);
    };
}

float roundHalfEven(float v) {
    return std::nearbyint(v);
} // default rounding mode is ties-to-even

int32_t saturate(double v, double lo, double hi) {
    if (v != v)
        return 0;
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return static_cast<int32_t>(v);
}

int32_t wrapInteger(int64_t v, DataType type) {
    switch (type) {
    case DataType::I8:
        return static_cast<int8_t>(v);
    case DataType::U8:
        return static_cast<uint8_t>(v);
    case DataType::I16:
        return static_cast<int16_t>(v);
    case DataType::U16:
        return static_cast<uint16_t>(v);
    default:
        return static_cast<int32_t>(v);
    }
}

void castKernel(OpContext &ctx) {
    const Tensor &x = ctx.require("x");
    const std::string name = ctx.stringParam("dtype");
    auto target = dataTypeFromName(name);
    if (!target || target == DataType::String)
        ctx.fail("cannot cast to \"" + name + "\"");
    const int64_t n = x.numel();
    Tensor &out = ctx.makeOutput(0, *target, x.shape);
    if (isFloat(*target)) {
        for (int64_t k = 0; k < n; ++k)
            out.fw()[k] = static_cast<float>(x.at(k));
        return;
    }
    for (int64_t k = 0; k < n; ++k) {
        int32_t v;
        if (*target == DataType::Bool) {
            v = x.at(k) != 0 ? 1 : 0;
        } else if (x.isFloatStorage()) {
            double limitLo = -2147483648.0, limitHi = 2147483647.0;
            if (*target == DataType::I8)
                limitLo = -128, limitHi = 127;
            if (*target == DataType::U8)
                limitLo = 0, limitHi = 255;
            if (*target == DataType::I16)
                limitLo = -32768, limitHi = 32767;
            if (*target == DataType::U16)
                limitLo = 0, limitHi = 65535;
            v = saturate(std::trunc(x.f()[k]), limitLo, limitHi);
        } else {
            v = wrapInteger(x.i()[k], *target);
        }
        out.iw()[k] = v;
    }
}

void selectKernel(OpContext &ctx) {
    const Tensor &cond = ctx.require("cond");
    auto [a, b] = unify(ctx.require("a"), ctx.require("b"));
    Shape shape = broadcastShapes(broadcastShapes(cond.shape, a.shape, ctx), b.shape, ctx);
    const Tensor c = cond.isIntStorage() ? cond : cond.asFloat();
    BroadcastPlan plan = planBroadcast(shape, {&c.shape, &a.shape, &b.shape});
    const std::size_t last = plan.dims.size() - 1;
    const int64_t sc = plan.strides[0][last], sa = plan.strides[1][last], sb = plan.strides[2][last];
    auto run = [&](auto *out, const auto *pa, const auto *pb) {
        forEachRow(plan, [&](int64_t o, const int64_t *offs, int64_t n) {
            for (int64_t j = 0; j < n; ++j) {
                const bool take =
                    c.isIntStorage() ? c.i()[offs[0] + j * sc] != 0 : c.f()[offs[0] + j * sc] != 0;
                out[o + j] = take ? pa[offs[1] + j * sa] : pb[offs[2] + j * sb];
            }
        });
    };
    if (a.isFloatStorage()) {
        DataType type = isFloat(ctx.outputType()) ? ctx.outputType() : a.dataType;
        Tensor &out = ctx.makeOutput(0, type, shape);
        run(out.fw(), a.f(), b.f());
    } else {
        Tensor &out = ctx.makeOutput(0, a.dataType, shape);
        run(out.iw(), a.i(), b.i());
    }
}

void geluKernel(OpContext &ctx) {
    const std::string mode = ctx.stringParam("mode", "EXACT");
    if (mode == "EXACT")
        unaryRun(geluExactRun)(ctx);
    else if (mode == "TANH_APPROXIMATION")
        unaryRun(geluTanhRun)(ctx);
    else if (mode == "SIGMOID_APPROXIMATION")
        unaryRun(geluSigmoidRun)(ctx);
    else
        ctx.fail("unknown gelu mode \"" + mode + "\"");
}

} // namespace

void registerElementwiseKernels(KernelTable &t) {
    t["add"] =
        arithmetic([](float a, float b) { return ops::add(a, b); },
                   [](int32_t a, int32_t b) {
                       return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
                   },
                   addRun);
    t["sub"] =
        arithmetic([](float a, float b) { return ops::sub(a, b); },
                   [](int32_t a, int32_t b) {
                       return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
                   },
                   subRun);
    t["mul"] =
        arithmetic([](float a, float b) { return ops::mul(a, b); },
                   [](int32_t a, int32_t b) {
                       return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
                   },
                   mulRun);
    t["real_div"] =
        arithmetic([](float a, float b) { return ops::div(a, b); },
                   [](int32_t a, int32_t b) { return b == 0 || (b == -1 && a == INT32_MIN) ? 0 : a / b; });
    t["floor_div"] = arithmetic([](float a, float b) { return std::floor(a / b); }, floorDivInt);
    t["mod"] = arithmetic(
        [](float a, float b) {
            float r = std::fmod(a, b);
            return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
        },
        modInt);
    t["pow"] = arithmetic([](float a, float b) { return ops::pow(a, b); }, powInt);
    t["maximum"] = arithmetic([](float a, float b) { return ops::maximum(a, b); },
                              [](int32_t a, int32_t b) { return a > b ? a : b; });
    t["minimum"] = arithmetic([](float a, float b) { return ops::minimum(a, b); },
                              [](int32_t a, int32_t b) { return a < b ? a : b; });
    t["equal"] = comparison([](auto a, auto b) { return a == b; });
    t["not_equal"] = comparison([](auto a, auto b) { return a != b; });
    t["less"] = comparison([](auto a, auto b) { return a < b; });
    t["less_equal"] = comparison([](auto a, auto b) { return a <= b; });
    t["greater"] = comparison([](auto a, auto b) { return a > b; });
    t["greater_equal"] = comparison([](auto a, auto b) { return a >= b; });
    t["logical_and"] = logical([](bool a, bool b) { return a && b; });
    t["logical_or"] = logical([](bool a, bool b) { return a || b; });
    t["logical_xor"] = logical([](bool a, bool b) { return a != b; });
    t["logical_not"] = [](OpContext &ctx) {
        const Tensor &x = ctx.require("x");
        if (!x.isIntStorage())
            ctx.fail("operand must be bool");
        Tensor &out = ctx.makeOutput(0, DataType::Bool, x.shape);
        for (int64_t k = 0; k < x.numel(); ++k)
            out.iw()[k] = x.i()[k] == 0;
    };

    t["abs"] = unaryNumeric([](float v) { return ops::abs(v); }, [](int32_t v) { return v < 0 ? -v : v; });
    t["sign"] = unaryNumeric([](float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : v); },
                             [](int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); });
    t["square"] = unaryNumeric([](float v) { return ops::square(v); }, [](int32_t v) { return v * v; });
    t["sqrt"] = unaryFloat([](float v) { return ops::sqrt(v); });
    t["exp"] = unaryRun(expRun);
    t["exp2"] = unaryFloat([](float v) { return std::exp2(v); });
    t["erf"] = unaryRun(erfRun);
    t["tanh"] = unaryRun(tanhRun);
    t["sin"] = unaryFloat([](float v) { return std::sin(v); });
    t["cos"] = unaryFloat([](float v) { return std::cos(v); });
    t["tan"] = unaryFloat([](float v) { return std::tan(v); });
    t["asin"] = unaryFloat([](float v) { return std::asin(v); });
    t["acos"] = unaryFloat([](float v) { return std::acos(v); });
    t["atan"] = unaryFloat([](float v) { return std::atan(v); });
    t["sinh"] = unaryFloat([](float v) { return std::sinh(v); });
    t["cosh"] = unaryFloat([](float v) { return std::cosh(v); });
    t["atanh"] = unaryFloat([](float v) { return std::atanh(v); });
    t["floor"] = unaryFloat([](float v) { return ops::floor(v); });
    t["ceil"] = unaryFloat([](float v) { return ops::ceil(v); });
    t["round"] = unaryFloat(roundHalfEven);
    t["rsqrt"] = [](OpContext &ctx) {
        const float eps = static_cast<float>(ctx.floatParam("epsilon", 1e-12));
        mapFloat(ctx, ctx.require("x"), [eps](float v) { return ops::rsqrt(v, eps); });
    };
    t["inverse"] = [](OpContext &ctx) {
        const float eps = static_cast<float>(ctx.floatParam("epsilon", 1e-4));
        mapFloat(ctx, ctx.require("x"), [eps](float v) { return 1.0f / (v + eps); });
    };
    t["log"] = [](OpContext &ctx) {
        const float eps = static_cast<float>(ctx.floatParam("epsilon", 1e-45));
        mapFloat(ctx, ctx.require("x"), [eps](float v) { return std::log(v + eps); });
    };
    t["clip"] = [](OpContext &ctx) {
        const float lo = static_cast<float>(ctx.floatParam("alpha"));
        const float hi = static_cast<float>(ctx.floatParam("beta"));
        mapFloat(ctx, ctx.require("x"), [lo, hi](float v) { return ops::clip(v, lo, hi); });
    };
    t["threshold"] = [](OpContext &ctx) {
        const float a = static_cast<float>(ctx.floatParam("alpha"));
        mapFloat(ctx, ctx.require("x"), [a](float v) { return v > a ? v : a; });
    };
    t["cast"] = castKernel;
    t["select"] = selectKernel;

    t["relu"] = unaryRun(reluRun, 1);
    t["relu6"] = unaryFloat([](float v) { return ops::relu6(v); });
    t["sigmoid"] = unaryRun(sigmoidRun);
    t["silu"] = unaryRun(siluRun);
    t["softsign"] = unaryFloat([](float v) { return v / (1.0f + std::fabs(v)); });
    t["softplus"] = unaryFloat([](float v) { return ops::softplus(v); });
    t["gelu"] = geluKernel;
    t["leaky_relu"] = [](OpContext &ctx) {
        const float a = static_cast<float>(ctx.floatParam("alpha", 0.01));
        mapFloat(ctx, ctx.require("x"), [a](float v) { return ops::leakyRelu(v, a); });
    };
    t["elu"] = [](OpContext &ctx) {
        const float a = static_cast<float>(ctx.floatParam("alpha", 1.0));
        mapFloat(ctx, ctx.require("x"), [a](float v) { return v > 0 ? v : a * (std::exp(v) - 1.0f); });
    };
    t["clamped_relu"] = [](OpContext &ctx) {
        const float a = static_cast<float>(ctx.floatParam("alpha"));
        const float b = static_cast<float>(ctx.floatParam("beta"));
        mapFloat(ctx, ctx.require("x"), [a, b](float v) { return std::min(b, v >= 0 ? v : a * v); });
    };
    t["thresholded_relu"] = [](OpContext &ctx) {
        const float a = static_cast<float>(ctx.floatParam("alpha", 1.0));
        mapFloat(ctx, ctx.require("x"), [a](float v) { return v >= a ? v : 0.0f; });
    };
    t["linear_activation"] = [](OpContext &ctx) {
        const float a = static_cast<float>(ctx.floatParam("alpha"));
        const float b = static_cast<float>(ctx.floatParam("beta", 0.0));
        mapFloat(ctx, ctx.require("x"), [a, b](float v) { return a * v + b; });
    };
    t["scaled_tanh"] = [](OpContext &ctx) {
        const float a = static_cast<float>(ctx.floatParam("alpha", 1.0));
        const float b = static_cast<float>(ctx.floatParam("beta", 1.0));
        mapFloat(ctx, ctx.require("x"), [a, b](float v) { return a * std::tanh(b * v); });
    };
    t["sigmoid_hard"] = [](OpContext &ctx) {
        const float a = static_cast<float>(ctx.floatParam("alpha", 0.2));
        const float b = static_cast<float>(ctx.floatParam("beta", 0.5));
        mapFloat(ctx, ctx.require("x"),
                 [a, b](float v) { return std::min(std::max(a * v + b, 0.0f), 1.0f); });
    };
    t["identity"] = [](OpContext &ctx) { ctx.outputs[0] = ctx.require("x"); };
}

} // namespace platform::coreml::mil
