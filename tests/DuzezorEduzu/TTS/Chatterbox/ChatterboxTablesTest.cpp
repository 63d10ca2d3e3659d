#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxSafetensorsFile.h"
#include "platform/coreml/Float16.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxFailure.h"
#include "tests/support/SafetensorsWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <thread>

namespace DuzezorEduzu {
namespace {

using ChatterboxAssets::SafetensorsFile;
using test_support::SafetensorsWriter;

class ChatterboxTablesTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::vector<uint8_t> &bytes,
                                const std::string &name = "t.safetensors") {
        const auto path = folder.path() / name;
        SafetensorsWriter::writeFile(path, bytes);
        return path;
    }
    std::filesystem::path write(const SafetensorsWriter &writer, const std::string &name = "t.safetensors") {
        return write(writer.bytes(), name);
    }

    test_support::TempFolder folder{"chatterbox-tables"};
};

TEST_F(ChatterboxTablesTest, OpeningReportsTheFirstProblemOfTheFile) {
    const std::string entry = R"({"a":{"dtype":"F32","shape":[1],"data_offsets":)";
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const std::vector<uint8_t> four(4);
    const Case cases[] = {
        {"7 bytes", std::vector<uint8_t>(7), "t.safetensors: truncated header"},
        {"length past the file", SafetensorsWriter::file("{}", {}, 3), "t.safetensors: bad JSON header"},
        {"negative length", SafetensorsWriter::file("{}", {}, ~uint64_t{0}),
         "t.safetensors: bad JSON header"},
        {"array header", SafetensorsWriter::file("[]"), "t.safetensors: bad JSON header"},
        {"end past the data", SafetensorsWriter::file(entry + "[0,8]}}", four), "t.safetensors: entry a"},
        {"three offsets", SafetensorsWriter::file(entry + "[0,2,4]}}", four), "t.safetensors: entry a"},
        {"begin after end", SafetensorsWriter::file(entry + "[4,0]}}", four), "t.safetensors: entry a"},
        {"negative dimension",
         SafetensorsWriter::file(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", four),
         "t.safetensors: entry a"},
        {"fractional dimension",
         SafetensorsWriter::file(R"({"a":{"dtype":"F32","shape":[1.5],"data_offsets":[0,4]}})", four),
         "t.safetensors: entry a"},
        {"fractional offset", SafetensorsWriter::file(entry + "[0.9,4]}}", four), "t.safetensors: entry a"},
        {"offset past 64 bits", SafetensorsWriter::file(entry + "[0,1e300]}}", four),
         "t.safetensors: entry a"},
        {"entry that is no object", SafetensorsWriter::file(R"({"a":7})"), "t.safetensors: entry a"},
        {"second entry bad",
         SafetensorsWriter::file(entry + R"([0,4]},"b":{"dtype":"F32","shape":[1]}})", four),
         "t.safetensors: entry b"},
    };
    for (const auto &c : cases) {
        const auto path = write(c.bytes);
        EXPECT_EQ(chatterboxMalformed([&] { SafetensorsFile file(path); }), c.message) << c.what;
    }
}

TEST_F(ChatterboxTablesTest, ReadAndJsonErrorsPassThrough) {
    EXPECT_THROW(SafetensorsFile(folder.path() / "absent.safetensors"), std::system_error);
    const auto path = write(SafetensorsWriter::file("{not json"));
    EXPECT_THROW(SafetensorsFile file(path), nlohmann::json::parse_error);
}

TEST_F(ChatterboxTablesTest, MetadataIsSkippedAndShapesBecomeTables) {
    std::vector<float> cond(34 * 1024);
    for (std::size_t i = 0; i < cond.size(); ++i)
        cond[i] = static_cast<float>(i % 97);
    SafetensorsWriter writer;
    writer.member("__metadata__", "anything at all")
        .f32("cond", {1, 34, 1024}, cond)
        .f32("embedding", {192}, std::vector<float>(192, 0.25f))
        .f32("scalar", {}, {7.5f});
    const SafetensorsFile file(write(writer));
    EXPECT_EQ(file.entries().size(), 3u);
    const auto table = file.table("cond");
    EXPECT_EQ(table.rows, 34);
    EXPECT_EQ(table.cols, 1024);
    EXPECT_EQ(table.row(33)[5], static_cast<float>((33 * 1024 + 5) % 97));
    const auto embedding = file.table("embedding");
    EXPECT_EQ(embedding.rows, 1);
    EXPECT_EQ(embedding.cols, 192);
    const auto scalar = file.table("scalar");
    EXPECT_EQ(scalar.rows, 1);
    EXPECT_EQ(scalar.cols, 1);
    EXPECT_EQ(scalar.values, std::vector<float>{7.5f});
    EXPECT_EQ(chatterboxMalformed([&] { (void)file.table("absent"); }), "missing tensor 'absent'");
}

TEST_F(ChatterboxTablesTest, TensorReadsCheckTypeAlignmentAndShape) {
    std::vector<uint16_t> halves(6);
    const std::vector<float> expected{1.5f, -2, 0, 65504, 0.25f, -0.125f};
    platform::coreml::floatToHalf(expected.data(), halves.data(), halves.size());
    SafetensorsWriter writer;
    writer
        .tensor("odd", "F32", {}, std::vector<uint8_t>(1))                 // align the next tensor oddly
        .tensor("half", "F16", {2, 3}, SafetensorsWriter::bytesOf(halves)) // at an odd offset
        .tensor("bf16", "BF16", {2}, std::vector<uint8_t>(4))
        .tensor("bf16odd", "BF16", {2}, std::vector<uint8_t>(3))
        .tensor("f32odd", "F32", {1}, std::vector<uint8_t>(6))
        .tensor("short", "F32", {2, 2}, std::vector<uint8_t>(12))
        .i32("tokens", {3}, {4, -5, 6})
        .tensor("tokensodd", "I32", {1}, std::vector<uint8_t>(5))
        .f32("prompt_token", {1}, {1})
        .f32("huge", {int64_t{1} << 40, int64_t{1} << 40, 2}, {});
    const SafetensorsFile file(write(writer));
    const auto half = file.table("half");
    EXPECT_EQ(half.rows, 2);
    EXPECT_EQ(half.values, expected);
    const auto halfOnDemand = file.tableReadOnDemand("half");
    EXPECT_EQ(halfOnDemand.rows, 2);
    EXPECT_EQ(halfOnDemand.cols, 3);
    EXPECT_EQ(std::vector<float>(halfOnDemand.row(1), halfOnDemand.row(1) + 3),
              std::vector<float>(expected.begin() + 3, expected.end()));
    EXPECT_THROW((void)halfOnDemand.row(2), std::out_of_range);
    struct Case {
        std::function<void()> read;
        std::string message;
    };
    const Case cases[] = {
        {[&] { (void)file.floatValues("bf16"); }, "tensor 'bf16': unsupported dtype BF16"},
        {[&] { (void)file.floatValues("bf16odd"); }, "tensor 'bf16odd': 3 bytes not 2-aligned"},
        {[&] { (void)file.floatValues("f32odd"); }, "tensor 'f32odd': 6 bytes not 4-aligned"},
        {[&] { (void)file.table("short"); }, "tensor 'short' shape/data mismatch"},
        {[&] { (void)file.table("huge"); }, "tensor 'huge': shape overflow"},
        // A table read on demand is refused at load as a whole one is, before any row is read.
        {[&] { (void)file.tableReadOnDemand("bf16"); }, "tensor 'bf16': unsupported dtype BF16"},
        {[&] { (void)file.tableReadOnDemand("f32odd"); }, "tensor 'f32odd': 6 bytes not 4-aligned"},
        {[&] { (void)file.tableReadOnDemand("short"); }, "tensor 'short' shape/data mismatch"},
        {[&] { (void)file.tableReadOnDemand("huge"); }, "tensor 'huge': shape overflow"},
        {[&] { (void)file.int32Values("prompt_token"); }, "tensor 'prompt_token': expected I32, got F32"},
        {[&] { (void)file.int32Values("tokensodd"); }, "tensor 'tokensodd': 5 bytes not 4-aligned"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chatterboxMalformed(c.read), c.message);
    EXPECT_EQ(file.int32Values("tokens"), (std::vector<int32_t>{4, -5, 6}));
}

TEST_F(ChatterboxTablesTest, LargeTablesKeepEveryValue) {
    // Past 4 MiB of floats the values go to storage faulted in block by block: each element type at
    // both alignments (whatever the header's length, one of each pair lies off its element size),
    // checked at every position.
    const std::size_t count = (std::size_t{5} << 20) / sizeof(float) + 3;
    std::vector<float> floats(count);
    for (std::size_t i = 0; i < count; ++i)
        floats[i] = static_cast<float>(i % 4097) * 0.25f - 512.0f; // exact in half precision
    std::vector<uint16_t> halves(count);
    platform::coreml::floatToHalf(floats.data(), halves.data(), count);
    const int64_t length = static_cast<int64_t>(count);
    SafetensorsWriter writer;
    writer.f32("f32", {length}, floats)
        .tensor("half", "F16", {length}, SafetensorsWriter::bytesOf(halves))
        .tensor("odd", "F32", {}, std::vector<uint8_t>(1)) // the next tensors start one byte over
        .f32("f32odd", {length}, floats)
        .tensor("halfodd", "F16", {length}, SafetensorsWriter::bytesOf(halves));
    const SafetensorsFile file(write(writer));
    for (const char *name : {"f32", "half", "f32odd", "halfodd"}) {
        const auto values = file.floatValues(name);
        ASSERT_EQ(values.size(), count) << name;
        EXPECT_TRUE(values == floats) << name;
    }
}

TEST_F(ChatterboxTablesTest, RowsReadOnDemandMatchTheWholeTableFromAnyThread) {
    // Halves one byte off their alignment and floats, rows read by four threads at once, each in
    // its own order.
    constexpr int64_t rows = 3001, cols = 12;
    std::vector<float> floats(static_cast<std::size_t>(rows * cols));
    for (std::size_t i = 0; i < floats.size(); ++i)
        floats[i] = static_cast<float>(i % 2011) * 0.5f - 300.0f; // exact in half precision
    std::vector<uint16_t> halves(floats.size());
    platform::coreml::floatToHalf(floats.data(), halves.data(), floats.size());
    SafetensorsWriter writer;
    writer.tensor("odd", "F32", {}, std::vector<uint8_t>(1))
        .tensor("half", "F16", {1, rows, cols}, SafetensorsWriter::bytesOf(halves))
        .f32("f32", {rows, cols}, floats);
    const SafetensorsFile file(write(writer));
    for (const char *name : {"half", "f32"}) {
        const auto whole = file.table(name);
        const auto onDemand = file.tableReadOnDemand(name);
        ASSERT_EQ(onDemand.rows, rows) << name;
        ASSERT_EQ(onDemand.cols, cols) << name;
        EXPECT_TRUE(onDemand.values.empty()) << name;
        std::vector<int> mismatches(4, 0);
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t)
            readers.emplace_back([&, t] {
                for (int64_t i = 0; i < rows; ++i) {
                    const int64_t r = t % 2 == 0 ? i : rows - 1 - i;
                    if (!std::equal(whole.row(r), whole.row(r) + cols, onDemand.row(r)))
                        ++mismatches[static_cast<std::size_t>(t)];
                }
            });
        for (auto &reader : readers)
            reader.join();
        EXPECT_EQ(mismatches, std::vector<int>(4, 0)) << name;
    }
}

// A voice that passes the multilingual tests: `tokens` prompt tokens and `featureRows` feature rows.
SafetensorsWriter tablesVoiceWriter(int tokens, int featureRows, int condCols = 1024, int embedding = 192) {
    SafetensorsWriter writer;
    writer
        .f32("t3_cond_emb", {1, 2, condCols},
             std::vector<float>(static_cast<std::size_t>(2 * condCols), 0.5f))
        .i32("prompt_token", {tokens}, std::vector<int32_t>(static_cast<std::size_t>(tokens), 9))
        .f32("prompt_feat", {1, featureRows, 80},
             std::vector<float>(static_cast<std::size_t>(featureRows) * 80))
        .f32("embedding", {1, embedding}, std::vector<float>(static_cast<std::size_t>(embedding), 1));
    return writer;
}

// validate reads shapes only, so the values stay empty.
ChatterboxTables::Table tablesTableOf(int64_t rows, int64_t cols) {
    ChatterboxTables::Table table;
    table.rows = rows;
    table.cols = cols;
    return table;
}

TEST_F(ChatterboxTablesTest, ValidateTestsTablesFirstThenTheVoice) {
    const auto voice = ChatterboxTables::loadVoice(write(tablesVoiceWriter(150, 300), "voice.safetensors"));
    EXPECT_EQ(voice.promptTokens.size(), 150u);
    EXPECT_EQ(voice.embedding.size(), 192u);
    const ChatterboxTables good{tablesTableOf(2454, 1024), tablesTableOf(8194, 1024),
                                tablesTableOf(256, 1024), tablesTableOf(1024, 1024)};
    EXPECT_NO_THROW(ChatterboxTables::validate(good, voice));

    // Tables of other shapes are refused when the set is made: no set that passed the check can be
    // changed after it.
    const auto badVoice =
        ChatterboxTables::loadVoice(write(tablesVoiceWriter(150, 301), "voice301.safetensors"));
    const std::function<ChatterboxTables()> badTables[] = {
        [] {
            return ChatterboxTables{tablesTableOf(2454, 1024), tablesTableOf(8193, 1024), tablesTableOf(256, 1024),
                                    tablesTableOf(1024, 1024)};
        },
        [] {
            return ChatterboxTables{tablesTableOf(2454, 1023), tablesTableOf(8194, 1024), tablesTableOf(256, 1024),
                                    tablesTableOf(1024, 1024)};
        },
        [] {
            return ChatterboxTables{tablesTableOf(2454, 1024), tablesTableOf(8194, 1024), tablesTableOf(256, 1024),
                                    tablesTableOf(1023, 1024)};
        },
    };
    for (const auto &make : badTables)
        EXPECT_EQ(chatterboxMalformed([&] { ChatterboxTables::validate(make(), badVoice); }),
                  "tables dimensions mismatch");

    const std::pair<const char *, SafetensorsWriter> voices[] = {
        {"301 feature rows", tablesVoiceWriter(150, 301)},
        {"over 1000 rows", tablesVoiceWriter(501, 1002)},
        {"narrow conditioning", tablesVoiceWriter(150, 300, 1000)},
        {"191 embedding values", tablesVoiceWriter(150, 300, 1024, 191)},
    };
    for (const auto &[what, writer] : voices) {
        const auto loaded = ChatterboxTables::loadVoice(write(writer, "v.safetensors"));
        EXPECT_EQ(chatterboxMalformed([&] { ChatterboxTables::validate(good, loaded); }),
                  "voice dimensions mismatch")
            << what;
    }
}

TEST_F(ChatterboxTablesTest, LoadersReadTheirTensorsOrFailWhole) {
    SafetensorsWriter writer;
    writer.f32("text_emb", {2, 3}, {1, 2, 3, 4, 5, 6})
        .f32("speech_emb", {1, 3}, {7, 8, 9})
        .f32("text_pos_emb", {1, 3}, {0, 0, 0});
    const auto path = write(writer);
    const auto nano = ChatterboxTables::Nano::load(path);
    EXPECT_EQ(nano.textEmb.row(1)[2], 6.0f);
    EXPECT_EQ(nano.speechEmb.values, (std::vector<float>{7, 8, 9}));
    EXPECT_EQ(chatterboxMalformed([&] { ChatterboxTables::load(path); }), "missing tensor 'speech_pos_emb'");
    SafetensorsWriter voice = tablesVoiceWriter(2, 4);
    voice.f32("prompt_token", {2}, {1, 2});
    EXPECT_EQ(chatterboxMalformed([&] { ChatterboxTables::loadVoice(write(voice, "v.safetensors")); }),
              "tensor 'prompt_token': expected I32, got F32");
}

} // namespace
} // namespace DuzezorEduzu
