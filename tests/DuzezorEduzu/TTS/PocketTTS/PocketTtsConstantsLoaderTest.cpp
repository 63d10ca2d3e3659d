#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"

#include "tests/support/LogCapture.h"
#include "tests/support/SentencePieceModelWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>

namespace DuzezorEduzu {
namespace {

using PocketTtsConstantsLoader::LoadError;
using LoadCase = LoadError::Case;

void writeConstantsFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> constantsFloatBytes(std::size_t count, float first = 0.5f) {
    std::vector<uint8_t> bytes(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const float value = first + static_cast<float>(i);
        std::memcpy(bytes.data() + 4 * i, &value, 4);
    }
    return bytes;
}

// A safetensors file: the 8-byte length, the header text, then the data area.
std::vector<uint8_t> safetensorsFile(const std::string &header, const std::vector<uint8_t> &data = {},
                                     std::optional<uint64_t> declaredLength = std::nullopt) {
    std::vector<uint8_t> file(8);
    const uint64_t length = declaredLength.value_or(header.size());
    for (int i = 0; i < 8; ++i)
        file[i] = static_cast<uint8_t>(length >> (8 * i));
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A voice file with one cache of shape [2, 1, t, 16, 64] (data-less: byte counts only) and one offset per
// layer.
struct VoiceLayerSpec {
    std::string index;
    bool cache = true;
    bool offset = true;
    std::string cacheDtype = "F32";
    int offsetBytes = 8;
    int64_t offsetValue = 7;
};

std::vector<uint8_t> voiceFile(const std::vector<VoiceLayerSpec> &layers, int64_t t = 1) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::vector<uint8_t> data;
    const int64_t cacheFloats = 2 * 1 * std::max<int64_t>(t, 0) * 16 * 64;
    for (const auto &layer : layers) {
        const std::string base = "transformer.layers." + layer.index + ".self_attn/";
        if (layer.cache) {
            const auto begin = static_cast<int64_t>(data.size());
            const auto values = constantsFloatBytes(static_cast<std::size_t>(cacheFloats));
            data.insert(data.end(), values.begin(), values.end());
            header[base + "cache"] = {{"dtype", layer.cacheDtype},
                                      {"shape", {2, 1, t, 16, 64}},
                                      {"data_offsets", {begin, static_cast<int64_t>(data.size())}}};
        }
        if (layer.offset) {
            const auto begin = static_cast<int64_t>(data.size());
            for (int i = 0; i < layer.offsetBytes; ++i)
                data.push_back(static_cast<uint8_t>(i == 0 ? layer.offsetValue : 0));
            header[base + "offset"] = {{"dtype", "I64"},
                                       {"shape", {1}},
                                       {"data_offsets", {begin, static_cast<int64_t>(data.size())}}};
        }
    }
    return safetensorsFile(header.dump(), data);
}

std::optional<LoadError> loadFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const LoadError &error) {
        return error;
    }
    return std::nullopt;
}

std::optional<LoadError> safetensorsFailure(const std::vector<uint8_t> &bytes) {
    return loadFailure([&] { PocketTtsConstantsLoader::parseSafetensors(bytes, "v"); });
}

