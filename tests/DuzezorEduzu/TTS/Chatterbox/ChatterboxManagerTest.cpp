#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxManager.h"

#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoManager.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxAssetFixture.h"
#include "tests/support/ChatterboxModelFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace fixture = test_support::chatterbox;
namespace assets = chatterboxassets;

// The position of the first line that starts with `prefix`, or -1.
long managerLineIndex(const std::vector<std::string> &lines, const std::string &prefix) {
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
    return found == lines.end() ? -1 : static_cast<long>(found - lines.begin());
}

// Managers load from the default cache under $HOME; the hub is unreachable (offline), so a load works
// only from what the test put into the cache.
class ChatterboxManagerTest : public testing::Test {
protected:
    test_support::TempFolder home{"chatterbox-manager"};
    test_support::ScopedEnv homeVariable{"HOME", home.path().string()};
    bool offlineBefore = ModelHub::offlineMode();
    fs::path models = home.path() / ".cache" / "duzezoreduzu" / "Models";

    void SetUp() override { ModelHub::setOfflineMode(true); }
    void TearDown() override { ModelHub::setOfflineMode(offlineBefore); }

    static fixture::T3Script script(int prefill) {
        fixture::T3Script s;
        s.a.assign(static_cast<std::size_t>(prefill - 1), 100);
        s.a.insert(s.a.end(), {300, 301, 6562});
        return s;
    }
};

TEST_F(ChatterboxManagerTest, MultilingualLoadsOnFirstUseRetriesAFailedLoadAndLoadsOnce) {
    ChatterboxManager manager;
    EXPECT_ANY_THROW(manager.synthesize("hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1, {}));

    const fs::path folder = models / "chatterbox-multilingual";
    const auto shape = fixture::T3Shape::multilingual();
    // 34 conditioning rows and five text ids: step 0 samples position 40.
    fixture::writePrefill(folder, "T3-Prefill-T256-M1024-fp16", shape, script(41));
    fixture::writeDecode(folder, "T3-Decode-M1024-fp16-stateful", shape, script(41));
    fixture::writeFlow(folder, "Flow-N500-fp16", 500);
    fixture::writeVocoder(folder, "HiFT-T1000-fp16", 1000);
    assets::writeTables(folder / "tables/tables.safetensors");
    assets::writeVoice(folder / "tables/voice-default.safetensors");
    assets::writeText(folder / "tokenizer/grapheme_mtl_merged_expanded_v1.json", assets::tokenizerJson());

    test_support::LogCapture log("");
    const auto audio = manager.synthesize("hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1, {});
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(audio.samples.size(), 4u * 480);
    const auto lines = log.lines();
    const long ready = managerLineIndex(lines, "Chatterbox Multilingual models ready");
    const long synthesized = managerLineIndex(lines, "Synthesized 0.08s (2 tokens): prefill ");
    EXPECT_GE(ready, 0);
    EXPECT_GT(synthesized, ready);

    log.clear();
    manager.initialize({}, {});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ChatterboxManagerTest, NanoLoadsOnFirstUseAndNamesItsCapacity) {
    ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard);
    EXPECT_ANY_THROW(manager.initialize({}, {}));

    const fs::path folder = models / "chatterbox-nano";
    const auto shape = fixture::T3Shape::nano();
    // 34 conditioning rows and two text ids: step 0 samples position 36.
    fixture::writePrefill(folder, "T3Nano-Prefill-T512-M1536-fp16", shape, script(37));
    fixture::writeDecode(folder, "T3Nano-Decode-M1536-fp16-stateful", shape, script(37));
    fixture::writeFlow(folder, "FlowMean-N500-fp16", 500);
    fixture::writeVocoder(folder, "HiFT-T1000-fp16", 1000);
    assets::writeNanoTables(folder / "tables/tables.safetensors");
    assets::writeVoice(folder / "tables/voice-default.safetensors", 768);
    assets::writeNanoTokenizer(folder / "tokenizer");

    test_support::LogCapture log("");
    const auto audio = manager.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 1, {});
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(audio.samples.size(), 2u * 5 * 480);
    const auto lines = log.lines();
    const long ready = managerLineIndex(lines, "Chatterbox Nano models ready (standard capacity)");
    const long synthesized = managerLineIndex(lines, "Synthesized 0.20s (5 tokens): prefill ");
    EXPECT_GE(ready, 0);
    EXPECT_GT(synthesized, ready);

    log.clear();
    manager.initialize({}, {});
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace DuzezorEduzu
