#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "tests/support/TempFolder.h"

#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

// Row r, column c holds r + c / 1000, so every slice shows where it came from.
std::vector<float> voicePackFixtureValues() {
    std::vector<float> values(510 * 256);
    for (int r = 0; r < 510; ++r)
        for (int c = 0; c < 256; ++c)
            values[static_cast<std::size_t>(r * 256 + c)] =
                static_cast<float>(r) + static_cast<float>(c) / 1000.0f;
    return values;
}

nlohmann::json voicePackFixtureJson() {
    nlohmann::json root = nlohmann::json::object();
    const std::vector<float> values = voicePackFixtureValues();
    for (int r = 0; r < 510; ++r)
        root[std::to_string(r + 1)] =
            std::vector<double>(values.begin() + r * 256, values.begin() + (r + 1) * 256);
    return root;
}

fs::path writeVoicePackBytes(const fs::path &folder, std::size_t size) {
    const fs::path location = folder / ("voice-" + std::to_string(size) + ".bin");
    std::ofstream(location, std::ios::binary) << std::string(size, '\0');
    return location;
}

std::string voicePackFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::invalidVoicePack);
        return error.text();
    }
    return "no failure";
}

TEST(KokoroAneVoicePackTest, BinaryLoadChecksTheSize) {
    test_support::TempFolder folder("kokoro-voice");
    EXPECT_EQ(KokoroAneVoicePack::load(writeVoicePackBytes(folder.path(), 522240)).storage().size(), 130560u);
    const std::pair<std::size_t, std::string> cases[] = {
        {522241, "file size 522241 is not a multiple of sizeof(Float)=4"},
        {522236, "expected 130560 fp32 elements, got 130559"},
        {0, "expected 130560 fp32 elements, got 0"},
    };
    for (const auto &[size, detail] : cases)
        EXPECT_EQ(
            voicePackFailure([&] { KokoroAneVoicePack::load(writeVoicePackBytes(folder.path(), size)); }),
            detail);
    try {
        KokoroAneVoicePack::load(folder.path() / "absent.bin");
        FAIL() << "loaded an absent file";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::voicePackMissing);
    }
}

TEST(KokoroAneVoicePackTest, BinaryFileIsLittleEndianFloatsInStorageOrder) {
    test_support::TempFolder folder("kokoro-voice");
    std::vector<uint8_t> bytes(522240, 0);
    // 1.0f is 0x3F800000: little-endian puts 0x3F last.
    bytes[4 * 257 + 2] = 0x80;
    bytes[4 * 257 + 3] = 0x3F;
    const fs::path location = folder.path() / "one.bin";
    std::ofstream(location, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), 522240);
    const KokoroAneVoicePack pack = KokoroAneVoicePack::load(location);
    EXPECT_EQ(pack.storage()[257], 1.0f);
    EXPECT_EQ(pack.binaryData(), bytes);
}

TEST(KokoroAneVoicePackTest, JsonRowsAreCheckedInOrder) {
    nlohmann::json root = voicePackFixtureJson();
    root["0"] = "ignored";
    root["511"] = std::vector<int>(3, 1);
    root["name"] = true;
    EXPECT_EQ(KokoroAneVoicePack::loadFromJSON(root.dump()).storage(), voicePackFixtureValues());

    nlohmann::json noLast = voicePackFixtureJson();
    noLast.erase("510");
    EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack::loadFromJSON(noLast.dump()); }),
              "JSON voice pack row 510 missing or not 256 numbers");
    nlohmann::json shortRow = voicePackFixtureJson();
    shortRow["7"].erase(0);
    nlohmann::json textInRow = voicePackFixtureJson();
    textInRow["3"][10] = "1.0";
    // Row 7 is short and row 3 holds text: the first bad row is the one named.
    nlohmann::json both = shortRow;
    both["3"] = textInRow["3"];
    EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack::loadFromJSON(shortRow.dump()); }),
              "JSON voice pack row 7 missing or not 256 numbers");
    EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack::loadFromJSON(both.dump()); }),
              "JSON voice pack row 3 missing or not 256 numbers");
    EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack::loadFromJSON("[1]"); }),
              "JSON voice pack is not an object");
    EXPECT_THROW(KokoroAneVoicePack::loadFromJSON("{"), nlohmann::json::parse_error);
    EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack(std::vector<float>(3)); }),
              "expected 130560 fp32 elements, got 3");
}