TEST(PocketTtsSafetensors, HeaderProblemsAreReportedWithTheirNumbers) {
    const std::string one = R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})";
    const auto tooLong = safetensorsFile("{}", {}, uint64_t{1} << 63);
    const auto oneEnd = static_cast<int64_t>(8 + one.size());
    const std::string huge = R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,9223372036854775800]}})";
    struct SafetensorsProblemCase {
        const char *name;
        std::vector<uint8_t> bytes;
        LoadError expected;
    };
    const SafetensorsProblemCase cases[] = {
        {"7 bytes", std::vector<uint8_t>(7, 0), LoadError::invalidSize("v.safetensors: too small", 8, 7)},
        {"header overflow", safetensorsFile("{}", {}, 100),
         LoadError::invalidSize("v.safetensors: header overflow", 10, 100)},
        {"header too long", tooLong,
         LoadError::invalidSize("v.safetensors: header length 9223372036854775808 exceeds Int.max",
                                9223372036854775807, 10)},
        {"not an object", safetensorsFile("[1]"),
         LoadError::malformed("v.safetensors: header is not a JSON object")},
        {"three offsets", safetensorsFile(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4,8]}})"),
         LoadError::malformed("v.safetensors: malformed entry 'a'")},
        {"bad shape", safetensorsFile(R"({"a":{"dtype":"F32","shape":["x"],"data_offsets":[0,4]}})"),
         LoadError::malformed("v.safetensors: bad shape for 'a'")},
        {"bad offsets", safetensorsFile(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":["0",4]}})"),
         LoadError::malformed("v.safetensors: bad offsets for 'a'")},
        // A fraction would be cut to some other tensor than the file describes.
        {"fractional shape", safetensorsFile(R"({"a":{"dtype":"F32","shape":[1.9],"data_offsets":[0,4]}})"),
         LoadError::malformed("v.safetensors: bad shape for 'a'")},
        {"fractional offset", safetensorsFile(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0.9,4]}})"),
         LoadError::malformed("v.safetensors: bad offsets for 'a'")},
        {"offset past 64 bits",
         safetensorsFile(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,1e300]}})"),
         LoadError::malformed("v.safetensors: bad offsets for 'a'")},
        {"negative span",
         safetensorsFile(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[4,0]}})", {1, 2, 3, 4}),
         LoadError::invalidSize("v.safetensors: negative span for 'a'", 4, 0)},
        {"past the end", safetensorsFile(one, {1, 2, 3}),
         LoadError::invalidSize("v.safetensors: tensor 'a' overflows file", oneEnd + 3, oneEnd + 4)},
        // Read before the data area, into the header.
        {"negative offset", safetensorsFile(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[-8,0]}})"),
         LoadError::invalidSize("v.safetensors: negative offset for 'a'", 0, -8)},
        {"end that overflows", safetensorsFile(huge),
         LoadError::invalidSize("v.safetensors: tensor 'a' overflows file",
                                static_cast<int64_t>(8 + huge.size()), 9223372036854775807)},
    };
    for (const auto &c : cases) {
        const auto failure = safetensorsFailure(c.bytes);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(*failure, c.expected)
            << c.name << ": " << failure->payload() << " " << failure->expected() << " " << failure->actual();
    }
    const auto parseError = safetensorsFailure(safetensorsFile("{oops"));
    ASSERT_TRUE(parseError);
    EXPECT_EQ(parseError->errorCase(), LoadCase::malformed);
    EXPECT_EQ(parseError->payload().rfind("v.safetensors: header JSON parse failed: ", 0), 0u);
}

TEST(PocketTtsSafetensors, EntriesAreLocatedAndOddMembersSkipped) {
    const std::string header =
        R"({"__metadata__":{"format":"pt"},"s":"text","n":3,"b":{"dtype":"I64","shape":[1.0],"data_offsets":[4,12.0]},)"
        R"("a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})";
    const auto file = safetensorsFile(header, std::vector<uint8_t>(12, 0));
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(file, "v");
    ASSERT_EQ(tensors.size(), 2u);
    const int64_t data = 8 + static_cast<int64_t>(header.size());
    EXPECT_EQ(tensors.at("a").byteOffset, data);
    EXPECT_EQ(tensors.at("a").byteCount, 4);
    EXPECT_EQ(tensors.at("b").byteOffset, data + 4);
    EXPECT_EQ(tensors.at("b").shape, std::vector<int64_t>{1});
    EXPECT_EQ(tensors.at("b").dtype, "I64");

    EXPECT_TRUE(
        PocketTtsConstantsLoader::parseSafetensors(safetensorsFile(R"({"__metadata__":{}})"), "v").empty());
}

