#pragma once

namespace platform::dsp {

// The widest vector instructions the kernels use, chosen once from what the CPU offers. Every
// vector path has a generic twin that gives the same results (bit for bit, or within the bound its
// kernel documents).
enum class VectorLevel {
    Generic, // plain C++
    Avx2,    // AVX2, FMA and F16C
    Avx512,  // AVX-512 F/BW/DQ/VL on top of Avx2
};

// What the kernels use now: the best the CPU has, capped by HARKENER_MAX_CPU_ISA (see IsaCap.h)
// and by limitVectorLevel.
VectorLevel vectorLevel();

// Caps the level (tests compare the generic path with the vector ones). Not for use while kernels
// run.
void limitVectorLevel(VectorLevel cap);

// The best level the CPU supports, ignoring every cap.
VectorLevel cpuVectorLevel();

// Calls the form of a routine built for the current level.
template <typename Run, typename... Args> auto atWidth(Run generic, Run avx2, Run avx512, Args... args) {
    switch (vectorLevel()) {
    case VectorLevel::Avx512:
        return avx512(args...);
    case VectorLevel::Avx2:
        return avx2(args...);
    default:
        return generic(args...);
    }
}

} // namespace platform::dsp
