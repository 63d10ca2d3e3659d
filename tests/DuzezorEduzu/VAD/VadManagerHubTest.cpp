#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/VAD/VadError.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SileroModelFixture.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

using namespace DuzezorEduzu;
namespace fs = std::filesystem;

namespace {

const std::string sileroFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

struct CategoryLogCapture {
    std::mutex lock;
    std::vector<std::string> lines;
    CategoryLogCapture() {
        platform::sys::SystemLog::setSinkForTesting([this](const platform::sys::SystemLogRecord &r) {
            std::lock_guard guard(lock);
            lines.push_back(r.category + ": " + r.message);
        });
    }
    ~CategoryLogCapture() { platform::sys::SystemLog::setSinkForTesting({}); }
    std::vector<std::string> all() {
        std::lock_guard guard(lock);
        return lines;
    }
    bool has(const std::string &line) {
        const auto l = all();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
};

// "VadManager: VAD system initialized in " + seconds with two decimals + "s".
bool isTimingLine(const std::string &line) {
    const std::string prefix = "VadManager: VAD system initialized in ";
    if (line.rfind(prefix, 0) != 0)
        return false;
    const std::string rest = line.substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string::npos || dot == 0 || rest.size() != dot + 4 || rest.back() != 's')
        return false;
    for (std::size_t i = 0; i + 1 < rest.size(); ++i)
        if (i != dot && !std::isdigit(static_cast<unsigned char>(rest[i])))
            return false;
    return true;
}

struct OfflineVadHub {
    OfflineVadHub() { HFClient::setOfflineMode(true); }
    ~OfflineVadHub() { HFClient::setOfflineMode(false); }
};

class VadManagerHubTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder dir;
    test_support::LocalHub hub{dir / "hub"};
    // The hub through the environment: an assigned base address would outlive the test.
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    std::mutex progressLock;
    int progressCalls = 0;
    ~VadManagerHubTest() override { hub.releaseHeld(); }

    void publish() { vadtest::writeSileroModel(hub.root() / "VoxtaneInference/silero-vad-coreml"); }

    DownloadProgressHandler handler() {
        return [this](const DownloadProgress &) {
            std::lock_guard guard(progressLock);
            ++progressCalls;
        };
    }

    static VadConfig config() { return VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly); }
};

} // namespace

TEST_F(VadManagerHubTest, DownloadsIntoTheGivenFolderAndLoads) {
    publish();
    CategoryLogCapture log;
    VadManager vad(config(), dir / "base", handler(), {});
    EXPECT_TRUE(vad.isAvailable());
    EXPECT_TRUE(fs::exists(dir / "base" / "Models" / "silero-vad" / sileroFile / "model.mil"));
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(vad.processChunk(std::vector<float>(4096, 0.75f)).probability, 0.75f);
    EXPECT_TRUE(log.has("VadManager: VAD model loaded successfully"));
    const auto lines = log.all();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), isTimingLine));

    // A second detector finds the cached copy, also with the hub unreachable.
    OfflineVadHub offline;
    VadManager cached(config(), dir / "base", {}, {});
    EXPECT_TRUE(cached.isAvailable());
}

TEST_F(VadManagerHubTest, DefaultFolderIsUnderApplicationSupport) {
    publish();
    const fs::path data = dir / "data";
    const char *previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    try {
        VadManager vad(config(), {}, {});
        EXPECT_TRUE(vad.isAvailable());
        EXPECT_EQ(vad.currentConfig(), config());
        EXPECT_TRUE(fs::exists(data / "DuzezorEduzu" / "Models" / "silero-vad" / sileroFile));
    } catch (...) {
        ADD_FAILURE() << "load failed";
    }
    if (previous)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

TEST_F(VadManagerHubTest, HubFailuresPassThroughUnchanged) {
    OfflineVadHub offline;
    CategoryLogCapture log;
    try {
        VadManager vad(config(), dir / "base", handler(), {});
        FAIL() << "expected the hub's error";
    } catch (const VadError &e) {
        FAIL() << "the hub's error was replaced: " << e.what();
    } catch (const std::exception &) {
    }
    EXPECT_FALSE(log.has("VadManager: VAD model loaded successfully"));
}