TEST(PocketTtsConstantsLoader, VoiceSnapshotsAreCheckedLayerByLayer) {
    test_support::TempFolder folder("pocketvoice");
    const auto file = folder.path() / "voice.safetensors";
    auto failureOf = [&](const std::vector<uint8_t> &bytes) {
        writeConstantsFile(file, bytes);
        return loadFailure([&] { PocketTtsConstantsLoader::loadVoiceSnapshot(file, "v"); });
    };
    struct VoiceProblemCase {
        const char *name;
        std::vector<uint8_t> bytes;
        LoadError expected;
    };
    VoiceLayerSpec half{"1"};
    half.cacheDtype = "F16";
    VoiceLayerSpec shortOffset{"1"};
    shortOffset.offsetBytes = 4;
    VoiceLayerSpec noOffset{"1"};
    noOffset.offset = false;
    // A copy longer than its tensors (appended to, or not the published file) is refused, so a cached
    // one is fetched again.
    std::vector<uint8_t> longer = voiceFile({{"0"}});
    const auto published = static_cast<int64_t>(longer.size());
    longer.insert(longer.end(), {1, 2, 3});
    const VoiceProblemCase cases[] = {
        {"longer", longer,
         LoadError::invalidSize("v.safetensors: 3 bytes past the last tensor", published, published + 3)},
        {"metadata only", safetensorsFile(R"({"__metadata__":{}})"),
         LoadError::invalidSize("v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0)},
        {"gap", voiceFile({{"0"}, {"1"}, {"3"}}),
         LoadError::invalidSize("v.safetensors: layer indices not contiguous (gap at 2)", 2, 3)},
        {"differ", voiceFile({{"0"}, noOffset}),
         LoadError::malformed(
             "v.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])")},
        {"F16 cache", voiceFile({{"0"}, half}),
         LoadError::malformed("v.safetensors: layer 1 cache dtype F16 (want F32)")},
        {"short offset", voiceFile({{"0"}, shortOffset}),
         LoadError::malformed("v.safetensors: layer 1 offset holds 4 bytes (want 8)")},
        {"negative T", voiceFile({{"0"}}, -1),
         LoadError::malformed("v.safetensors: unexpected cache shape [2, 1, -1, 16, 64]")},
    };
    for (const auto &c : cases) {
        const auto failure = failureOf(c.bytes);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(*failure, c.expected) << c.name << ": " << failure->payload();
    }

    VoiceLayerSpec second{"+1"};
    second.offsetValue = 9;
    writeConstantsFile(file, voiceFile({{"0"}, second}, 2));
    const auto snapshot = PocketTtsConstantsLoader::loadVoiceSnapshot(file, "v");
    EXPECT_EQ(snapshot.cacheSeqLen, 2);
    ASSERT_EQ(snapshot.layers.size(), 2u);
    EXPECT_EQ(snapshot.layers[0].offset, 7);
    EXPECT_EQ(snapshot.layers[1].offset, 9);
    ASSERT_EQ(snapshot.layers[1].cache.size(), 2u * 2 * 16 * 64);
    EXPECT_EQ(snapshot.layers[1].cache[3], 3.5f);
}

TEST(PocketTtsConstantsLoader, VoiceNamesAreReducedToLettersNumbersAndUnderscores) {
    test_support::TempFolder folder("pocketvoicename");
    writeConstantsFile(folder.path() / "constants_bin" / "warmvoice.safetensors", voiceFile({{"0"}}));
    for (const char *name : {"warm-voice", "warm voice", "warm/voice", "warmvoice"}) {
        const auto voice = PocketTtsConstantsLoader::loadVoice(name, folder.path());
        ASSERT_TRUE(voice.cacheSnapshot) << name;
        EXPECT_EQ(voice.cacheSnapshot->layers.size(), 1u);
        EXPECT_EQ(voice.promptLength, 0);
    }
    EXPECT_EQ(loadFailure([&] { PocketTtsConstantsLoader::loadVoice("...", folder.path()); }),
              LoadError::fileNotFound("invalid voice name: ..."));
    EXPECT_EQ(loadFailure([&] { PocketTtsConstantsLoader::loadVoice("../cold", folder.path()); }),
              LoadError::fileNotFound("cold.safetensors"));

    // Characters are kept or dropped whole: an accent written as a combining mark stays with its letter.
    writeConstantsFile(folder.path() / "constants_bin" / "cafe.safetensors", voiceFile({{"0"}}));
    EXPECT_EQ(loadFailure([&] { PocketTtsConstantsLoader::loadVoice("cafe\u0301", folder.path()); }),
              LoadError::fileNotFound("cafe\u0301.safetensors"));
    EXPECT_EQ(PocketTtsConstantsLoader::reducedVoiceName("caf\u00E9-e\u0301_1 \u0661!"),
              "caf\u00E9e\u0301_1\u0661");
}

TEST(PocketTtsConstantsLoader, BundleFilesAreSizedAndOptionalPartsTolerated) {
    test_support::TempFolder folder("pocketconstants");
    const auto dir = folder.path() / "pack" / "constants_bin";
    auto bytesOf = [](std::size_t floats, std::size_t extra) {
        auto bytes = constantsFloatBytes(floats);
        bytes.insert(bytes.end(), extra, 0);
        return bytes;
    };
    writeConstantsFile(dir / "bos_emb.bin", bytesOf(32, 2));
    writeConstantsFile(dir / "text_embed_table.bin", bytesOf(1024, 2));
    writeConstantsFile(dir / "tokenizer.model", test_support::sentencePieceCharacterModelBytes());

    {
        test_support::LogCapture log("PocketTtsConstantsLoader");
        const auto bundle = PocketTtsConstantsLoader::load(folder.path() / "pack");
        EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
        EXPECT_EQ(bundle.bosEmbedding[31], 31.5f);
        EXPECT_EQ(bundle.textEmbedTable.size(), 1024u);
        EXPECT_FALSE(bundle.bosBeforeVoice);
        EXPECT_EQ(bundle.tokenizer.encode("ab").size(), 3u);
        EXPECT_EQ(log.containing("bos_before_voice.bin not present").size(), 1u);
        EXPECT_TRUE(log.has("Loaded PocketTTS constants from pack"));
        PocketTtsConstantsLoader::load(folder.path() / "pack/");
        EXPECT_EQ(log.containing("Loaded PocketTTS constants from pack").size(), 2u)
            << "with a trailing slash";
    }

    auto failureWith = [&](const std::string &name, const std::vector<uint8_t> &bytes) {
        const auto path = dir / name;
        std::vector<uint8_t> saved;
        {
            std::ifstream in(path, std::ios::binary);
            saved.assign(std::istreambuf_iterator<char>(in), {});
        }
        writeConstantsFile(path, bytes);
        auto failure = loadFailure([&] { PocketTtsConstantsLoader::load(folder.path() / "pack"); });
        writeConstantsFile(path, saved);
        return failure;
    };
    EXPECT_EQ(failureWith("bos_emb.bin", bytesOf(31, 0)), LoadError::invalidSize("bos_emb", 32, 31));
    EXPECT_EQ(failureWith("text_embed_table.bin", {}), LoadError::invalidSize("text_embed_table", 1024, 0));
    EXPECT_EQ(failureWith("text_embed_table.bin", bytesOf(1025, 0)),
              LoadError::invalidSize("text_embed_table", 1024, 1025));
    const auto badTokenizer = failureWith("tokenizer.model", {0xFF});
    ASSERT_TRUE(badTokenizer);
    EXPECT_EQ(badTokenizer->errorCase(), LoadCase::tokenizerLoadFailed);

    writeConstantsFile(dir / "bos_before_voice.bin", bytesOf(1023, 0));
    EXPECT_EQ(loadFailure([&] { PocketTtsConstantsLoader::load(folder.path() / "pack"); }),
              LoadError::invalidSize("bos_before_voice", 1024, 1023));
    writeConstantsFile(dir / "bos_before_voice.bin", bytesOf(1024, 3));
    EXPECT_EQ(PocketTtsConstantsLoader::load(folder.path() / "pack").bosBeforeVoice->size(), 1024u);

    std::filesystem::remove(dir / "bos_emb.bin");
    EXPECT_EQ(loadFailure([&] { PocketTtsConstantsLoader::load(folder.path() / "pack"); }),
              LoadError::fileNotFound("bos_emb"));
}

} // namespace
} // namespace DuzezorEduzu
