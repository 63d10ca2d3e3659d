#pragma once
#include <cstdint>

namespace platform::coreml::mil {

// Activations over runs of floats, several lanes at a time. Each element's result
// depends only on its input (never on its position or the run length), so split or fused passes
// compute exactly the same values. Accurate to about two units in the last place; `out` may be
// `in`. The AVX2 and AVX-512 paths use fused multiply-adds and agree bit for bit; the generic path
// rounds products and sums apart, so its results may differ from theirs in the last bits.
void expRun(const float *in, float *out, int64_t n);
void sigmoidRun(const float *in, float *out, int64_t n); // 1 / (1 + e^-x)
void reluRun(const float *in, float *out, int64_t n);    // x > 0 ? x : +0, exact
void siluRun(const float *in, float *out, int64_t n);    // x / (1 + e^-x), one quotient
// gelu's approximations, each one quotient: x / (1 + e^-2u) with u = sqrt(2/pi) (x + 0.044715 x^3),
// which equals 0.5 x (1 + tanh(u)), and x / (1 + e^(-1.702 x)).
void geluTanhRun(const float *in, float *out, int64_t n);
void geluSigmoidRun(const float *in, float *out, int64_t n);
// tanh, erf and exact gelu (0.5 x (1 + erf(x / sqrt 2))) from polynomial fits: within one unit in
// the last place of the correctly rounded tanh and erf (the scalar forms in ElementwiseOps.h stay
// as their reference).
void tanhRun(const float *in, float *out, int64_t n);
void erfRun(const float *in, float *out, int64_t n);
void geluExactRun(const float *in, float *out, int64_t n);

// Passes of softmax and layer_norm rows, with the same bits at every vector width (the exponential
// as above):
// out = e^(in - shift); values *= by; out = (in - mean) * scale * gamma + beta (gamma and beta may be
// null for 1 and 0).
void expShiftedRun(const float *in, float *out, int64_t n, float shift);
// expShiftedRun, returning rowSum(out, n) with the same bits, from one pass.
float expShiftedSumRun(const float *in, float *out, int64_t n, float shift);
void scaleRun(float *values, int64_t n, float by);
void normaliseRun(const float *in, float *out, int64_t n, float mean, float scale, const float *gamma,
                  const float *beta);
// Blocks of whole rows (`rows` rows of n, contiguous) behind one dispatch, each row with the bits of
// the passes above: layer_norm's out = (in - mean) * (1 / sqrt(variance + epsilon)) * gamma + beta,
// the mean and variance as rowSum(in, n) / n and rowSquaredDeviation(in, n, mean) / n give them;
// softmax's out = e^(in - rowMax) * (1 / sum), the sum as expShiftedSumRun gives it.
void layerNormRows(const float *in, float *out, int64_t rows, int64_t n, float epsilon, const float *gamma,
                   const float *beta);
void softmaxRows(const float *in, float *out, int64_t rows, int64_t n);

// out[j] = a[j] op b[j] along a run where each operand steps by 1 or repeats one value (stride 0;
// not both). Exact operations, so the same bits at every width.
using ArithmeticRun = void (*)(const float *a, int64_t strideA, const float *b, int64_t strideB, float *out,
                               int64_t n);
void addRun(const float *a, int64_t strideA, const float *b, int64_t strideB, float *out, int64_t n);
void subRun(const float *a, int64_t strideA, const float *b, int64_t strideB, float *out, int64_t n);
void mulRun(const float *a, int64_t strideA, const float *b, int64_t strideB, float *out, int64_t n);

// Row reductions with the same bits at every vector width: the sum, the sum of (x - mean)^2 and the
// largest value (NaN passed over; -inf for an empty row).
float rowSum(const float *values, int64_t n);
float rowSquaredDeviation(const float *values, int64_t n, float mean);
float rowMax(const float *values, int64_t n);

} // namespace platform::coreml::mil
