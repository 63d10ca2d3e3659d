#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "platform/sys/ManualClock.h"
#include "tests/DuzezorEduzu/TTS/KokoroAneV3/KokoroAneV3Failure.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>

namespace {

namespace fs = std::filesystem;
namespace Assets = DuzezorEduzu::KokoroAneV3Assets;
using DuzezorEduzu::KokoroAneError;
using DuzezorEduzu::KokoroAneVariant;
using nlohmann::json;
using test_support::KokoroV3HubFixture;
using test_support::LocalHub;

const std::string voiceRepo = KokoroV3HubFixture::repo;

std::string invalidVoice(const std::string &message) {
    return "KokoroAne voice pack is invalid: " + message;
}

std::span<const std::uint8_t> voiceAsBytes(const std::string &text) {
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// Rows "first" .. "first + count - 1" of 256 values each; row n holds n + i / 1000.
json englishVoiceJSON(int first = 1, int count = 510) {
    json voice = json::object();
    for (int n = first; n < first + count; ++n) {
        json row = json::array();
        for (int i = 0; i < 256; ++i)
            row.push_back(n + i / 1000.0);
        voice[std::to_string(n)] = row;
    }
    return voice;
}

std::string englishVoiceBinary() {
    std::string out;
    for (int n = 1; n <= 510; ++n)
        for (int i = 0; i < 256; ++i) {
            const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(n + i / 1000.0));
            for (int shift = 0; shift < 32; shift += 8)
                out += static_cast<char>(bits >> shift);
        }
    return out;
}

std::string voiceWithValue(std::string voice, std::size_t index, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k)
        voice[index * 4 + static_cast<std::size_t>(k)] = static_cast<char>(bits >> (8 * k));
    return voice;
}

class KokoroAneV3VoicesTest : public testing::Test {
protected:
    test_support::TempFolder temp{"kokoro-v3-voices"};
    LocalHub hub{temp.path() / "hub"};
    test_support::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    KokoroV3HubFixture assets{hub, std::string(Assets::baseRevision)};
    platform::sys::ManualClock retryClock{true};
    fs::path root = temp.path() / "en";

    KokoroAneV3VoicesTest() { fs::create_directories(root); }

    fs::path ensureVoice(const std::string &name, KokoroAneVariant variant = KokoroAneVariant::english) {
        DuzezorEduzu::ModelHub::CallOptions options;
        options.timing.retrySleeper = &retryClock;
        return Assets::ensureVoice(name, variant, root, options);
    }
    static std::string hubFile(const std::string &path) {
        return LocalHub::resolvePath(voiceRepo, std::string(Assets::baseRevision), path);
    }
    void write(const std::string &path, const std::string &bytes) {
        fs::create_directories((root / path).parent_path());
        DuzezorEduzu::writeFileReplacing(root / path, bytes);
    }
};

TEST_F(KokoroAneV3VoicesTest, NamesAreCheckedBeforeAnyRead) {
    struct Case {
        KokoroAneVariant variant;
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {KokoroAneVariant::english, "af_Heart", "Voice 'af_Heart' does not belong to english"},
        {KokoroAneVariant::english, "af-heart", "Voice 'af-heart' does not belong to english"},
        {KokoroAneVariant::english, "xx_voice", "Voice 'xx_voice' does not belong to english"},
        {KokoroAneVariant::english, "", "Voice '' does not belong to english"},
        {KokoroAneVariant::english, "af_../x", "Voice 'af_../x' does not belong to english"},
        {KokoroAneVariant::english, "af_h\xc3\xa9", "Voice 'af_h\xc3\xa9' does not belong to english"},
        {KokoroAneVariant::mandarin, "jf_alpha", "Voice 'jf_alpha' does not belong to mandarin"},
        {KokoroAneVariant::japanese, "zf_001", "Voice 'zf_001' does not belong to japanese"},
        {KokoroAneVariant::spanish, "ef_dora", "Unsupported ANE-v3 language"},
        {KokoroAneVariant::french, "ff_siwis", "Unsupported ANE-v3 language"},
    };
    for (const auto &c : cases) {
        // Even a valid file under the refused name is not looked at.
        if (!c.name.empty() && c.name.find('/') == std::string::npos)
            write(c.name + ".bin", KokoroV3HubFixture::voiceFile(3));
        EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensureVoice(c.name, c.variant); }),
                  invalidVoice(c.expected))
            << c.name;
    }
    EXPECT_TRUE(hub.requests().empty());
    for (const auto &[variant, name] :
         std::vector<std::pair<KokoroAneVariant, std::string>>{{KokoroAneVariant::english, "bm_test"},
                                                               {KokoroAneVariant::english, "am_x_2"},
                                                               {KokoroAneVariant::mandarin, "zm_010"},
                                                               {KokoroAneVariant::japanese, "jm_kumo"}})
        EXPECT_NO_THROW(Assets::validateVoice(name, variant)) << name;
}

