#include "platform/dsp/PanelProduct.h"
#include "platform/dsp/ProductPrimitives.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct PanelCase {
    int64_t m, k, n;
    bool transA, wByRows, bias; // wByRows: W stored [k, n], else [n, k] as a linear layer's
    int64_t rowPad, cPad;       // extra values per stored row of A and W, and of C
};

std::string panelCaseText(const PanelCase &c) {
    std::ostringstream out;
    out << "m=" << c.m << " k=" << c.k << " n=" << c.n << (c.transA ? " transA" : "")
        << (c.wByRows ? " wByRows" : "") << (c.bias ? " bias" : "") << " rowPad=" << c.rowPad
        << " cPad=" << c.cPad;
    return out.str();
}

// The plain product in double, over the weight as stored ([n, k], a linear layer's), and the bound
// a float sum of k products may stray from it.
struct PanelReference {
    std::vector<double> value, bound;
};

PanelReference plainPanelProduct(const PanelCase &c, const std::vector<float> &a, int64_t lda,
                                 const std::vector<float> &w, int64_t ldw, const std::vector<float> &bias) {
    PanelReference ref;
    for (int64_t i = 0; i < c.m; ++i)
        for (int64_t j = 0; j < c.n; ++j) {
            double sum = c.bias ? bias[j] : 0.0, magnitude = c.bias ? std::fabs(bias[j]) : 0.0;
            for (int64_t p = 0; p < c.k; ++p) {
                const double term = double{c.transA ? a[p * lda + i] : a[i * lda + p]} *
                                    (c.wByRows ? w[p * ldw + j] : w[j * ldw + p]);
                sum += term;
                magnitude += std::fabs(term);
            }
            ref.value.push_back(sum);
            ref.bound.push_back(static_cast<double>(c.k + 2) * FLT_EPSILON * magnitude);
        }
    return ref;
}

void checkPanelCase(const PanelCase &c, uint32_t seed) {
    SCOPED_TRACE(panelCaseText(c));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    const int64_t aRows = c.transA ? c.k : c.m, aCols = (c.transA ? c.m : c.k) + c.rowPad;
    std::vector<float> a(static_cast<std::size_t>(aRows * aCols)),
        w(static_cast<std::size_t>(c.wByRows ? c.k * (c.n + c.rowPad) : c.n * (c.k + c.rowPad))),
        bias(static_cast<std::size_t>(c.n));
    for (float &v : a)
        v = value(rng);
    for (float &v : w)
        v = value(rng);
    for (float &v : bias)
        v = value(rng);
    const int64_t paddedK = (c.k + platform::dsp::kPackedRowBlock - 1) / platform::dsp::kPackedRowBlock *
                            platform::dsp::kPackedRowBlock;
    const int64_t paddedN =
        (c.n + platform::dsp::kPackedPanel - 1) / platform::dsp::kPackedPanel * platform::dsp::kPackedPanel;
    std::vector<float> packed(static_cast<std::size_t>(paddedK * paddedN), NAN);
    const int64_t ldw = c.wByRows ? c.n + c.rowPad : c.k + c.rowPad;
    platform::dsp::packPanels(w.data(), c.k, c.n, !c.wByRows, ldw, packed.data());
    // Values past each row's `n` are the caller's and must stay as they were.
    constexpr float kGuard = -12345.0f;
    const int64_t ldc = c.n + c.cPad;
    std::vector<float> out(static_cast<std::size_t>(c.m * ldc), kGuard);
    platform::dsp::runPanelProduct(c.transA, c.m, c.k, c.n, a.data(), aCols, packed.data(),
                                   c.bias ? bias.data() : nullptr, out.data(), ldc);
    const PanelReference ref = plainPanelProduct(c, a, aCols, w, ldw, bias);
    int64_t wrong = 0;
    for (int64_t i = 0; i < c.m; ++i) {
        for (int64_t j = 0; j < c.n; ++j) {
            const std::size_t at = static_cast<std::size_t>(i * c.n + j);
            const float got = out[static_cast<std::size_t>(i * ldc + j)];
            if (!(std::fabs(got - ref.value[at]) <= ref.bound[at]) && wrong++ < 3)
                ADD_FAILURE() << "C[" << i << "][" << j << "] = " << got << ", expected " << ref.value[at]
                              << " within " << ref.bound[at];
        }
        for (int64_t j = c.n; j < ldc; ++j)
            if (out[static_cast<std::size_t>(i * ldc + j)] != kGuard && wrong++ < 3)
                ADD_FAILURE() << "C[" << i << "][" << j << "] past the columns was written";
    }
    EXPECT_EQ(wrong, 0);
}

// Edge shapes of the kernel: rows fewer than a register tile and the 7 to 11 rows split in two
// tiles; more rows than one packed block (192); depth below the vector packing's 8, not a multiple
// of the packed row block (16) or of the depth block (256); columns not a multiple of a slice (16)
// or a panel (64), one past a panel (65), a whole panel past a chunk (320); A read transposed (from
// convolutions) and with rows longer than k; C rows longer than the product's columns; columns past
// one chunk (256), and an A too large to be packed whole; W stored either way, with rows longer
// than its values.
TEST(PanelProductTest, MatchesThePlainProductOnEdgeShapes) {
    if (!platform::dsp::panelProductsAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    const PanelCase cases[] = {
        {1, 40, 16, false, false, false, 0, 0},   {2, 5, 7, false, true, true, 3, 1},
        {5, 300, 33, false, false, true, 0, 4},   {6, 8, 16, false, false, false, 0, 0},
        {7, 9, 17, false, false, true, 1, 0},     {11, 257, 64, false, true, true, 0, 0},
        {13, 3, 20, false, true, false, 2, 3},    {23, 300, 50, true, false, true, 5, 2},
        {9, 513, 81, true, true, false, 0, 0},    {200, 513, 70, false, false, true, 7, 0},
        {194, 130, 40, true, false, true, 0, 1},  {64, 1024, 128, false, false, true, 0, 0},
        {30, 70, 300, false, true, true, 0, 2},   {300, 3600, 24, false, false, true, 0, 0},
        {37, 129, 320, false, false, true, 0, 0}, {8, 384, 65, true, false, true, 2, 3},
    };
    uint32_t seed = 1;
    for (const PanelCase &c : cases)
        checkPanelCase(c, seed++);
}

// Shapes drawn at random, so what the edge rows do not name is met too.
TEST(PanelProductTest, MatchesThePlainProductOnGeneratedShapes) {
    if (!platform::dsp::panelProductsAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(20261217);
    const auto draw = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(rng);
    };
    for (int row = 0; row < 40; ++row) {
        const PanelCase c{draw(1, 40),     draw(1, 600),    draw(1, 100),   draw(0, 1) == 1,
                          draw(0, 1) == 1, draw(0, 1) == 1, draw(0, 3) * 3, draw(0, 2) * 5};
        checkPanelCase(c, static_cast<uint32_t>(1000 + row));
    }
}

} // namespace
