#include "platform/dsp/RealFFT.h"

#include <fftw3.h>

#include <climits>
#include <mutex>

namespace platform::dsp {

namespace {
// FFTW's planner is not thread-safe; only execution with new arrays is.
std::mutex &plannerMutex() {
    static std::mutex m;
    return m;
}
} // namespace

RealFFT::RealFFT(std::size_t n) : n_(n) {
    if (n == 0 || n > static_cast<std::size_t>(INT_MAX))
        return;
    const int len = static_cast<int>(n);
    std::lock_guard lock(plannerMutex());
    float *in = fftwf_alloc_real(n);
    fftwf_complex *out = fftwf_alloc_complex(n / 2 + 1);
    if (in && out) {
        // Estimate mode keeps planning cheap and the chosen algorithm the same on every run.
        alignedPlan_ = fftwf_plan_dft_r2c_1d(len, in, out, FFTW_ESTIMATE);
        unalignedPlan_ = fftwf_plan_dft_r2c_1d(len, in, out, FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    fftwf_free(in);
    fftwf_free(out);
    if (!alignedPlan_ || !unalignedPlan_) {
        if (alignedPlan_)
            fftwf_destroy_plan(static_cast<fftwf_plan>(alignedPlan_));
        if (unalignedPlan_)
            fftwf_destroy_plan(static_cast<fftwf_plan>(unalignedPlan_));
        alignedPlan_ = unalignedPlan_ = nullptr;
    }
}

RealFFT::~RealFFT() {
    std::lock_guard lock(plannerMutex());
    if (alignedPlan_)
        fftwf_destroy_plan(static_cast<fftwf_plan>(alignedPlan_));
    if (unalignedPlan_)
        fftwf_destroy_plan(static_cast<fftwf_plan>(unalignedPlan_));
}

bool RealFFT::forward(const float *in, std::complex<float> *out) const {
    if (!alignedPlan_)
        return false;
    // fftwf_complex and std::complex<float> share their layout.
    auto *o = reinterpret_cast<fftwf_complex *>(out);
    auto *i = const_cast<float *>(in); // r2c plans keep their input intact
    const bool aligned = fftwf_alignment_of(i) == 0 && fftwf_alignment_of(reinterpret_cast<float *>(o)) == 0;
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(aligned ? alignedPlan_ : unalignedPlan_), i, o);
    return true;
}

} // namespace platform::dsp
