#include "platform/sys/HostInfo.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <thread>
#include <vector>

using namespace platform::sys;

TEST(HostInfo, OsReleaseNameAndVersion) {
    EXPECT_EQ(
        osNameFromOsRelease("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                            "VERSION_ID=\"12\"\n"),
        "Debian GNU/Linux 12");
    EXPECT_EQ(osNameFromOsRelease("NAME=Arch\n"), "Arch");
    EXPECT_EQ(osNameFromOsRelease("PRETTY_NAME='Only pretty'\n"), "Only pretty");
    EXPECT_FALSE(osNameFromOsRelease(""));
}

TEST(HostInfo, ProcessorNameFromCpuInfo) {
    EXPECT_EQ(
        processorNameFromCpuInfo("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) "
                                 "CPU @ 2.20GHz\n\nprocessor\t: 1\nmodel name\t: other\n"),
        "Intel(R) Xeon(R) CPU @ 2.20GHz");
    EXPECT_EQ(processorNameFromCpuInfo("processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\n"),
              "BCM2835");
    EXPECT_FALSE(processorNameFromCpuInfo("processor\t: 0\nmodel name\t:\n"));
}

TEST(HostInfo, StatusFieldsInBytesAndLiveValues) {
    const char *status = "Name:\tx\nVmHWM:\t    2048 kB\nVmRSS:\t    1024 kB\nThreads: 3\n";
    EXPECT_EQ(statusFieldBytes(status, "VmRSS"), 1024u * 1024u);
    EXPECT_EQ(statusFieldBytes(status, "VmHWM"), 2048u * 1024u);
    EXPECT_FALSE(statusFieldBytes(status, "Threads")); // not a kB field
    EXPECT_FALSE(statusFieldBytes(status, "VmSwap"));

    const auto before = currentResidentMemoryBytes();
    ASSERT_TRUE(before);
    std::vector<char> block(64 << 20, 1); // touched, so it is resident
    const auto during = currentResidentMemoryBytes();
    ASSERT_TRUE(during);
    EXPECT_GT(*during, *before + (32u << 20));
    EXPECT_GE(*peakResidentMemoryBytes(), *during);
    EXPECT_EQ(block[block.size() - 1], 1);
}

TEST(HostInfo, LiveFactsAreFilled) {
    const HostFacts facts = readHostFacts();
    EXPECT_FALSE(facts.osName.empty());
    EXPECT_FALSE(facts.architecture.empty());
    EXPECT_GE(facts.processors, facts.activeProcessors);
    EXPECT_GT(facts.activeProcessors, 0);
    EXPECT_GT(facts.physicalMemoryBytes, 0u);
}

// A process held to fewer processors than the machine has (taskset, a cpuset) counts only those.
TEST(HostInfo, UsableProcessorsFollowTheAffinityMask) {
    const int all = usableProcessorCount();
    EXPECT_GE(all, 1);
    EXPECT_LE(all, readHostFacts().activeProcessors);
    cpu_set_t current;
    ASSERT_EQ(sched_getaffinity(0, sizeof current, &current), 0);
    int first = 0;
    while (!CPU_ISSET(first, &current))
        ++first;
    int counted = 0;
    // Affinity is per thread: a thread of its own leaves the test runner's unchanged.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            counted = usableProcessorCount();
    }).join();
    EXPECT_EQ(counted, 1);
}
