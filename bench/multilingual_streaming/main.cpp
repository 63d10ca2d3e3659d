// The multilingual streaming benchmarks run on one compute thread, like the other multilingual ones.
#include "platform/coreml/MLModelConfiguration.h"

#include <benchmark/benchmark.h>

int main(int argc, char **argv) {
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
