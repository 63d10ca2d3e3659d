#pragma once
// The encoder through oneDNN alone, as a reference CPU runtime would run it: the matrix products of
// BareProducts (the same sgemm calls) and, between them in the model's order, the layers that are
// not products, each through oneDNN's own fp32 primitive on its OpenMP threads:
//   front end: relu over conv0's plane; each stage's depthwise 3x3 stride-2 convolution (groups =
//   channels, with its bias), and the relu after its pointwise product;
//   blocks: layer norms, silu, the halved feed-forward and plain residual adds, the attention's
//   scaled scores plus position bias and their softmax, the GLU's sigmoid and product, the
//   depthwise convolution over frames, batch norm and silu; the final layer norm.
// Left out, as pure data movement: transposes, reshapes and the GLU's split (its halves are taken
// as the product's two dense halves). Also left out: the linears' bias adds, which a runtime folds
// into its product, and BareProducts leaves out too. Planes are channels last, as the products
// leave them.
#include "bench/encoder/EncoderModel.h"

#include <benchmark/benchmark.h>
#if __has_include(<oneapi/dnnl/dnnl.hpp>)
#include <oneapi/dnnl/dnnl.hpp>
#else
#include <dnnl.hpp>
#endif

#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace encoderbench {

class BareLayers {
public:
    explicit BareLayers(const EncoderShape &shape)
        : s_(shape), engine_(dnnl::engine::kind::cpu, 0), stream_(engine_) {
        build();
        stream_.wait(); // the weight reorders
    }
    BareLayers(const BareLayers &) = delete;
    BareLayers &operator=(const BareLayers &) = delete;

    // Products and layers, in the model's order.
    void run() { pass(true); }
    // The layers alone: the work BareProducts leaves out.
    void runLayers() { pass(false); }

private:
    using tag = dnnl::memory::format_tag;
    using Dims = dnnl::memory::dims;
    using Args = std::unordered_map<int, dnnl::memory>;

    struct Step {
        bool product;
        std::function<void()> run;
    };

    // The blocks' shared intermediates.
    struct Scratch {
        float *h, *up, *out, *q, *k, *v, *scores, *context, *glu, *gated, *conv;
    };

    // Output size of a kernel-3, stride-2, pad-1 convolution.
    static int64_t halved(int64_t n) { return (n - 1) / 2 + 1; }

    static dnnl::memory::desc flat(int64_t rows, int64_t cols) {
        return {{rows, cols}, dnnl::memory::data_type::f32, tag::ab};
    }

    void pass(bool products) {
        for (const Step &step : steps_)
            if (products || !step.product)
                step.run();
        stream_.wait();
        benchmark::DoNotOptimize(x_);
    }

    // Seeded noise uniform in [-scale, scale), or all `fill` when scale is 0, so that no layer sees
    // degenerate input. The storage never moves.
    float *buffer(int64_t n, float scale = 1.0f, float fill = 0.0f) {
        std::vector<float> b(static_cast<std::size_t>(n), fill);
        if (scale > 0)
            for (float &v : b)
                v = randomValue(seed_, scale);
        buffers_.push_back(std::move(b));
        return buffers_.back().data();
    }

    // A product's [rows, cols] weights, distinct per use so they stream from memory as the model's do.
    float *matrix(int64_t rows, int64_t cols) {
        return buffer(rows * cols, 1.0f / std::sqrt(static_cast<float>(cols)));
    }

    dnnl::memory wrap(const dnnl::memory::desc &md, const float *data) {
        return dnnl::memory(md, engine_, const_cast<float *>(data));
    }

    // y[m, n] = x[m, k] * w[n, k]^T, the call BareProducts makes.
    void product(int64_t m, int64_t n, int64_t k, const float *x, const float *w, float *y) {
        steps_.push_back({true, [=] { dnnl_sgemm('N', 'T', m, n, k, 1.0f, x, k, w, k, 0.0f, y, n); }});
    }

