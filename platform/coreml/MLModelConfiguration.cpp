#include "platform/coreml/MLModelConfiguration.h"

#include "platform/dsp/ComputeThreads.h"

namespace platform::coreml {

int MLModelConfiguration::sharedThreadCount() {
    return platform::dsp::ComputeThreads::width();
}

void MLModelConfiguration::setSharedThreadCount(int threads) {
    platform::dsp::ComputeThreads::setWidth(threads);
}

} // namespace platform::coreml
