#include "platform/coreml/mil/ConvPairKernel.h"

#include "platform/coreml/mil/ConvSetup.h"
#include "platform/coreml/mil/ScratchSpace.h"
#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::coreml::mil {

using platform::dsp::ComputeThreads;

namespace {

bool allFinite(const Tensor &t) {
    return std::all_of(t.f(), t.f() + t.numel(), [](float v) { return std::isfinite(v); });
}

// Only rows and columns: the depth the 3-D lift adds is a single position.
bool planar(const ConvDims &c) {
    return c.in[0] == 1 && c.kernel[0] == 1 && c.out[0] == 1 && c.padBefore[0] == 0;
}

// Input rows that `outputs` consecutive output rows read.
int64_t rowsRead(const ConvDims &c, int64_t outputs) {
    return (outputs - 1) * c.stride[1] + (c.kernel[1] - 1) * c.dilation[1] + 1;
}

// Taps of a filter over a zero-bordered buffer of `columns` floats per row: the start of tap
// (kh, kw) for output (0, 0), whose input row is the buffer's row 0.
void tapStarts(const ConvDims &c, const float *buffer, int64_t columns, int64_t low,
               std::vector<const float *> &starts) {
    starts.clear();
    for (int64_t kh = 0; kh < c.kernel[1]; ++kh)
        for (int64_t kw = 0; kw < c.kernel[2]; ++kw)
            starts.push_back(buffer + kh * c.dilation[1] * columns + kw * c.dilation[2] - c.padBefore[2] -
                             low);
}

} // namespace

