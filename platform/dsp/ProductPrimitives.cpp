#include "platform/dsp/ProductPrimitives.h"

#include "platform/dsp/AlignedAllocator.h"
#include "platform/dsp/IsaCap.h"
#include "platform/dsp/PanelProduct.h"

#if __has_include(<oneapi/dnnl/dnnl.hpp>)
#include <oneapi/dnnl/dnnl.hpp>
#else
#include <dnnl.hpp>
#endif

#include <omp.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace platform::dsp {

namespace {

// How B is given (plain with transB and ldb, or packed), and whether a bias row is added.
enum class RightOperand { plain, packed, packedWithBias };

using ProductKey =
    std::tuple<RightOperand, bool, bool, bool, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>;

// A product's primitive, or none when oneDNN offers only a slow one for it.
struct ProductPrimitive {
    std::unique_ptr<dnnl::matmul> matmul;
    dnnl::memory::desc a, b, c, bias, scratch;
};

// Shapes seen by one process are few (a model's layers at a handful of sequence lengths); the
// cache starts over past this many rather than grow without bound.
constexpr std::size_t kMaxCachedProducts = 512;

// Never destroyed: pool threads may still end their streams while the process exits.
dnnl::engine &productEngine() {
    static dnnl::engine *engine = [] {
        applyIsaCapToOneDnn();
        return new dnnl::engine(dnnl::engine::kind::cpu, 0);
    }();
    return *engine;
}

// A [rows, cols] matrix stored row-major with leading dimension `ld`, or as its transpose.
dnnl::memory::desc matrixDesc(int64_t rows, int64_t cols, bool transposed, int64_t ld) {
    const dnnl::memory::dims strides = transposed ? dnnl::memory::dims{1, ld} : dnnl::memory::dims{ld, 1};
    return dnnl::memory::desc({rows, cols}, dnnl::memory::data_type::f32, strides);
}

dnnl::memory::desc packedDesc(int64_t k, int64_t n) {
    return dnnl::memory::desc({k, n}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::BA16a64b);
}

std::shared_ptr<const ProductPrimitive> createPrimitive(const ProductKey &key) {
    const auto [right, transA, transB, accumulate, m, n, k, lda, ldb, ldc] = key;
    auto made = std::make_shared<ProductPrimitive>();
    made->a = matrixDesc(m, k, transA, lda);
    made->b = right == RightOperand::plain ? matrixDesc(k, n, transB, ldb) : packedDesc(k, n);
    made->c = matrixDesc(m, n, false, ldc);
    if (right == RightOperand::packedWithBias)
        made->bias = dnnl::memory::desc({1, n}, dnnl::memory::data_type::f32, dnnl::memory::dims{n, 1});
    try {
        dnnl::primitive_attr attr;
        // Scratch comes from the calling thread's buffer: concurrent runs of one primitive never
        // share it.
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        if (accumulate) {
            dnnl::post_ops sum;
            sum.append_sum(1.0f);
            attr.set_post_ops(sum);
        }
        const dnnl::matmul::desc op = right == RightOperand::packedWithBias
                                          ? dnnl::matmul::desc(made->a, made->b, made->bias, made->c)
                                          : dnnl::matmul::desc(made->a, made->b, made->c);
        const dnnl::matmul::primitive_desc pd(op, attr, productEngine());
        // Only the blocked-register kernels beat sgemm; a reference fallback would be far slower. A
        // packed operand has no sgemm to fall back to, so it takes what oneDNN offers.
        if (right == RightOperand::plain && std::string(pd.impl_info_str()).rfind("brg", 0) != 0)
            return made;
        made->scratch = pd.scratchpad_desc();
        made->matmul = std::make_unique<dnnl::matmul>(pd);
    } catch (const dnnl::error &) {
        made->matmul.reset();
    }
    return made;
}

// The primitive for a product, compiled the first time its shape is seen (every time the same
// kernel, so a product's results never depend on what ran before it).
std::shared_ptr<const ProductPrimitive> primitiveFor(const ProductKey &key) {
    static std::mutex mutex;
    static std::map<ProductKey, std::shared_ptr<const ProductPrimitive>> cache;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (auto found = cache.find(key); found != cache.end())
            return found->second;
    }
    // Compiled outside the lock: it takes about a millisecond and other shapes need not wait. Two
    // threads may both compile one; they are the same.
    std::shared_ptr<const ProductPrimitive> made = createPrimitive(key);
    const std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= kMaxCachedProducts)
        cache.clear();
    return cache.emplace(key, std::move(made)).first->second;
}

// Runs a compiled product on the calling thread with its scratch from the thread's own buffer.
void executeProduct(const ProductPrimitive &primitive, const float *a, const float *b, const float *bias,
                    float *c) {
    thread_local std::vector<uint8_t> scratch;
    const std::size_t scratchBytes = primitive.scratch.get_size();
    if (scratch.size() < scratchBytes)
        scratch.resize(scratchBytes);
    try {
        thread_local dnnl::stream stream(productEngine());
        dnnl::engine &engine = productEngine();
        std::unordered_map<int, dnnl::memory> args = {
            {DNNL_ARG_SRC, dnnl::memory(primitive.a, engine, const_cast<float *>(a))},
            {DNNL_ARG_WEIGHTS, dnnl::memory(primitive.b, engine, const_cast<float *>(b))},
            {DNNL_ARG_DST, dnnl::memory(primitive.c, engine, c)}};
        if (bias)
            args.emplace(DNNL_ARG_BIAS, dnnl::memory(primitive.bias, engine, const_cast<float *>(bias)));
        if (scratchBytes > 0)
            args.emplace(DNNL_ARG_SCRATCHPAD, dnnl::memory(primitive.scratch, engine, scratch.data()));
        primitive.matmul->execute(stream, args);
        stream.wait();
    } catch (const dnnl::error &e) {
        throw std::runtime_error(std::string("matrix product failed (oneDNN: ") + e.what() + ")");
    }
}

} // namespace

