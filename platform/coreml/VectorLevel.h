#pragma once

namespace platform::coreml {

// The widest vector instructions the kernels use, chosen once from what the CPU offers. Every
// vector path has a generic twin that gives the same results (bit for bit, or within the bound its
// kernel documents).
enum class VectorLevel {
    Generic, // plain C++
    Avx2,    // AVX2, FMA and F16C
    Avx512,  // AVX-512 F/BW/DQ/VL on top of Avx2
};

// What the kernels use now: the best the CPU has, capped by limitVectorLevel.
VectorLevel vectorLevel();

// Caps the level (tests compare the generic path with the vector ones). Not for use while a
// prediction runs.
void limitVectorLevel(VectorLevel cap);

// The best level the CPU supports, ignoring any cap.
VectorLevel cpuVectorLevel();

} // namespace platform::coreml
