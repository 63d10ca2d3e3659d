#include "platform/dsp/IsaCap.h"

#if __has_include(<oneapi/dnnl/dnnl.h>)
#include <oneapi/dnnl/dnnl.h>
#else
#include <dnnl.h>
#endif

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace platform::dsp {

namespace {

constexpr const char *kVariable = "HARKENER_MAX_CPU_ISA";

VectorLevel readCap() {
    const char *value = std::getenv(kVariable);
    const std::string text = value ? value : "";
    if (text.empty() || text == "avx512")
        return VectorLevel::Avx512;
    if (text == "avx2")
        return VectorLevel::Avx2;
    throw std::invalid_argument(std::string(kVariable) + " is \"" + text +
                                "\": it takes \"avx2\" or \"avx512\" (or nothing, for no cap)");
}

} // namespace

VectorLevel environmentVectorCap() {
    static const VectorLevel cap = readCap();
    return cap;
}

void applyIsaCapToOneDnn() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (environmentVectorCap() != VectorLevel::Avx2)
            return;
        // Refused only once oneDNN has generated code; every use of it comes after this call.
        if (dnnl_set_max_cpu_isa(dnnl_cpu_isa_avx2) != dnnl_success)
            throw std::runtime_error(std::string(kVariable) +
                                     ": oneDNN was used before its cap could be set");
    });
}

} // namespace platform::dsp
