#pragma once
#include "platform/coreml/mil/OpContext.h"
#include "platform/coreml/mil/Tensor.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::coreml::mil {

struct ConvGeometry {
    int64_t spatial = 0;
    Shape in, kernel, out, stride, dilation, padBefore, padAfter;
};

// Effective padding and output sizes per spatial dimension.
ConvGeometry convGeometry(OpContext &ctx, const Shape &xShape, const Shape &wShape, bool transpose);

// Lifts 1-D/2-D geometry to 3-D so one loop nest serves all ranks.
template <typename T> std::array<int64_t, 3> lift(const std::vector<T> &v, int64_t fill) {
    std::array<int64_t, 3> out{fill, fill, fill};
    const std::size_t offset = 3 - v.size();
    for (std::size_t i = 0; i < v.size(); ++i)
        out[offset + i] = v[i];
    return out;
}

using Dims3 = std::array<int64_t, 3>;

// One convolution's sizes with 1-D and 2-D geometry lifted to 3-D.
struct ConvDims {
    int64_t N = 0, Cin = 0, Cout = 0, groups = 1;
    Dims3 in{}, kernel{}, out{}, stride{}, dilation{}, padBefore{};
    int64_t inSize() const { return in[0] * in[1] * in[2]; }
    int64_t outSize() const { return out[0] * out[1] * out[2]; }
    int64_t kernelSize() const { return kernel[0] * kernel[1] * kernel[2]; }
};

// Applied to `n` values of one output channel's row once they hold the convolution's sums: the
// rounding to the declared type and a fused activation.
using FinishRow = std::function<void(float *values, int64_t n)>;

// Input positions along dimension `d` from a direct sum's first tap to its last: the zero border a
// depthwise convolution gives its input so that every tap reads inside it. [low, low + size).
struct TapSpan {
    int64_t low = 0, size = 0;
};
TapSpan tapSpan(const ConvDims &c, std::size_t d);

// Channel `co`'s bias (when there is one), then `finish` (when set), on `n` of its sums.
void completeSums(const float *bias, const FinishRow &finish, int64_t co, float *values, int64_t n);

// Taps up to which a convolution of one input channel sums its taps directly as a depthwise one
// does: a product with so short an inner dimension runs far below its kernel's speed.
constexpr int64_t kFewTaps = 32;

// A direct loop does several times less per multiply-add than a product's kernel: its work is
// weighed accordingly when claiming threads.
constexpr int64_t kDirectLoopCost = 8;

// A conv operation as its kernel runs it for an input of a given shape: everything but the input's
// values, read and checked before any output is made.
struct ConvSetup {
    ConvDims c;
    Tensor weight; // as float; empty when the weight was packed at load
    Tensor bias;   // as float, or empty
    DataType type = DataType::F32;
    Shape outShape;
    bool pointwise = false; // reads its input in place as a product's operand
    FinishRow finish;       // empty when there is nothing to do after the bias

    // Each output channel sums the taps of one input channel directly (depthwise, or a first layer
    // over one input channel with a small kernel) rather than through a product.
    bool sumsTapsDirectly() const {
        return !weight.shape.empty() && c.groups == c.Cin &&
               (c.groups > 1 || (c.kernelSize() > 1 && c.kernelSize() <= kFewTaps));
    }
};

// Reads a conv's weight, bias and parameters from `ctx` for an input of shape `xShape`; fails
// through `ctx` as the kernel does.
ConvSetup convSetup(OpContext &ctx, const Shape &xShape);

} // namespace platform::coreml::mil
