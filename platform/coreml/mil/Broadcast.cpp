#include "platform/coreml/mil/Broadcast.h"

namespace platform::coreml::mil {

BroadcastPlan planBroadcast(const Shape &out, const std::vector<const Shape *> &operands) {
    const std::size_t rank = out.size();
    const std::size_t n = operands.size();
    // Per operand: its dims aligned to the output rank and contiguous strides over them.
    std::vector<std::vector<int64_t>> stridesFull(n, std::vector<int64_t>(rank, 0));
    std::vector<std::vector<bool>> broadcast(n, std::vector<bool>(rank, false));
    for (std::size_t k = 0; k < n; ++k) {
        const Shape &s = *operands[k];
        int64_t stride = 1;
        for (std::size_t d = rank; d-- > 0;) {
            const std::size_t offset = rank - s.size();
            const int64_t dim = d < offset ? 1 : s[d - offset];
            broadcast[k][d] = dim == 1 && out[d] != 1;
            stridesFull[k][d] = broadcast[k][d] ? 0 : stride;
            stride *= dim;
        }
    }
    BroadcastPlan plan;
    plan.strides.assign(n, {});
    std::vector<bool> previousFlags;
    for (std::size_t d = 0; d < rank; ++d) {
        if (out[d] == 1)
            continue;
        std::vector<bool> flags(n);
        for (std::size_t k = 0; k < n; ++k)
            flags[k] = broadcast[k][d];
        if (!plan.dims.empty() && flags == previousFlags) {
            plan.dims.back() *= out[d];
            for (std::size_t k = 0; k < n; ++k)
                plan.strides[k].back() = stridesFull[k][d];
        } else {
            plan.dims.push_back(out[d]);
            for (std::size_t k = 0; k < n; ++k)
                plan.strides[k].push_back(stridesFull[k][d]);
        }
        previousFlags = std::move(flags);
    }
    if (plan.dims.empty()) {
        // All-ones output: one element.
        plan.dims.push_back(1);
        for (std::size_t k = 0; k < n; ++k)
            plan.strides[k].push_back(0);
    }
    return plan;
}

} // namespace platform::coreml::mil
