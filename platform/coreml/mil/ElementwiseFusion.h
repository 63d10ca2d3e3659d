#pragma once
#include "platform/coreml/mil/Program.h"
#include "platform/coreml/mil/Tensor.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml::mil {

// One operation of a fused elementwise chain: the running value passes through every link in
// order, binary links combining it with a side operand (same shape, broadcast or scalar).
struct FusedLink {
    enum class Op {
        Add,
        Sub,
        Mul,
        Div,
        Maximum,
        Minimum,
        Pow,
        Relu,
        Relu6,
        Sigmoid,
        Silu,
        Tanh,
        Exp,
        Sqrt,
        Abs,
        Square,
        Erf,
        Floor,
        Ceil,
        Softplus,
        GeluExact,
        GeluTanh,
        GeluSigmoid,
        Clip,
        LeakyRelu,
        Rsqrt
    };
    Op op = Op::Add;
    int side = -1;        // index of the side operand; -1 for unary links
    bool chainIsX = true; // binary links: the running value is the x operand
    float a = 0.0f, b = 0.0f;
    DataType type = DataType::F32;
    std::vector<int64_t> dims; // declared output dimensions (-1 = any)
};

// The data arguments of an operation that can join a chain ({"x"} or {"x", "y"}); empty when it
// cannot (not elementwise, not a single float tensor output).
std::vector<std::string> fusableArguments(const Operation &op);

// The link `op` forms when the running value arrives through `chainArg`. `constant` returns a
// parameter's value by argument name when it is a load-time constant, else null. Nothing when a
// parameter is not constant or not valid (the unfused kernel then reports it).
std::optional<FusedLink> fusedLinkFor(const Operation &op, const std::string &chainArg,
                                      const std::function<const Tensor *(const std::string &)> &constant);

// Runs the chain in one pass. Returns false without producing anything when the values don't fit
// the fused form (an integer operand, a side operand that would widen the shape, a shape that
// contradicts a declaration): the caller then runs the operations one by one. `reusable`, when
// given, is the head's own slot, no longer needed afterwards: its buffer takes the result if
// nothing else holds it.
bool runFusedChain(const std::vector<FusedLink> &links, const Tensor &head,
                   const std::vector<const Tensor *> &sides, Tensor &out, Tensor *reusable);

// Applies a unary link to `n` values in place, rounding to fp16 after it when the link's result is
// declared so (as a chain does after each link).
void runUnaryLink(const FusedLink &link, float *values, int64_t n);

// Rounds `n` values to half precision when `half`, then applies `link` (when not null) and rounds
// its results likewise (a link declared fp16 rounds them itself: rounding again changes nothing).
void finishValues(const FusedLink *link, bool half, float *values, int64_t n);

// Chains are formed at load while this is on (the default); tests turn it off to compare.
void setElementwiseFusion(bool enabled);
bool elementwiseFusion();

} // namespace platform::coreml::mil