    void layer(const dnnl::primitive &p, Args args) {
        steps_.push_back({false, [this, p, args = std::move(args)] { p.execute(stream_, args); }});
    }

    // In place over `n` floats.
    void eltwise(dnnl::algorithm alg, float *data, int64_t n, float alpha = 0.0f) {
        const auto md = flat(1, n);
        const dnnl::eltwise_forward::primitive_desc pd(
            {dnnl::prop_kind::forward_inference, alg, md, alpha, 0.0f}, engine_);
        const dnnl::memory m = wrap(md, data);
        layer(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, m}, {DNNL_ARG_DST, m}});
    }

    // dst = (scale0 * a) op (scale1 * b) over `n` floats.
    void binary(dnnl::algorithm alg, const float *a, const float *b, float *dst, int64_t n,
                float scale0 = 1.0f, float scale1 = 1.0f) {
        const auto md = flat(1, n);
        dnnl::primitive_attr attr;
        if (scale0 != 1.0f)
            attr.set_scales(DNNL_ARG_SRC_0, 0, {scale0});
        if (scale1 != 1.0f)
            attr.set_scales(DNNL_ARG_SRC_1, 0, {scale1});
        const dnnl::binary::primitive_desc pd({alg, md, md, md}, attr, engine_);
        layer(dnnl::binary(pd),
              {{DNNL_ARG_SRC_0, wrap(md, a)}, {DNNL_ARG_SRC_1, wrap(md, b)}, {DNNL_ARG_DST, wrap(md, dst)}});
    }

    // Over the last axis of [frames, width].
    void layerNorm(const float *src, float *dst) {
        const auto md = flat(s_.frames, s_.width);
        const dnnl::memory::desc channels({s_.width}, dnnl::memory::data_type::f32, tag::x);
        const dnnl::layer_normalization_forward::primitive_desc pd(
            {dnnl::prop_kind::forward_inference, md, 1e-5f,
             dnnl::normalization_flags::use_scale | dnnl::normalization_flags::use_shift},
            engine_);
        layer(dnnl::layer_normalization_forward(pd),
              {{DNNL_ARG_SRC, wrap(md, src)},
               {DNNL_ARG_DST, wrap(md, dst)},
               {DNNL_ARG_SCALE, wrap(channels, buffer(s_.width, 0, 1))},
               {DNNL_ARG_SHIFT, wrap(channels, buffer(s_.width, 0.02f))}});
    }

    // Batch norm with its running statistics over channels-last [1, channels, 1, frames], in place
    // (4-D: oneDNN has no fast 3-D form).
    void batchNorm(float *data, int64_t channels, int64_t frames) {
        using dnnl::normalization_flags;
        const dnnl::memory::desc md({1, channels, 1, frames}, dnnl::memory::data_type::f32, tag::nhwc);
        const dnnl::memory::desc perChannel({channels}, dnnl::memory::data_type::f32, tag::x);
        const dnnl::batch_normalization_forward::primitive_desc pd(
            {dnnl::prop_kind::forward_inference, md, 1e-5f,
             normalization_flags::use_global_stats | normalization_flags::use_scale |
                 normalization_flags::use_shift},
            engine_);
        const dnnl::memory m = wrap(md, data);
        layer(dnnl::batch_normalization_forward(pd),
              {{DNNL_ARG_SRC, m},
               {DNNL_ARG_DST, m},
               {DNNL_ARG_MEAN, wrap(perChannel, buffer(channels, 0.02f))},
               {DNNL_ARG_VARIANCE, wrap(perChannel, buffer(channels, 0, 1))},
               {DNNL_ARG_SCALE, wrap(perChannel, buffer(channels, 0, 1))},
               {DNNL_ARG_SHIFT, wrap(perChannel, buffer(channels, 0.02f))}});
    }

    // Over the last axis of [rows, cols], in place.
    void softmax(float *data, int64_t rows, int64_t cols) {
        const auto md = flat(rows, cols);
        const dnnl::softmax_forward::primitive_desc pd({dnnl::prop_kind::forward_inference, md, 1}, engine_);
        const dnnl::memory m = wrap(md, data);
        layer(dnnl::softmax_forward(pd), {{DNNL_ARG_SRC, m}, {DNNL_ARG_DST, m}});
    }

    // Depthwise (groups = channels) convolution with bias of channels-last [1, c, in] into [1, c, out];
    // the weights {c, 1, 1, kh, kw} are reordered once into the layout the primitive picks.
    void depthwise(const float *src, float *dst, int64_t c, const Dims &in, const Dims &out,
                   const Dims &kernel, const Dims &strides, const Dims &pad) {
        using dnnl::memory;
        const auto f32 = memory::data_type::f32;
        const memory::desc srcMd({1, c, in[0], in[1]}, f32, tag::nhwc),
            dstMd({1, c, out[0], out[1]}, f32, tag::nhwc);
        const memory::desc weightsMd({c, 1, 1, kernel[0], kernel[1]}, f32, tag::goihw),
            biasMd({c}, f32, tag::x);
        const dnnl::convolution_forward::primitive_desc pd(
            {dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, srcMd,
             memory::desc({c, 1, 1, kernel[0], kernel[1]}, f32, tag::any), biasMd, dstMd, strides, pad, pad},
            engine_);
        const float fanIn = static_cast<float>(kernel[0] * kernel[1]);
        memory plain = wrap(weightsMd, buffer(c * kernel[0] * kernel[1], 1.0f / std::sqrt(fanIn)));
        memory weights = wrap(pd.weights_desc(),
                              buffer(static_cast<int64_t>(pd.weights_desc().get_size() / sizeof(float)), 0));
        dnnl::reorder(plain, weights).execute(stream_, plain, weights);
        layer(dnnl::convolution_forward(pd), {{DNNL_ARG_SRC, wrap(srcMd, src)},
                                              {DNNL_ARG_WEIGHTS, weights},
                                              {DNNL_ARG_BIAS, wrap(biasMd, buffer(c, 0.02f))},
                                              {DNNL_ARG_DST, wrap(dstMd, dst)}});
    }

    void build() {
        const int64_t F = s_.frames, W = s_.width, H = s_.hidden;
        x_ = buffer(F * W, 0);
        frontEnd();
        t_.h = buffer(F * W, 0), t_.up = buffer(F * H, 0), t_.out = buffer(F * W, 0);
        t_.q = buffer(F * W, 0), t_.k = buffer(F * W, 0), t_.v = buffer(F * W, 0);
        t_.scores = buffer(s_.heads * F * F, 0), t_.context = buffer(F * W, 0);
        t_.glu = buffer(F * 2 * W, 0), t_.gated = buffer(F * W, 0), t_.conv = buffer(F * W, 0);
        for (int64_t l = 0; l < s_.blocks; ++l) {
            feedForward();
            attention();
            convolution();
            feedForward();
            layerNorm(x_, x_);
        }
        layerNorm(x_, x_);
    }

    // conv0 as a product over its 3x3 patches, then two depthwise-separable stride-2 stages, then
    // the projection of channels x bins.
    void frontEnd() {
        const int64_t C = s_.subChannels;
        const int64_t h0 = halved(s_.melFrames), w0 = halved(s_.melBins), h1 = halved(h0), w1 = halved(w0),
                      h2 = halved(h1), w2 = halved(w1);
        const float *patches = buffer(h0 * w0 * 9);
        float *plane = buffer(h0 * w0 * C, 0);
        product(h0 * w0, C, 9, patches, buffer(C * 9, 1.0f / 3), plane);
        eltwise(dnnl::algorithm::eltwise_relu, plane, h0 * w0 * C);
        const Dims sizes[] = {{h0, w0}, {h1, w1}, {h2, w2}};
        for (int stage = 1; stage <= 2; ++stage) {
            const Dims &in = sizes[stage - 1], &out = sizes[stage];
            const int64_t pixels = out[0] * out[1];
            float *dw = buffer(pixels * C, 0), *pw = buffer(pixels * C, 0);
            depthwise(plane, dw, C, in, out, {3, 3}, {2, 2}, {1, 1});
            product(pixels, C, C, dw, buffer(C * C, 1.0f / 16), pw);
            eltwise(dnnl::algorithm::eltwise_relu, pw, pixels * C);
            plane = pw;
        }
        product(s_.frames, s_.width, C * w2, plane, matrix(s_.width, C * w2), x_);
    }

    void feedForward() {
        const int64_t F = s_.frames, W = s_.width, H = s_.hidden;
        layerNorm(x_, t_.h);
        product(F, H, W, t_.h, matrix(H, W), t_.up);
        eltwise(dnnl::algorithm::eltwise_swish, t_.up, F * H, 1.0f);
        product(F, W, H, t_.up, matrix(W, H), t_.out);
        binary(dnnl::algorithm::binary_add, x_, t_.out, x_, F * W, 1.0f, 0.5f);
    }

    // Heads stay in [head, frame, head width] blocks: their transposes are data movement.
    void attention() {
        const int64_t F = s_.frames, W = s_.width, d = s_.headWidth(), n = s_.heads * F * F;
        layerNorm(x_, t_.h);
        product(F, W, W, t_.h, matrix(W, W), t_.q);
        product(F, W, W, t_.h, matrix(W, W), t_.k);
        product(F, W, W, t_.h, matrix(W, W), t_.v);
        for (int64_t i = 0; i < s_.heads; ++i)
            product(F, F, d, t_.q + i * F * d, t_.k + i * F * d, t_.scores + i * F * F);
        binary(dnnl::algorithm::binary_add, t_.scores, buffer(n, 0.1f), t_.scores, n,
               1.0f / std::sqrt(static_cast<float>(d)));
        softmax(t_.scores, s_.heads * F, F);
        for (int64_t i = 0; i < s_.heads; ++i) {
            const float *p = t_.scores + i * F * F, *v = t_.v + i * F * d;
            float *context = t_.context + i * F * d;
            steps_.push_back(
                {true, [=] { dnnl_sgemm('N', 'N', F, d, F, 1.0f, p, F, v, d, 0.0f, context, d); }});
        }
        product(F, W, W, t_.context, matrix(W, W), t_.out);
        binary(dnnl::algorithm::binary_add, x_, t_.out, x_, F * W);
    }

    // The depthwise convolution runs over frames on the channels-last [frame, width] rows as they
    // are: the model's transposes around it are data movement.
    void convolution() {
        const int64_t F = s_.frames, W = s_.width;
        layerNorm(x_, t_.h);
        product(F, 2 * W, W, t_.h, matrix(2 * W, W), t_.glu);
        float *a = t_.glu, *b = t_.glu + F * W;
        eltwise(dnnl::algorithm::eltwise_logistic, b, F * W);
        binary(dnnl::algorithm::binary_mul, a, b, t_.gated, F * W);
        depthwise(t_.gated, t_.conv, W, {1, F}, {1, F}, {1, s_.kernel}, {1, 1}, {0, s_.kernel / 2});
        batchNorm(t_.conv, W, F);
        eltwise(dnnl::algorithm::eltwise_swish, t_.conv, F * W, 1.0f);
        product(F, W, W, t_.conv, matrix(W, W), t_.out);
        binary(dnnl::algorithm::binary_add, x_, t_.out, x_, F * W);
    }

    EncoderShape s_;
    dnnl::engine engine_;
    dnnl::stream stream_;
    std::vector<std::vector<float>> buffers_;
    std::vector<Step> steps_;
    float *x_ = nullptr; // the residual stream [frames, width]
    Scratch t_{};
    uint32_t seed_ = 4242u;
};

} // namespace encoderbench
