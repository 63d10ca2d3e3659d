#include "platform/dsp/IsaCap.h"
#include "platform/dsp/Gemm.h"
#include "platform/dsp/VectorLevel.h"

#if __has_include(<oneapi/dnnl/dnnl.h>)
#include <oneapi/dnnl/dnnl.h>
#else
#include <dnnl.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using platform::dsp::VectorLevel;

namespace {

// CTest runs this suite three times: without the variable, with "avx2" and with a value it does not
// know. Each run checks what its own environment asks for.
std::string capVariable() {
    const char *value = std::getenv("HARKENER_MAX_CPU_ISA");
    return value ? value : "";
}

TEST(IsaCapTest, TheEnvironmentCapsTheKernelsAndOneDnnAlike) {
    const std::string value = capVariable();
    if (!value.empty() && value != "avx2" && value != "avx512") {
        try {
            platform::dsp::environmentVectorCap();
            FAIL() << "an unknown cap was taken";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("HARKENER_MAX_CPU_ISA is \"" + value + "\""),
                      std::string::npos)
                << e.what();
        }
        return;
    }
    const VectorLevel cpu = platform::dsp::cpuVectorLevel();
    const bool capped = value == "avx2";
    const VectorLevel expected = capped && cpu == VectorLevel::Avx512 ? VectorLevel::Avx2 : cpu;
    EXPECT_EQ(platform::dsp::vectorLevel(), expected);
    // A test that lifts its own cap stays within the environment's.
    platform::dsp::limitVectorLevel(VectorLevel::Generic);
    EXPECT_EQ(platform::dsp::vectorLevel(), VectorLevel::Generic);
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
    EXPECT_EQ(platform::dsp::vectorLevel(), expected);

    // A product runs, and oneDNN reports the ISA it chose with the cap applied.
    std::vector<float> a(64 * 64, 1.0f), b(64 * 64, 0.5f), c(64 * 64, 0.0f);
    platform::dsp::gemmSerial(false, false, 64, 64, 64, 1.0f, a.data(), 64, b.data(), 64, 0.0f, c.data(), 64);
    EXPECT_EQ(c[0], 32.0f);
    if (capped && cpu != VectorLevel::Generic) {
        EXPECT_EQ(dnnl_get_effective_cpu_isa(), dnnl_cpu_isa_avx2);
    }
    if (!capped && cpu == VectorLevel::Avx512) {
        EXPECT_NE(dnnl_get_effective_cpu_isa(), dnnl_cpu_isa_avx2);
    }
}

} // namespace
