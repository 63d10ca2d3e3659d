#include "tests/support/Nemotron3ModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <cstring>
#include <fstream>

namespace test_support {

using testsupport::ModelFolderBuilder;

namespace {

std::vector<int64_t> nemotron3FixtureIota(int64_t count, int64_t divisor) {
    std::vector<int64_t> values(static_cast<std::size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] = i / divisor;
    return values;
}

// Each of `rows` prediction rows repeated 8 times along axis 1.
void nemotron3FixtureHighRes(ModelFolderBuilder &m, const std::string &preds, int64_t rows,
                             const std::string &out, const std::string &dtype) {
    m.op("gather",
         {{"x", preds},
          {"indices", m.constInts("hires_rows", nemotron3FixtureIota(rows * 8, 8))},
          {"axis", m.constInt("hires_axis", 1)},
          {"batch_dims", m.constInt("hires_batch", 0)}},
         {out, dtype, {1, rows * 8, 8}});
}

void nemotron3FixtureWrite(const std::filesystem::path &path, std::size_t bytes,
                           const std::vector<float> &values) {
    std::string content(bytes, '\0');
    std::memcpy(content.data(), values.data(), std::min(bytes, values.size() * sizeof(float)));
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

std::filesystem::path nemotron3MonolithicTestModel(const std::filesystem::path &parent,
                                                   const Nemotron3TestModelShape &shape,
                                                   const std::string &name) {
    ModelFolderBuilder m("ios18");
    m.input("chunk", "fp32", {1, 104, 128});
    m.input("chunk_lengths", "int32", {1});
    m.input("spkcache", "fp32", {1, 264, 512});
    m.input("spkcache_lengths", "int32", {1});
    m.input("fifo", "fp32", {1, 40, 512});
    m.input("fifo_lengths", "int32", {1});
    m.op("reshape", {{"x", "chunk"}, {"shape", m.constInts("frames_shape", {1, 13, 1024})}},
         {"frames", "fp32", {1, 13, 1024}});
    const std::string zero = m.constInts("zero3", {0, 0, 0});
    m.op("slice_by_size", {{"x", "frames"}, {"begin", zero}, {"size", m.constInts("em_size", {1, 13, 512})}},
         {"embs32", "fp32", {1, 13, 512}});
    m.op("slice_by_size", {{"x", "frames"}, {"begin", zero}, {"size", m.constInts("pr_size", {1, 13, 8})}},
         {"chunk_values", "fp32", {1, 13, 8}});
    m.op("sigmoid", {{"x", "chunk_values"}}, {"chunk_preds", "fp32", {1, 13, 8}});
    // Row r of the sequence is chunk row clamp(r - cache - FIFO, 0, 12).
    m.op("add", {{"x", "spkcache_lengths"}, {"y", "fifo_lengths"}}, {"memory_rows", "int32", {1}});
    m.op("sub", {{"x", m.constInts("rows", nemotron3FixtureIota(317, 1))}, {"y", "memory_rows"}},
         {"shifted", "int32", {317}});
    m.op("maximum", {{"x", "shifted"}, {"y", m.constInts("first_row", {0})}}, {"from_first", "int32", {317}});
    m.op("minimum", {{"x", "from_first"}, {"y", m.constInts("last_row", {12})}},
         {"chunk_rows", "int32", {317}});
    const std::string dtype = shape.halfOutputs ? "fp16" : "fp32";
    const std::string predsName = shape.halfOutputs ? "preds32" : "speaker_preds";
    m.op("gather",
         {{"x", "chunk_preds"},
          {"indices", "chunk_rows"},
          {"axis", m.constInt("rows_axis", 1)},
          {"batch_dims", m.constInt("rows_batch", 0)}},
         {predsName, "fp32", {1, 317, 8}});
    const std::string to16 = m.constString("to16", "fp16");
    if (shape.halfOutputs) {
        m.op("cast", {{"x", predsName}, {"dtype", to16}}, {"speaker_preds", "fp16", {1, 317, 8}});
        m.op("cast", {{"x", "embs32"}, {"dtype", to16}}, {"chunk_pre_encode_embs", "fp16", {1, 13, 512}});
    } else {
        m.op("identity", {{"x", "embs32"}}, {"chunk_pre_encode_embs", "fp32", {1, 13, 512}});
    }
    nemotron3FixtureHighRes(m, "speaker_preds", 317, "speaker_preds_10ms", dtype);
    m.output("speaker_preds").output("speaker_preds_10ms");
    if (!shape.withoutEmbeddings)
        m.output("chunk_pre_encode_embs");
    std::filesystem::create_directories(parent);
    return m.write(parent, name);
}

std::filesystem::path nemotron3SplitTestModel(const std::filesystem::path &parent, const std::string &name) {
    ModelFolderBuilder m("ios18");
    m.input("packed", "fp32", {1, 340, 512});
    m.input("attn_bias", "fp32", {1, 1, 1, 340});
    m.input("output_mask", "fp32", {1, 340, 1});
    m.op("slice_by_size",
         {{"x", "packed"},
          {"begin", m.constInts("zero3", {0, 0, 0})},
          {"size", m.constInts("pr_size", {1, 340, 8})}},
         {"packed_values", "fp32", {1, 340, 8}});
    m.op("mul", {{"x", "packed_values"}, {"y", "output_mask"}}, {"speaker_preds", "fp32", {1, 340, 8}});
    nemotron3FixtureHighRes(m, "speaker_preds", 340, "speaker_preds_10ms", "fp32");
    m.output("speaker_preds").output("speaker_preds_10ms");
    std::filesystem::create_directories(parent);
    return m.write(parent, name);
}

std::vector<float> nemotron3TestSilenceEmbedding(std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.001f * static_cast<float>(i + 1);
    return values;
}

void writeNemotron3Assets(const std::filesystem::path &folder, std::size_t silenceBytes,
                          std::size_t projectionBytes) {
    std::filesystem::create_directories(folder);
    nemotron3FixtureWrite(folder / "learnable_sil_emb.bin", silenceBytes,
                          nemotron3TestSilenceEmbedding(static_cast<std::int64_t>(silenceBytes / 4 + 1)));
    if (projectionBytes == 0)
        return;
    std::vector<float> projection(1024 * 512, 0.0f);
    for (std::size_t i = 0; i < 512; ++i)
        projection[i * 512 + i] = 1.0f;
    nemotron3FixtureWrite(folder / "pre_encode_proj_t.bin", projectionBytes, projection);
}

} // namespace test_support
