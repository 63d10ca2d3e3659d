#include "platform/coreml/MLModelConfiguration.h"

#include "platform/coreml/mil/ComputeThreads.h"

namespace platform::coreml {

int MLModelConfiguration::sharedThreadCount() {
    return mil::ComputeThreads::width();
}

void MLModelConfiguration::setSharedThreadCount(int threads) {
    mil::ComputeThreads::setWidth(threads);
}

} // namespace platform::coreml
