#pragma once
#include "DownloadTestSupport.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/sys/ManualClock.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

#include "tests/support/ModelFolderBuilder.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace model_hub_test {

namespace fs = std::filesystem;

// Download code logs under "DownloadUtils".
struct LogCapture : test_support::LogCapture {
    explicit LogCapture(std::string category = "DownloadUtils") : test_support::LogCapture(std::move(category)) {}
};

// A local hub in the test's own folder, reached through the environment, and manual clocks: retries
// go on at once, the watchdog only when advanced.
class HubTest : public testing::Test {
protected:
    download_test::TestFolder folder;
    test_support::LocalHub hub{folder.path / "hub"};
    // The hub through the environment: an assigned base address would outlive the test.
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    platform::sys::ManualClock retryClock{true};
    platform::sys::ManualClock watchdogClock{false};
    DuzezorEduzu::ModelHub::CallOptions options{{}, {&retryClock, &watchdogClock}};
    ~HubTest() override { hub.releaseHeld(); }
};

// Offline mode for one scope.
struct OfflineScope {
    explicit OfflineScope(bool on = true) { DuzezorEduzu::HFClient::setOfflineMode(on); }
    ~OfflineScope() { DuzezorEduzu::HFClient::setOfflineMode(false); }
};

using download_test::readFile;
using download_test::writeFile;

// A small working compiled model: y = linear(x) with a weight kept in the blob file.
inline fs::path writeTinyModel(const fs::path &parent, const std::string &name, bool unsupported = false) {
    testsupport::ModelFolderBuilder builder("ios17");
    builder.input("x", "fp32", {1, 4});
    std::vector<double> values;
    for (int i = 0; i < 12; ++i)
        values.push_back(0.25 * i - 1);
    const std::string weight = builder.constant("w", "fp32", {3, 4}, values);
    builder.op(unsupported ? "no_such_operation" : "linear", {{"x", "x"}, {"weight", weight}},
               {"y", "fp32", {1, 3}});
    builder.output("y");
    fs::create_directories(parent);
    const std::string suffix = ".mlmodelc";
    const bool hasSuffix = name.size() > suffix.size() && name.ends_with(suffix);
    return builder.write(parent, hasSuffix ? name.substr(0, name.size() - suffix.size()) : name);
}

// Makes a folder refuse new entries, also for root (immutable flag). False when neither works here.
inline bool makeReadOnly(const fs::path &folder) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const fs::path probe = folder / ".probe";
    if (std::ofstream(probe)) {
        fs::remove(probe);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags |= FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    return true;
}

inline void makeWritable(const fs::path &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
    }
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
}

} // namespace model_hub_test
