#include "tests/support/SortformerModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <vector>

namespace test_support {

using testsupport::ModelFolderBuilder;

// The streaming model at the default geometry: the predictions are the first 4 values of every
// cache row, every FIFO row and the first 14 chunk rows; the embeddings are the first 14 cache rows;
// the length output counts the chunk's model frames.
std::filesystem::path sortformerTestModel(const std::filesystem::path &parent,
                                          const SortformerTestModelShape &shape) {
    ModelFolderBuilder m("ios18");
    m.input("chunk", "fp32", {1, 112, 128});
    m.input("chunk_lengths", "int32", {1});
    m.input("spkcache", "fp32", {1, 188, 512});
    m.input("spkcache_lengths", "int32", {1});
    m.input("fifo", "fp32", {1, 40, 512});
    m.input("fifo_lengths", "int32", {1});
    const std::string zero = m.constInts("zero3", {0, 0, 0});
    m.op("slice_by_size", {{"x", "spkcache"}, {"begin", zero}, {"size", m.constInts("cs_size", {1, 188, 4})}},
         {"cache_preds", "fp32", {1, 188, 4}});
    m.op("slice_by_size", {{"x", "fifo"}, {"begin", zero}, {"size", m.constInts("ff_size", {1, 40, 4})}},
         {"fifo_preds", "fp32", {1, 40, 4}});
    m.op("slice_by_size",
         {{"x", "chunk"},
          {"begin", m.constInts("band_60", {0, 0, 60})},
          {"size", m.constInts("cc_size", {1, 14, 4})}},
         {"chunk_preds", "fp32", {1, 14, 4}});
    const std::string suffix = shape.outSuffix ? "_out" : "";
    m.op("concat",
         {{"values", "(cache_preds, fifo_preds, chunk_preds)"},
          {"axis", m.constInt("one", 1)},
          {"interleave", m.constBool("no", false)}},
         {"all_rows", "fp32", {1, 242, 4}});
    // Packed as the model contract says: the valid cache rows, then the valid FIFO rows, then the
    // chunk rows. Row i gathers i, i + (188 - S) past S and a further (40 - F) past S + F.
    std::vector<int64_t> iota(242);
    for (int64_t i = 0; i < 242; ++i)
        iota[static_cast<std::size_t>(i)] = i;
    const std::string rows = m.constInts("rows", iota);
    const std::string i32 = m.constString("i32", "int32");
    m.op("greater_equal", {{"x", rows}, {"y", "spkcache_lengths"}}, {"past_cache", "bool", {242}});
    m.op("cast", {{"x", "past_cache"}, {"dtype", i32}}, {"past_cache_i", "int32", {242}});
    m.op("sub", {{"x", m.constInts("cache_rows", {188})}, {"y", "spkcache_lengths"}},
         {"cache_gap", "int32", {1}});
    m.op("mul", {{"x", "past_cache_i"}, {"y", "cache_gap"}}, {"cache_shift", "int32", {242}});
    m.op("add", {{"x", "spkcache_lengths"}, {"y", "fifo_lengths"}}, {"valid_rows", "int32", {1}});
    m.op("greater_equal", {{"x", rows}, {"y", "valid_rows"}}, {"past_fifo", "bool", {242}});
    m.op("cast", {{"x", "past_fifo"}, {"dtype", i32}}, {"past_fifo_i", "int32", {242}});
    m.op("sub", {{"x", m.constInts("fifo_rows", {40})}, {"y", "fifo_lengths"}}, {"fifo_gap", "int32", {1}});
    m.op("mul", {{"x", "past_fifo_i"}, {"y", "fifo_gap"}}, {"fifo_shift", "int32", {242}});
    m.op("add", {{"x", rows}, {"y", "cache_shift"}}, {"shifted_once", "int32", {242}});
    m.op("add", {{"x", "shifted_once"}, {"y", "fifo_shift"}}, {"shifted", "int32", {242}});
    m.op("minimum", {{"x", "shifted"}, {"y", m.constInts("last_row", {241})}},
         {"packed_rows", "int32", {242}});
    m.op("gather",
         {{"x", "all_rows"},
          {"indices", "packed_rows"},
          {"axis", m.constInt("gather_axis", 1)},
          {"batch_dims", m.constInt("no_batch", 0)}},
         {"speaker_preds" + suffix, "fp32", {1, 242, 4}});
    // ceil(mel frames / 8) model frames, as the real pre-encoder counts them.
    m.op("add", {{"x", "chunk_lengths"}, {"y", m.constInts("seven", {7})}}, {"rounded_up", "int32", {1}});
    m.op("floor_div", {{"x", "rounded_up"}, {"y", m.constInts("eight", {8})}},
         {"chunk_pre_encoder_lengths" + suffix, "int32", {1}});
    const std::string embeddings = "chunk_pre_encoder_embs" + suffix;
    if (shape.halfEmbeddings) {
        m.op("slice_by_size",
             {{"x", "spkcache"}, {"begin", zero}, {"size", m.constInts("em_size", {1, 14, 512})}},
             {"embs32", "fp32", {1, 14, 512}});
        m.op("cast", {{"x", "embs32"}, {"dtype", m.constString("to16", "fp16")}},
             {embeddings, "fp16", {1, 14, 512}});
    } else {
        m.op("slice_by_size",
             {{"x", "spkcache"}, {"begin", zero}, {"size", m.constInts("em_size", {1, 14, 512})}},
             {embeddings, "fp32", {1, 14, 512}});
    }
    m.output("speaker_preds" + suffix).output("chunk_pre_encoder_lengths" + suffix).output(embeddings);
    for (const auto &[key, value] : shape.metadata)
        m.userMetadata(key, value);
    std::filesystem::create_directories(parent / "v3/fp16");
    return m.write(parent / "v3/fp16", "Sortformer_v2.1");
}

std::filesystem::path sortformerOfflineTestModel(const std::filesystem::path &parent) {
    ModelFolderBuilder m("ios18");
    m.input("mel", "fp32", {1, 128, 3072});
    m.input("mel_length", "int32", {1});
    m.op("slice_by_size",
         {{"x", "mel"},
          {"begin", m.constInts("band_60", {0, 60, 0})},
          {"size", m.constInts("size", {1, 1, 1536})}},
         {"band", "fp32", {1, 1, 1536}});
    m.op("reshape", {{"x", "band"}, {"shape", m.constInts("shape", {1, 384, 4})}},
         {"speaker_preds", "fp32", {1, 384, 4}});
    m.output("speaker_preds");
    std::filesystem::create_directories(parent / "v3/fp16");
    return m.write(parent / "v3/fp16", "SortformerOffline_v2.1");
}

} // namespace test_support
