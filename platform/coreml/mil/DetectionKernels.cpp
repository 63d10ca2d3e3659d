// non_maximum_suppression (the ios15 [n, B, 4] and ios17 [n, 4, B] layouts).
#include "platform/coreml/mil/OpContext.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace platform::coreml::mil {

namespace {

struct Box {
    float x0, y0, x1, y1;
};

float iou(const Box &a, const Box &b) {
    const float w = std::max(0.0f, std::min(a.x1, b.x1) - std::max(a.x0, b.x0));
    const float h = std::max(0.0f, std::min(a.y1, b.y1) - std::max(a.y0, b.y0));
    const float inter = w * h;
    const float uni = (a.x1 - a.x0) * (a.y1 - a.y0) + (b.x1 - b.x0) * (b.y1 - b.y0) - inter;
    return uni > 0 ? inter / uni : 0.0f;
}

void nmsKernel(OpContext &ctx) {
    const bool v17 = ctx.opset() >= 17;
    const Tensor boxes = ctx.require("boxes").asFloat(), scores = ctx.require("scores").asFloat();
    if (boxes.shape.size() != 3 || scores.shape.size() != 3 || boxes.shape[0] != scores.shape[0])
        ctx.fail("boxes and scores must be rank 3 with one batch");
    const int64_t n = boxes.shape[0];
    const int64_t B = v17 ? boxes.shape[2] : boxes.shape[1];
    const int64_t K = v17 ? scores.shape[1] : scores.shape[2];
    if ((v17 ? boxes.shape[1] : boxes.shape[2]) != 4 || (v17 ? scores.shape[2] : scores.shape[1]) != B)
        ctx.fail(v17 ? "boxes must be [n, 4, B] and scores [n, K, B]"
                     : "boxes must be [n, B, 4] and scores [n, B, K]");
    const float iouThreshold = static_cast<float>(ctx.floatParam("iou_threshold"));
    const float scoreThreshold = v17 ? -INFINITY : static_cast<float>(ctx.floatParam("score_threshold"));
    const int64_t maxBoxes = ctx.intParam("max_boxes");
    if (maxBoxes < 1)
        ctx.fail("max_boxes must be positive");
    const bool perClass = ctx.boolParam("per_class_suppression", false);
    auto boxAt = [&](int64_t b, int64_t i, int64_t c) {
        return v17 ? boxes.f()[(b * 4 + c) * B + i] : boxes.f()[(b * B + i) * 4 + c];
    };
    auto scoreAt = [&](int64_t b, int64_t i, int64_t k) {
        return v17 ? scores.f()[(b * K + k) * B + i] : scores.f()[(b * B + i) * K + k];
    };
    Tensor &outBoxes =
        ctx.makeOutput(0, ctx.require("boxes").dataType, v17 ? Shape{n, 4, maxBoxes} : Shape{n, maxBoxes, 4});
    Tensor &outScores = ctx.makeOutput(1, ctx.require("scores").dataType,
                                       v17 ? Shape{n, K, maxBoxes} : Shape{n, maxBoxes, K});
    Tensor &outIndices = ctx.makeOutput(2, DataType::I32, {n, maxBoxes});
    std::fill(outBoxes.fw(), outBoxes.fw() + outBoxes.numel(), 0.0f);
    std::fill(outScores.fw(), outScores.fw() + outScores.numel(), 0.0f);
    std::fill(outIndices.iw(), outIndices.iw() + outIndices.numel(), -1);
    Tensor *counts = nullptr;
    if (!v17 && ctx.outputs.size() > 3)
        counts = &ctx.makeOutput(3, DataType::I32, {n});
    for (int64_t b = 0; b < n; ++b) {
        std::vector<Box> corners(static_cast<std::size_t>(B));
        std::vector<float> best(static_cast<std::size_t>(B));
        std::vector<int64_t> bestClass(static_cast<std::size_t>(B));
        for (int64_t i = 0; i < B; ++i) {
            const float cx = boxAt(b, i, 0), cy = boxAt(b, i, 1), w = boxAt(b, i, 2), h = boxAt(b, i, 3);
            corners[static_cast<std::size_t>(i)] = {cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
            int64_t arg = 0;
            for (int64_t k = 1; k < K; ++k)
                if (scoreAt(b, i, k) > scoreAt(b, i, arg))
                    arg = k;
            best[static_cast<std::size_t>(i)] = K ? scoreAt(b, i, arg) : 0.0f;
            bestClass[static_cast<std::size_t>(i)] = arg;
        }
        std::vector<int64_t> order(static_cast<std::size_t>(B));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t c) {
            return best[static_cast<std::size_t>(a)] > best[static_cast<std::size_t>(c)];
        });
        std::vector<int64_t> kept;
        for (int64_t i : order) {
            if (static_cast<int64_t>(kept.size()) >= maxBoxes)
                break;
            if (!(best[static_cast<std::size_t>(i)] >= scoreThreshold))
                continue;
            bool suppressed = false;
            for (int64_t j : kept) {
                if (perClass &&
                    bestClass[static_cast<std::size_t>(j)] != bestClass[static_cast<std::size_t>(i)])
                    continue;
                if (iou(corners[static_cast<std::size_t>(i)], corners[static_cast<std::size_t>(j)]) >
                    iouThreshold) {
                    suppressed = true;
                    break;
                }
            }
            if (!suppressed)
                kept.push_back(i);
        }
        for (std::size_t s = 0; s < kept.size(); ++s) {
            const int64_t i = kept[s], slot = static_cast<int64_t>(s);
            outIndices.iw()[b * maxBoxes + slot] = static_cast<int32_t>(i);
            for (int64_t c = 0; c < 4; ++c)
                (v17 ? outBoxes.fw()[(b * 4 + c) * maxBoxes + slot]
                     : outBoxes.fw()[(b * maxBoxes + slot) * 4 + c]) = boxAt(b, i, c);
            for (int64_t k = 0; k < K; ++k)
                (v17 ? outScores.fw()[(b * K + k) * maxBoxes + slot]
                     : outScores.fw()[(b * maxBoxes + slot) * K + k]) = scoreAt(b, i, k);
        }
        if (counts)
            counts->iw()[b] = static_cast<int32_t>(kept.size());
    }
}

} // namespace

void registerDetectionKernels(KernelTable &t) {
    t["non_maximum_suppression"] = nmsKernel;
}

} // namespace platform::coreml::mil