bool runConvPair(OpContext &first, OpContext &second) {
    if (first.packedWeight || second.packedWeight)
        return false;
    const Tensor x = first.require("x").asFloat();
    const ConvSetup a = convSetup(first, x.shape);
    const ValueType &between = first.op().outputs[0].type;
    if (!a.sumsTapsDirectly() || between.kind != ValueType::Kind::Tensor || !isFloat(between.dataType) ||
        !shapeMatchesDeclared(a.outShape, between))
        return false;
    const ConvSetup b = convSetup(second, a.outShape);
    const ConvDims &ca = a.c, &cb = b.c;
    if (b.weight.shape.empty() || cb.groups != cb.Cin || cb.Cout != cb.Cin || !planar(ca) || !planar(cb) ||
        ca.N == 0 || ca.outSize() == 0 || cb.outSize() == 0 || !allFinite(a.weight) || !allFinite(b.weight))
        return false;

    const int64_t C = ca.Cout, cogA = C / ca.Cin, N = ca.N;
    const int64_t H0 = ca.in[1], W0 = ca.in[2], H1 = ca.out[1], W1 = ca.out[2], H2 = cb.out[1],
                  W2 = cb.out[2];
    const int64_t inSizeA = ca.inSize(), outSizeB = cb.outSize(), kA = ca.kernelSize(), kB = cb.kernelSize();
    const TapSpan colsA = tapSpan(ca, 2), colsB = tapSpan(cb, 2);
    // Channels whose band is summed at once: they share the first's taps, and their band rows stay
    // in a core's L2 cache while the second reads them.
    constexpr int64_t kChannelBlock = 16;
    constexpr int64_t kBandFloats = int64_t{1} << 15;
    const int64_t rowsFit = kBandFloats / (kChannelBlock * colsB.size);
    const int64_t bandRows = std::clamp<int64_t>((rowsFit - rowsRead(cb, 1)) / cb.stride[1] + 1, 1, H2);
    const int64_t bandSpan = rowsRead(cb, bandRows);                // the first's rows a band reads
    const int64_t channelFloats = bandSpan * colsB.size;            // one channel's band of them
    const int64_t copyFloats = rowsRead(ca, bandSpan) * colsA.size; // the input rows they read
    const auto leaseFloats = static_cast<std::size_t>(copyFloats + kChannelBlock * channelFloats);
    const int64_t bands = (H2 + bandRows - 1) / bandRows;

    Tensor &out = second.makeOutput(0, b.type, b.outShape);
    float *y = out.fw();
    const float *wA = a.weight.f(), *wB = b.weight.f();
    ScratchSpace &scratch = first.workspace();

    // Work items are a band of one image's rows for one block of channels, numbered
    // (n * bands + band) * blocks + block: a part's items share their bands' input rows.
    const int64_t blocksPerInput = (cogA + kChannelBlock - 1) / kChannelBlock,
                  blocks = ca.Cin * blocksPerInput;
    // Items [begin, end). Borders are zeroed once per lease: every pass writes inside them only.
    auto run = [&](int64_t begin, int64_t end) {
        const ScratchSpace::Lease lease = scratch.lease(leaseFloats);
        std::fill_n(lease.floats(), leaseFloats, 0.0f);
        float *copy = lease.floats(), *band = copy + copyFloats;
        std::vector<const float *> starts;
        int64_t heldBand = -1, heldInput = -1; // what `copy` holds
        for (int64_t item = begin; item < end; ++item) {
            const int64_t imageBand = item / blocks, block = item % blocks;
            const int64_t n = imageBand / bands, oh = imageBand % bands * bandRows,
                          rows = std::min(bandRows, H2 - oh);
            const int64_t ci = block / blocksPerInput,
                          c0 = ci * cogA + block % blocksPerInput * kChannelBlock;
            const int64_t c1 = std::min(c0 + kChannelBlock, (ci + 1) * cogA);
            // The band's rows of the first's output, [top, top + span); those in [a0, a1) exist.
            const int64_t top = oh * cb.stride[1] - cb.padBefore[1], span = rowsRead(cb, rows);
            const int64_t a0 = std::clamp<int64_t>(top, 0, H1), a1 = std::clamp<int64_t>(top + span, a0, H1);
            if (a1 > a0) {
                if (imageBand != heldBand || ci != heldInput) {
                    const int64_t inputTop = a0 * ca.stride[1] - ca.padBefore[1];
                    const float *plane = x.f() + (n * ca.Cin + ci) * inSizeA;
                    for (int64_t r = 0; r < rowsRead(ca, a1 - a0); ++r) {
                        const int64_t ih = inputTop + r;
                        float *row = copy + r * colsA.size;
                        if (ih >= 0 && ih < H0)
                            std::copy_n(plane + ih * W0, W0, row - colsA.low);
                        else
                            std::fill_n(row, colsA.size, 0.0f);
                    }
                    heldBand = imageBand;
                    heldInput = ci;
                }
                tapStarts(ca, copy, colsA.size, colsA.low, starts);
                platform::dsp::channelTapSums(
                    starts.data(), wA + c0 * kA, static_cast<std::size_t>(kA),
                    static_cast<std::size_t>(c1 - c0), static_cast<std::size_t>(ca.stride[2]),
                    static_cast<std::size_t>(a1 - a0), static_cast<std::size_t>(ca.stride[1] * colsA.size),
                    band + (a0 - top) * colsB.size - colsB.low, static_cast<std::size_t>(channelFloats),
                    static_cast<std::size_t>(colsB.size), static_cast<std::size_t>(W1));
                // Each channel's rows are completed in one run, borders included (one call instead
                // of one per row), and the borders zeroed again after.
                const int64_t right = W1 - colsB.low;
                for (int64_t co = c0; co < c1; ++co) {
                    float *first = band + (co - c0) * channelFloats + (a0 - top) * colsB.size;
                    completeSums(a.bias.f(), a.finish, co, first, (a1 - a0) * colsB.size);
                    for (float *row = first; row < first + (a1 - a0) * colsB.size; row += colsB.size) {
                        std::fill(row, row - colsB.low, 0.0f);
                        std::fill(row + right, row + colsB.size, 0.0f);
                    }
                }
            }
            // Rows of the band in the second's padding, [0, lo) and [hi, span), hold zeros.
            const int64_t lo = std::clamp<int64_t>(a0 - top, 0, span),
                          hi = std::clamp<int64_t>(a1 - top, lo, span);
            for (int64_t co = c0; co < c1; ++co) {
                float *channel = band + (co - c0) * channelFloats;
                std::fill(channel, channel + lo * colsB.size, 0.0f);
                std::fill(channel + hi * colsB.size, channel + span * colsB.size, 0.0f);
                tapStarts(cb, channel, colsB.size, colsB.low, starts);
                float *yc = y + (n * C + co) * outSizeB + oh * W2;
                platform::dsp::channelTapSums(starts.data(), wB + co * kB, static_cast<std::size_t>(kB), 1,
                                              static_cast<std::size_t>(cb.stride[2]),
                                              static_cast<std::size_t>(rows),
                                              static_cast<std::size_t>(cb.stride[1] * colsB.size), yc,
                                              static_cast<std::size_t>(outSizeB),
                                              static_cast<std::size_t>(W2), static_cast<std::size_t>(W2));
                completeSums(b.bias.f(), b.finish, co, yc, rows * W2);
            }
        }
    };
    const ComputeThreads::Claim claim(N * C * (ca.outSize() * kA + outSizeB * kB) * kDirectLoopCost);
    const int64_t items = N * bands * blocks;
    if (claim.threads() <= 1) {
        run(0, items);
    } else {
        const int64_t parts = std::min<int64_t>(items, int64_t{4} * claim.threads());
        scratch.reserve(claim.threads(), leaseFloats);
        ComputeThreads::run(claim.threads(), parts,
                            [&](int64_t part) { run(items * part / parts, items * (part + 1) / parts); });
    }
    second.outputsHoldDeclaredHalves = b.type == DataType::F16;
    return true;
}

} // namespace platform::coreml::mil
