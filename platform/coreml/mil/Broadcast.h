#pragma once
#include "platform/coreml/mil/Tensor.h"

#include <algorithm>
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

// Calls run(outOffset, operandOffsets, length) for the innermost runs covering output elements
// [begin, end) of a broadcast plan; operand k's element j of the run is at
// operandOffsets[k] + j * plan.strides[k].back().
template <typename Run> void forEachRunIn(const BroadcastPlan &plan, int64_t begin, int64_t end, Run &&run) {
    const std::size_t rank = plan.dims.size();
    const std::size_t n = plan.strides.size();
    if (begin >= end)
        return;
    // Small plans (nearly all) keep their counters on the stack: this runs per block of a pass.
    constexpr std::size_t kOnStack = 8;
    int64_t indexOnStack[kOnStack] = {}, offsetsOnStack[kOnStack] = {};
    std::vector<int64_t> indexOnHeap(rank > kOnStack ? rank : 0, 0), offsetsOnHeap(n > kOnStack ? n : 0, 0);
    int64_t *index = rank > kOnStack ? indexOnHeap.data() : indexOnStack;
    int64_t *offsets = n > kOnStack ? offsetsOnHeap.data() : offsetsOnStack;
    int64_t rest = begin;
    for (std::size_t d = rank; d-- > 0;) {
        index[d] = rest % plan.dims[d];
        rest /= plan.dims[d];
        for (std::size_t k = 0; k < n; ++k)
            offsets[k] += index[d] * plan.strides[k][d];
    }
    const std::size_t last = rank - 1;
    int64_t pos = begin;
    while (pos < end) {
        const int64_t length = std::min(plan.dims[last] - index[last], end - pos);
        run(pos, offsets, length);
        pos += length;
        if (pos >= end)
            break;
        // Back to the start of the row, then carry into the outer dimensions.
        for (std::size_t k = 0; k < n; ++k)
            offsets[k] -= index[last] * plan.strides[k][last];
        index[last] = 0;
        for (std::size_t d = last; d-- > 0;) {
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

// Calls row(outOffset, operandOffsets, length) for each innermost run of the output.
template <typename Row> void forEachRow(const BroadcastPlan &plan, Row &&row) {
    int64_t total = 1;
    for (int64_t d : plan.dims)
        total *= d;
    forEachRunIn(plan, 0, total, row);
}

// One innermost run of out[j] = f(a[j], b[j]); the common stride cases are plain loops so they
// vectorise.
template <typename TA, typename TB, typename TO, typename F>
void binaryRun(const TA *pa, int64_t strideA, const TB *pb, int64_t strideB, TO *po, int64_t n, F &f) {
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
        binaryRun(a + offs[0], strideA, b + offs[1], strideB, out + o, n, f);
    });
}

} // namespace platform::coreml::mil
