#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace DuzezorEduzu;

TEST(SystemInfo, SummaryKeepsFieldOrderAndFallsBackToUnknownChip) {
    platform::sys::HostFacts facts;
    facts.osName = "Debian GNU/Linux 12";
    facts.architecture = "x86_64";
    facts.processorName = "Some CPU";
    facts.activeProcessors = 6;
    facts.processors = 8;
    facts.physicalMemoryBytes = 16ull << 30;
    EXPECT_EQ(SystemInfo::summary(facts),
              "Debian GNU/Linux 12, arch=x86_64, chip=Some CPU, cores=6/8, mem=16 GB, rosetta=false");
    facts.processorName.reset();
    EXPECT_NE(SystemInfo::summary(facts).find(", chip=UnknownChip, "), std::string::npos);
    EXPECT_NE(SystemInfo::summary().find(", rosetta=false"), std::string::npos);
}

TEST(SystemInfo, MemoryFormatting) {
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536 * 1024, "1.5 MB"},
        {1ull << 30, "1 GB"},
        {(31ull << 30) + (1ull << 28), "31.25 GB"},
        {1ull << 40, "1 TB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(SystemInfo::formatMemory(bytes), text) << bytes;
}

TEST(SystemInfo, LogOnceWritesOneInfoLineForConcurrentFirstCalls) {
    // Once per process: earlier tests may have logged already, so the first calls run in a child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<platform::sys::SystemLogRecord> records;
            std::mutex recordsMutex;
            platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &r) {
                std::lock_guard lock(recordsMutex);
                records.push_back(r);
            });
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([i] { SystemInfo::logOnce(AppLogger("Loader" + std::to_string(i))); });
            for (auto &t : threads)
                t.join();
            SystemInfo::logOnce(AppLogger("Another"));
            platform::sys::SystemLog::setSinkForTesting({});
            const bool ok = records.size() == 1 && records[0].type == platform::sys::SystemLogType::info &&
                            records[0].message == "Host environment: " + SystemInfo::summary();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$"); // nothing on stderr: info lines go to the system log only
}
