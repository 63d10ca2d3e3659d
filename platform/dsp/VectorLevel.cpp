#include "platform/dsp/VectorLevel.h"

#include "platform/dsp/IsaCap.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform::dsp {

namespace {

std::atomic<int> &vectorLevelCap() {
    static std::atomic<int> cap{static_cast<int>(VectorLevel::Avx512)};
    return cap;
}

#if defined(__x86_64__)
// Read from cpuid: not every compiler knows "f16c" as a feature name for __builtin_cpu_supports.
bool cpuHasF16c() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
}
#endif

} // namespace

VectorLevel cpuVectorLevel() {
    static const VectorLevel best = [] {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        __builtin_cpu_init();
        const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuHasF16c();
        const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        return avx512 ? VectorLevel::Avx512 : avx2 ? VectorLevel::Avx2 : VectorLevel::Generic;
#else
        return VectorLevel::Generic;
#endif
    }();
    return best;
}

VectorLevel vectorLevel() {
    // The environment's cap holds whatever a test sets: a test that lifts its own cap stays on the
    // path the process was asked to measure.
    static const int environment = static_cast<int>(environmentVectorCap());
    const int best = std::min(static_cast<int>(cpuVectorLevel()), environment);
    const int cap = vectorLevelCap().load(std::memory_order_relaxed);
    return static_cast<VectorLevel>(best < cap ? best : cap);
}

void limitVectorLevel(VectorLevel cap) {
    vectorLevelCap().store(static_cast<int>(cap), std::memory_order_relaxed);
}

} // namespace platform::dsp