TEST(KokoroAneVoicePackTest, ValuesThatAreNoNumbersAreRefusedNamingTheirPlace) {
    test_support::TempFolder folder("kokoro-voice");
    struct Case {
        std::size_t index;
        uint32_t bits;
        std::string detail;
    };
    const Case binary[] = {
        {0, 0x7FC00000u, "voice pack: row 1 value 1 is nan; it must be a finite number"},
        {256 * 7 + 9, 0x7F800000u, "voice pack: row 8 value 10 is inf; it must be a finite number"},
        {130559, 0xFF800000u, "voice pack: row 510 value 256 is -inf; it must be a finite number"},
    };
    for (const auto &c : binary) {
        std::vector<uint8_t> bytes(522240, 0);
        std::memcpy(bytes.data() + 4 * c.index, &c.bits, 4);
        const fs::path location = folder.path() / "bad.bin";
        std::ofstream(location, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), 522240);
        EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack::load(location); }), c.detail);
    }
    // Past single precision, a JSON number becomes an infinity.
    nlohmann::json root = voicePackFixtureJson();
    root["3"][4] = 1e300;
    EXPECT_EQ(voicePackFailure([&] { KokoroAneVoicePack::loadFromJSON(root.dump()); }),
              "voice pack: row 3 value 5 is inf; it must be a finite number");
}

TEST(KokoroAneVoicePackTest, JsonToBinaryFileAndBackIsBitForBit) {
    test_support::TempFolder folder("kokoro-voice");
    nlohmann::json root = voicePackFixtureJson();
    // A value that single precision must round.
    root["2"][5] = 0.1;
    root["9"][0] = -1.0e-40;
    const KokoroAneVoicePack fromJson = KokoroAneVoicePack::loadFromJSON(root.dump());
    const std::vector<uint8_t> bytes = fromJson.binaryData();
    ASSERT_EQ(bytes.size(), 522240u);
    const fs::path location = folder.path() / "af_heart.bin";
    std::ofstream(location, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), 522240);
    const KokoroAneVoicePack fromFile = KokoroAneVoicePack::load(location);
    ASSERT_EQ(fromFile.storage().size(), fromJson.storage().size());
    EXPECT_EQ(std::memcmp(fromFile.storage().data(), fromJson.storage().data(), 522240), 0);
    EXPECT_EQ(fromJson.storage()[256 + 5], 0.1f);
}

TEST(KokoroAneVoicePackTest, SliceClampsTheRowAndSplitsItInHalves) {
    const KokoroAneVoicePack pack(voicePackFixtureValues());
    const std::pair<int64_t, float> cases[] = {{0, 0.0f},     {1, 0.0f},       {2, 1.0f},
                                               {510, 509.0f}, {10000, 509.0f}, {-5, 0.0f}};
    for (const auto &[length, row] : cases) {
        const KokoroAneVoicePack::StyleSlice slice = pack.slice(length);
        ASSERT_EQ(slice.styleTimbre.size(), 128u);
        ASSERT_EQ(slice.styleS.size(), 128u);
        EXPECT_EQ(slice.styleTimbre.front(), row) << length;
        EXPECT_EQ(slice.styleTimbre.back(), row + 127.0f / 1000.0f) << length;
        EXPECT_EQ(slice.styleS.front(), row + 128.0f / 1000.0f) << length;
        EXPECT_EQ(slice.styleS.back(), row + 255.0f / 1000.0f) << length;
    }
}

} // namespace
} // namespace DuzezorEduzu
