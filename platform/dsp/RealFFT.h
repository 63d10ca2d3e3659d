#pragma once
#include <complex>
#include <cstddef>
#include <memory>

namespace platform::dsp {

// Unscaled forward DFT of a real signal of length n, single precision, over FFTW.
// The plans are made once at construction; forward() may be called from several threads at once.
class RealFFT {
public:
    explicit RealFFT(std::size_t n);
    ~RealFFT();
    RealFFT(const RealFFT &) = delete;
    RealFFT &operator=(const RealFFT &) = delete;

    std::size_t size() const { return n_; }
    // False when no plan could be made for this length (n = 0).
    bool isValid() const { return alignedPlan_ != nullptr; }

    // in: n samples; out: n/2 + 1 bins. Returns false (and leaves out untouched) when invalid.
    bool forward(const float *in, std::complex<float> *out) const;

private:
    std::size_t n_;
    void *alignedPlan_ = nullptr;
    void *unalignedPlan_ = nullptr;
};

} // namespace platform::dsp
