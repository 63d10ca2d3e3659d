#include "platform/coreml/mil/Gemm.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ComputeThreads.h"

#if __has_include(<oneapi/dnnl/dnnl.h>)
#include <oneapi/dnnl/dnnl.h>
#else
#include <dnnl.h>
#endif

#include <omp.h>

#include <cstring>

namespace platform::coreml::mil {

void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, float alpha, const float *a, int64_t lda,
          const float *b, int64_t ldb, float beta, float *c, int64_t ldc) {
    if (m <= 0 || n <= 0)
        return;
    if (k <= 0) {
        for (int64_t r = 0; r < m; ++r) {
            float *row = c + r * ldc;
            for (int64_t j = 0; j < n; ++j)
                row[j] = beta == 0.0f ? 0.0f : row[j] * beta;
        }
        return;
    }
    // oneDNN sizes its OpenMP team from the calling thread's setting; small products and calls
    // made inside a parallel region stay on the calling thread, where they are bit-exact and
    // wake no workers.
    const int64_t work = m * n * k;
    const ComputeThreads::Claim claim(omp_in_parallel() ? 0 : work);
    omp_set_num_threads(claim.threads());
    const dnnl_status_t status =
        dnnl_sgemm(transA ? 'T' : 'N', transB ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    if (status != dnnl_success) {
        throw MLModelError(MLModelError::Code::generic, "matrix product failed (oneDNN status " +
                                                            std::to_string(static_cast<int>(status)) + ")");
    }
}

} // namespace platform::coreml::mil