TEST_F(KokoroAneV3VoicesTest, OtherEnglishVoicesComeAsJSONAndAreStoredAsFloats) {
    hub.addFile(voiceRepo, "voices/bm_test.json", englishVoiceJSON().dump());
    const fs::path voice = ensureVoice("bm_test");
    EXPECT_EQ(voice, root / "voices/bm_test.bin");
    EXPECT_EQ(DuzezorEduzu::readFileContents(voice), englishVoiceBinary());
    EXPECT_EQ(hub.requestsFor(hubFile("voices/bm_test.json")).size(), 1u);
    EXPECT_EQ(ensureVoice("bm_test"), voice);
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(KokoroAneV3VoicesTest, AValidTopLevelVoiceWins) {
    write("af_heart.bin", KokoroV3HubFixture::voiceFile(5));
    write("voices/af_heart.bin", "broken");
    EXPECT_EQ(ensureVoice("af_heart"), root / "af_heart.bin");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(KokoroAneV3VoicesTest, AnInvalidLocalVoiceIsDownloadedAgain) {
    const std::string good = KokoroV3HubFixture::voiceFile(4);
    struct Case {
        const char *name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"NaN", voiceWithValue(good, 1000, std::numeric_limits<float>::quiet_NaN())},
        {"infinity", voiceWithValue(good, 0, -std::numeric_limits<float>::infinity())},
        {"four bytes short", good.substr(0, good.size() - 4)},
        {"four bytes long", good + "abcd"},
    };
    for (const auto &c : cases) {
        write("voices/af_heart.bin", c.bytes);
        EXPECT_EQ(ensureVoice("af_heart"), root / "voices/af_heart.bin") << c.name;
        EXPECT_EQ(DuzezorEduzu::readFileContents(root / "voices/af_heart.bin"),
                  KokoroV3HubFixture::voiceFile(1))
            << c.name;
    }
    EXPECT_EQ(hub.requestsFor(hubFile("ANE/af_heart.bin")).size(), cases.size());
}

TEST_F(KokoroAneV3VoicesTest, AnInvalidDownloadIsRefusedAndWritesNothing) {
    write("voices/af_heart.bin", "old");
    hub.addFile(voiceRepo, "ANE/af_heart.bin", KokoroV3HubFixture::voiceFile(1).substr(4));
    EXPECT_EQ(kokoro_v3_test::failureOf([&] { ensureVoice("af_heart"); }),
              invalidVoice("Invalid downloaded voice size"));
    EXPECT_EQ(DuzezorEduzu::readFileContents(root / "voices/af_heart.bin"), "old");
}

TEST_F(KokoroAneV3VoicesTest, MandarinVoicesComeFromTheirBaseFolder) {
    EXPECT_EQ(ensureVoice("zf_001", KokoroAneVariant::mandarin), root / "voices/zf_001.bin");
    EXPECT_EQ(hub.requestsFor(hubFile("ANE-zh/voices/zf_001.bin")).size(), 1u);
    hub.addFile(voiceRepo, "ANE-ja/voices/jf_alpha.bin", KokoroV3HubFixture::voiceFile(6));
    EXPECT_EQ(ensureVoice("jf_alpha", KokoroAneVariant::japanese), root / "voices/jf_alpha.bin");
    EXPECT_EQ(hub.requestsFor(hubFile("ANE-ja/voices/jf_alpha.bin")).size(), 1u);
}

TEST(KokoroAneV3VoiceRules, EnglishVoiceRows) {
    json shifted = englishVoiceJSON(0, 510);
    json shortRow = englishVoiceJSON();
    shortRow["7"].erase(0);
    json extraKeys = englishVoiceJSON();
    extraKeys["0"] = json::array({1.5});
    extraKeys["511"] = json::array();
    json notNumbers = englishVoiceJSON();
    notNumbers["style"] = "warm";
    json tooLarge = englishVoiceJSON();
    tooLarge["3"][0] = 1e39;
    struct Case {
        const char *name;
        std::string bytes;
        std::string expected; // empty: decodes
    };
    const std::vector<Case> cases = {
        {"rows 0 to 509", shifted.dump(), invalidVoice("Invalid English voice row 510")},
        {"row of 255", shortRow.dump(), invalidVoice("Invalid English voice row 7")},
        {"row missing", englishVoiceJSON(1, 509).dump(), invalidVoice("Invalid English voice row 510")},
        {"other keys ignored", extraKeys.dump(), ""},
        {"value not a list of numbers", notNumbers.dump(), "other error"},
        {"beyond float range", tooLarge.dump(), "other error"},
        {"not JSON", "{", "other error"},
    };
    for (const auto &c : cases) {
        std::vector<std::uint8_t> out;
        const std::string failure =
            kokoro_v3_test::failureOf([&] { out = Assets::decodeEnglishVoice(voiceAsBytes(c.bytes)); });
        if (c.expected.empty()) {
            EXPECT_EQ(failure, "no error") << c.name;
            EXPECT_EQ(std::string(out.begin(), out.end()), englishVoiceBinary()) << c.name;
        } else {
            EXPECT_TRUE(failure.starts_with(c.expected)) << c.name << ": " << failure;
        }
    }
}

TEST(KokoroAneV3VoiceRules, VoiceDataValidity) {
    const std::string good = KokoroV3HubFixture::voiceFile(0);
    EXPECT_TRUE(Assets::validVoiceData(voiceAsBytes(good)));
    EXPECT_TRUE(
        Assets::validVoiceData(voiceAsBytes(voiceWithValue(good, 5, std::numeric_limits<float>::max()))));
    EXPECT_TRUE(Assets::validVoiceData(
        voiceAsBytes(voiceWithValue(good, 5, std::numeric_limits<float>::denorm_min()))));
    EXPECT_FALSE(Assets::validVoiceData(
        voiceAsBytes(voiceWithValue(good, 130559, std::numeric_limits<float>::infinity()))));
    EXPECT_FALSE(Assets::validVoiceData(
        voiceAsBytes(voiceWithValue(good, 7, std::numeric_limits<float>::signaling_NaN()))));
    EXPECT_FALSE(Assets::validVoiceData(voiceAsBytes(good.substr(4))));
    EXPECT_FALSE(Assets::validVoiceData({}));
}

} // namespace
