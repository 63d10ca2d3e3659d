#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>

// Small vector routines in the spirit of vDSP, at the widest vector level the CPU has. The elementwise
// ones give the plain scalar loop's bits at every level; an output may be its input (the same
// pointer), never a partial overlap.
namespace platform::dsp {

// out[i] = a[i] * b[i]
void multiply(const float *a, const float *b, float *out, std::size_t n);

// sum(a[i] * b[i]) in single precision, in eight interleaved partial sums (a fixed order, so the
// result repeats exactly).
float dotProduct(const float *a, const float *b, std::size_t n);

// sum(a[i]^2), summed as dotProduct sums.
float sumOfSquares(const float *a, std::size_t n);

// sum(a[i]^2) in double, added in order: a finite value past about 1.8e19 squares beyond the float
// range, and a float sum stops growing past 2^24 terms.
double sumOfSquaresInDouble(const float *a, std::size_t n);

// sqrt(sumOfSquares(a, n) / n) in single precision; 0 for no values.
float rootMeanSquare(const float *a, std::size_t n);

// out[i] = re(in[i])^2 + im(in[i])^2
void squaredMagnitudes(const std::complex<float> *in, float *out, std::size_t n);

// out[i] = sqrt(re(in[i])^2 + im(in[i])^2), the square root of squaredMagnitudes' value (not hypot).
void magnitudes(const std::complex<float> *in, float *out, std::size_t n);

// out[i] = sqrt(in[i]), correctly rounded.
void squareRoot(const float *in, float *out, std::size_t n);

// Rows of a banded matrix times several columns at once: for each band b and column c,
// out[b * columns + c] = sum of weights[b * rowStride + k] * values[k * columns + c] over k in
// [begin[b], end[b]), added in order of k from +0. The columns lie side by side so that several sums
// run in vector lanes (frames of a spectrogram through a filterbank, for example).
void bandedProduct(const float *weights, std::size_t rowStride, const int *begin, const int *end,
                   std::size_t bands, const float *values, std::size_t columns, float *out);

// out[c * outStride + r] = in[r * inStride + c] for r < rows and c < columns: rows turned into
// columns (frames of a spectrum into the side-by-side layout bandedProduct reads, for example). The
// two must not overlap.
void transpose(const float *in, std::size_t inStride, std::size_t rows, std::size_t columns, float *out,
               std::size_t outStride);

// Index of the largest value; the lowest index wins among equal values. n must be at least 1.
std::size_t maxIndex(const float *values, std::size_t n);

// IEEE half-precision bit patterns to single precision, exact (subnormals, infinities and NaN kept).
void convertHalfToFloat(const std::uint16_t *in, float *out, std::size_t n);

} // namespace platform::dsp

namespace platform::dsp {

// out[i] = in[i] clamped to [low, high]; NaN stays NaN.
void clip(const float *in, float low, float high, float *out, std::size_t n);

// out[i] = -in[i]
void negate(const float *in, float *out, std::size_t n);

// out[i] = a[i] - b[i]
void subtract(const float *a, const float *b, float *out, std::size_t n);

// out[i] = a[i] + b[i]
void add(const float *a, const float *b, float *out, std::size_t n);

// out[i] = in[i] + scalar
void addScalar(const float *in, float scalar, float *out, std::size_t n);

// out[i] = in[i] - scalar
void subtractScalar(const float *in, float scalar, float *out, std::size_t n);

// out[i] = a[i] + b[i] * scale, the product rounded before the sum
void scaledSum(const float *a, const float *b, float scale, float *out, std::size_t n);

// out[i] = (in[i] - centre) / divisor, a true division (not a product by the reciprocal)
void standardise(const float *in, float centre, float divisor, float *out, std::size_t n);

// Rows of a filter whose taps all lie inside its input: for r < rows and i < n,
// out[r * outRowStride + i] = sum over t < count of taps[t][r * inRowStride + i * stride] * weights[t],
// added in order of t from +0, each product rounded before the sum. Vector lanes serve strides 1
// and 2; a row reads no value past its last tap's last.
void tapSums(const float *const *taps, const float *weights, std::size_t count, std::size_t stride,
             std::size_t rows, std::size_t inRowStride, float *out, std::size_t outRowStride, std::size_t n);

// tapSums of `channels` filters over the same taps, each with the bits tapSums gives it: filter c
// has its weights at weights + c * count and its outputs at out + c * outChannelStride. The taps of
// each vector of outputs are read once for all of them.
void channelTapSums(const float *const *taps, const float *weights, std::size_t count, std::size_t channels,
                    std::size_t stride, std::size_t rows, std::size_t inRowStride, float *out,
                    std::size_t outChannelStride, std::size_t outRowStride, std::size_t n);

// out[i] = ln(in[i]), with the bits of libm's logf at every level
void naturalLog(const float *in, float *out, std::size_t n);

// out[i] = e^in[i], with the bits of libm's expf at every level
void exponential(const float *in, float *out, std::size_t n);

// out[i] = ln(1 + in[i]), accurate for small in[i]
void logOnePlus(const float *in, float *out, std::size_t n);

} // namespace platform::dsp
