#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxGaussian.h"

#include "platform/sys/HostInfo.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace DuzezorEduzu::ChatterboxGaussian {

namespace {

constexpr uint64_t chatterboxGamma = 0x9E3779B97F4A7C15ULL;

inline float chatterboxBoxMuller(double u1, double u2) {
    return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) *
                              std::cos(2.0 * std::numbers::pi * u2));
}

void chatterboxFillSerial(float *out, std::size_t count, SplitMix64 rng) {
    for (std::size_t i = 0; i < count; ++i) {
        const double u1 = rng.uniform53();
        const double u2 = rng.uniform53();
        out[i] = chatterboxBoxMuller(u1, u2);
    }
}

} // namespace

float next(SplitMix64 &rng) {
    const double u1 = rng.uniform53();
    const double u2 = rng.uniform53();
    return chatterboxBoxMuller(u1, u2);
}

void fill(std::span<float> values, SplitMix64 &rng) {
    const std::size_t count = values.size();
    constexpr std::size_t perThreadMinimum = 1 << 16;
    const auto hardware = static_cast<std::size_t>(platform::sys::usableProcessorCount());
    const std::size_t threads = std::min<std::size_t>(std::min<std::size_t>(hardware, 16),
                                                      std::max<std::size_t>(1, count / perThreadMinimum));
    if (threads <= 1) {
        chatterboxFillSerial(values.data(), count, rng);
    } else {
        const std::size_t chunk = (count + threads - 1) / threads;
        std::vector<std::jthread> workers;
        workers.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) {
            const std::size_t begin = std::min(count, t * chunk);
            const std::size_t end = std::min(count, begin + chunk);
            // Two draws per value: the worker's generator starts 2 * begin draws ahead.
            SplitMix64 ahead(rng.state + 2 * static_cast<uint64_t>(begin) * chatterboxGamma);
            workers.emplace_back([out = values.data() + begin, n = end - begin, ahead] {
                chatterboxFillSerial(out, n, ahead);
            });
        }
        chatterboxFillSerial(values.data(), std::min(count, chunk), rng);
    }
    rng.state += 2 * static_cast<uint64_t>(count) * chatterboxGamma;
}

} // namespace DuzezorEduzu::ChatterboxGaussian
