#pragma once
#include "platform/coreml/mil/Tensor.h"

#include <cstdint>
#include <vector>

namespace platform::coreml::mil {

// Iteration plan for NumPy broadcasting: dimensions of the output coalesced where every operand
// agrees on being broadcast or not, with per-operand element strides (0 = broadcast).
struct BroadcastPlan {
    std::vector<int64_t> dims;
    std::vector<std::vector<int64_t>> strides; // one per operand
};

BroadcastPlan planBroadcast(const Shape &out, const std::vector<const Shape *> &operands);

// Calls row(outOffset, operandOffsets, length) for each innermost run of the output.
template <typename Row> void forEachRow(const BroadcastPlan &plan, Row &&row) {
    const std::size_t rank = plan.dims.size();
    const std::size_t n = plan.strides.size();
    std::vector<int64_t> offsets(n, 0);
    if (rank == 0) {
        row(int64_t{0}, offsets.data(), int64_t{1});
        return;
    }
    const int64_t inner = plan.dims[rank - 1];
    int64_t outer = 1;
    for (std::size_t d = 0; d + 1 < rank; ++d)
        outer *= plan.dims[d];
    std::vector<int64_t> index(rank, 0);
    for (int64_t o = 0; o < outer; ++o) {
        row(o * inner, offsets.data(), inner);
        for (std::size_t d = rank - 1; d-- > 0;) {
            ++index[d];
            for (std::size_t k = 0; k < n; ++k)
                offsets[k] += plan.strides[k][d];
            if (index[d] < plan.dims[d])
                break;
            for (std::size_t k = 0; k < n; ++k)
                offsets[k] -= plan.strides[k][d] * plan.dims[d];
            index[d] = 0;
        }
    }
}

// out[i] = f(a[i], b[i]) with broadcasting; the inner loops are plain so they vectorise.
template <typename TA, typename TB, typename TO, typename F>
void broadcastBinary(const TA *a, const Shape &sa, const TB *b, const Shape &sb, TO *out, const Shape &so,
                     F f) {
    const BroadcastPlan plan = planBroadcast(so, {&sa, &sb});
    const std::size_t last = plan.dims.empty() ? 0 : plan.dims.size() - 1;
    const int64_t strideA = plan.dims.empty() ? 0 : plan.strides[0][last];
    const int64_t strideB = plan.dims.empty() ? 0 : plan.strides[1][last];
    forEachRow(plan, [&](int64_t o, const int64_t *offs, int64_t n) {
        const TA *pa = a + offs[0];
        const TB *pb = b + offs[1];
        TO *po = out + o;
        if (strideA == 1 && strideB == 1) {
            for (int64_t j = 0; j < n; ++j)
                po[j] = f(pa[j], pb[j]);
        } else if (strideA == 0 && strideB == 1) {
            const TA x = pa[0];
            for (int64_t j = 0; j < n; ++j)
                po[j] = f(x, pb[j]);
        } else if (strideA == 1 && strideB == 0) {
            const TB y = pb[0];
            for (int64_t j = 0; j < n; ++j)
                po[j] = f(pa[j], y);
        } else {
            for (int64_t j = 0; j < n; ++j)
                po[j] = f(pa[j * strideA], pb[j * strideB]);
        }
    });
}

} // namespace platform::coreml::mil