SerialOneDnn::SerialOneDnn() : saved_(omp_get_max_threads()) {
    omp_set_num_threads(1);
}

SerialOneDnn::~SerialOneDnn() {
    omp_set_num_threads(saved_);
}

bool runProductPrimitive(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float *a,
                         int64_t lda, const float *b, int64_t ldb, bool accumulate, float *c, int64_t ldc) {
    const auto primitive =
        primitiveFor({RightOperand::plain, transA, transB, accumulate, m, n, k, lda, ldb, ldc});
    if (!primitive->matmul)
        return false;
    executeProduct(*primitive, a, b, nullptr, c);
    return true;
}

namespace {

// Whether oneDNN reads W [k, n] in the packed layout with a blocked-register kernel.
bool oneDnnPacks(int64_t k, int64_t n) {
    // The layout oneDNN itself prefers for such an operand on this CPU, asked of a typical product.
    const dnnl::memory::desc a = matrixDesc(128, k, false, k), c = matrixDesc(128, n, false, n);
    const dnnl::memory::desc any({k, n}, dnnl::memory::data_type::f32, dnnl::memory::format_tag::any);
    try {
        const dnnl::matmul::primitive_desc pd(dnnl::matmul::desc(a, any, c), productEngine());
        return std::string(pd.impl_info_str()).rfind("brg", 0) == 0 && pd.weights_desc() == packedDesc(k, n);
    } catch (const dnnl::error &) {
        return false;
    }
}

// Whether packed operands take our own panel kernel and layout: where oneDNN has no blocked kernel
// at all (AVX2 without AVX-512). Decided once, so a weight packed for one kernel never meets the other.
bool ownPanels() {
    static const bool own = !oneDnnPacks(1024, 1024) && panelProductsAvailable();
    return own;
}

} // namespace

bool packedProductsAvailable(int64_t k, int64_t n) {
    return ownPanels() || oneDnnPacks(k, n);
}

void packWeightBlocked(const float *w, int64_t k, int64_t n, bool storedTransposed, int64_t ld,
                       float *target) {
    if (ownPanels()) {
        packPanels(w, k, n, storedTransposed, ld, target);
        return;
    }
    const SerialOneDnn serial;
    try {
        dnnl::engine &engine = productEngine();
        dnnl::memory source(matrixDesc(k, n, storedTransposed, ld), engine, const_cast<float *>(w));
        dnnl::memory packed(packedDesc(k, n), engine, target);
        dnnl::stream stream(engine);
        dnnl::reorder(source, packed).execute(stream, source, packed);
        stream.wait();
    } catch (const dnnl::error &e) {
        throw std::runtime_error(std::string("preparing a weight failed (oneDNN: ") + e.what() + ")");
    }
}

bool runUnpackedPanelProduct(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float *a,
                             int64_t lda, const float *b, int64_t ldb, float *c, int64_t ldc) {
    if (!ownPanels() || m < kPanelMinRows || n < kPanelMinColumns || k < kPanelMinDepth ||
        k * n > kPanelMaxUnpacked)
        return false;
    const int64_t paddedK = (k + kPackedRowBlock - 1) / kPackedRowBlock * kPackedRowBlock;
    const int64_t paddedN = (n + kPackedPanel - 1) / kPackedPanel * kPackedPanel;
    thread_local std::vector<float, AlignedAllocator<float>> packed;
    if (packed.size() < static_cast<std::size_t>(paddedK * paddedN))
        packed.resize(static_cast<std::size_t>(paddedK * paddedN));
    packPanels(b, k, n, transB, ldb, packed.data());
    runPanelProduct(transA, m, k, n, a, lda, packed.data(), nullptr, c, ldc);
    return true;
}

void runPackedProduct(bool transA, int64_t m, int64_t k, int64_t cols, const float *a, int64_t lda,
                      const float *packed, const float *bias, float *c, int64_t ldc) {
    if (ownPanels()) {
        runPanelProduct(transA, m, k, cols, a, lda, packed, bias, c, ldc);
        return;
    }
    // oneDNN's fast kernels write only dense rows: a slice of wider rows goes through a buffer of the
    // calling thread's own and is copied into place while still in cache.
    const bool dense = ldc == cols;
    const auto primitive = primitiveFor({bias ? RightOperand::packedWithBias : RightOperand::packed, transA,
                                         false, false, m, cols, k, lda, 0, dense ? ldc : cols});
    if (!primitive->matmul)
        throw std::runtime_error("matrix product failed (no kernel for a prepared weight)");
    if (dense) {
        executeProduct(*primitive, a, packed, bias, c);
        return;
    }
    thread_local std::vector<float> rows;
    if (rows.size() < static_cast<std::size_t>(m * cols))
        rows.resize(static_cast<std::size_t>(m * cols));
    executeProduct(*primitive, a, packed, bias, rows.data());
    for (int64_t r = 0; r < m; ++r)
        std::memcpy(c + r * ldc, rows.data() + r * cols, static_cast<std::size_t>(cols) * sizeof(float));
}

} // namespace platform::dsp
