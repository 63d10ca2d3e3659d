#include "tests/support/G2PModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <cmath>
#include <string>

namespace test_support::g2pmodels {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

namespace {

std::vector<double> g2pFlatten(const std::vector<std::vector<float>> &rows) {
    std::vector<double> values;
    for (const auto &row : rows)
        values.insert(values.end(), row.begin(), row.end());
    return values;
}

int64_t g2pWidth(const std::vector<std::vector<float>> &rows) {
    return rows.empty() ? 0 : static_cast<int64_t>(rows.front().size());
}

std::string g2pTable(ModelFolderBuilder &b, const std::vector<std::vector<float>> &rows) {
    return b.constant("table", "fp32", {static_cast<int64_t>(rows.size()), g2pWidth(rows)}, g2pFlatten(rows));
}

void englishDecoderInputs(ModelFolderBuilder &b) {
    b.input("decoder_input_ids", "int32", {1, -1});
    b.input("encoder_hidden_states", "int32", {1, -1});
    b.input("position_ids", "int32", {1, -1});
    b.input("causal_mask", "fp32", {1, -1, -1});
}

void multilingualDecoderInputs(ModelFolderBuilder &b) {
    b.input("decoder_input_ids", "int32", {1, -1});
    b.input("encoder_hidden_states", "int32", {1, -1});
    b.input("encoder_attention_mask", "int32", {1, -1});
}

// Row index t for every row of "decoder_input_ids": cumsum of ones, minus one.
std::string g2pStepIndex(ModelFolderBuilder &b) {
    b.op("mul", {{"x", "decoder_input_ids"}, {"y", b.constInt("step_zero", 0)}},
         {"step_zeros", "int32", {1, -1}});
    b.op("add", {{"x", "step_zeros"}, {"y", b.constInt("step_one", 1)}}, {"step_ones", "int32", {1, -1}});
    b.op("cumsum", {{"x", "step_ones"}, {"axis", b.constInt("step_axis", 1)}},
         {"step_count", "int32", {1, -1}});
    b.op("sub", {{"x", "step_count"}, {"y", b.constInt("step_one_b", 1)}}, {"step", "int32", {1, -1}});
    return "step";
}

} // namespace

std::vector<std::vector<float>> oneHotRows(int vocabularySize, const std::map<int, int> &next, int fallback) {
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(vocabularySize),
                                         std::vector<float>(static_cast<std::size_t>(vocabularySize), 0.0f));
    for (int i = 0; i < vocabularySize; ++i) {
        const auto found = next.find(i);
        rows[static_cast<std::size_t>(i)]
            [static_cast<std::size_t>(found != next.end() ? found->second : fallback)] = 1.0f;
    }
    return rows;
}

fs::path writeEnglishEncoder(const fs::path &folder) {
    ModelFolderBuilder b("ios17");
    b.input("input_ids", "int32", {1, -1});
    b.op("add", {{"x", "input_ids"}, {"y", b.constInt("zero", 0)}},
         {"encoder_hidden_states", "int32", {1, -1}});
    b.output("encoder_hidden_states");
    return b.write(folder, "G2PEncoder");
}

fs::path writeEnglishSuccessorDecoder(const fs::path &folder, const std::vector<std::vector<float>> &rows) {
    ModelFolderBuilder b("ios17");
    englishDecoderInputs(b);
    b.op("gather",
         {{"x", g2pTable(b, rows)}, {"indices", "decoder_input_ids"}, {"axis", b.constInt("axis", 0)}},
         {"logits", "fp32", {1, -1, g2pWidth(rows)}});
    b.output("logits");
    return b.write(folder, "G2PDecoder");
}

fs::path writeEnglishCopyDecoder(const fs::path &folder, const std::vector<std::vector<float>> &rows) {
    ModelFolderBuilder b("ios17");
    englishDecoderInputs(b);
    b.op("reshape", {{"x", "encoder_hidden_states"}, {"shape", b.constInts("flat_shape", {-1})}},
         {"encoded", "int32", {-1}});
    b.op("sub", {{"x", "position_ids"}, {"y", b.constInt("one", 1)}}, {"next_position", "int32", {1, -1}});
    b.op("gather", {{"x", "encoded"}, {"indices", "next_position"}, {"axis", b.constInt("axis0", 0)}},
         {"picked", "int32", {1, -1}});
    b.op("gather", {{"x", g2pTable(b, rows)}, {"indices", "picked"}, {"axis", b.constInt("axis1", 0)}},
         {"logits", "fp32", {1, -1, g2pWidth(rows)}});
    b.output("logits");
    return b.write(folder, "G2PDecoder");
}

fs::path writeEnglishMaskPositionDecoder(const fs::path &folder, int vocabularySize) {
    ModelFolderBuilder b("ios17");
    englishDecoderInputs(b);
    b.op("slice_by_index",
         {{"x", "causal_mask"},
          {"begin", b.constInts("row_begin", {0, 0, 0})},
          {"end", b.constInts("row_end", {1, 1, 0})},
          {"end_mask", b.constBools("row_end_mask", {true, false, true})}},
         {"first_row", "fp32", {1, 1, -1}});
    b.op("reduce_sum",
         {{"x", "first_row"},
          {"axes", b.constInts("row_axes", {0, 1, 2})},
          {"keep_dims", b.constBool("row_keep", false)}},
         ModelFolderBuilder::Var{"row_sum", "fp32", {}});
    b.op("real_div", {{"x", "row_sum"}, {"y", b.constFloat("cell", "fp32", -10000.0)}},
         ModelFolderBuilder::Var{"masked", "fp32", {}});
    b.op("cast", {{"x", "position_ids"}, {"dtype", b.constString("to_fp32", "fp32")}},
         {"positions", "fp32", {1, -1}});
    b.op("reduce_max",
         {{"x", "positions"},
          {"axes", b.constInts("pos_axes", {0, 1})},
          {"keep_dims", b.constBool("pos_keep", false)}},
         ModelFolderBuilder::Var{"last_position", "fp32", {}});
    b.op("add", {{"x", "last_position"}, {"y", "masked"}}, ModelFolderBuilder::Var{"sum", "fp32", {}});
    b.op("add", {{"x", "sum"}, {"y", b.constFloat("three", "fp32", 3.0)}},
         ModelFolderBuilder::Var{"target", "fp32", {}});
    std::vector<double> ids(static_cast<std::size_t>(vocabularySize));
    for (int v = 0; v < vocabularySize; ++v)
        ids[static_cast<std::size_t>(v)] = v;
    b.op("sub", {{"x", b.constant("ids", "fp32", {vocabularySize}, ids)}, {"y", "target"}},
         {"distance", "fp32", {vocabularySize}});
    b.op("square", {{"x", "distance"}}, {"squared", "fp32", {vocabularySize}});
    b.op("mul", {{"x", "squared"}, {"y", b.constFloat("minus", "fp32", -1.0)}},
         {"scores", "fp32", {vocabularySize}});
    b.op("mul", {{"x", "positions"}, {"y", b.constFloat("nothing", "fp32", 0.0)}},
         {"zeros", "fp32", {1, -1}});
    b.op("expand_dims", {{"x", "zeros"}, {"axes", b.constInts("last_axis", {-1})}},
         {"zeros3", "fp32", {1, -1, 1}});
    b.op("add", {{"x", "zeros3"}, {"y", "scores"}}, {"logits", "fp32", {1, -1, vocabularySize}});
    b.output("logits");
    return b.write(folder, "G2PDecoder");
}

fs::path writeMultilingualEncoder(const fs::path &folder) {
    ModelFolderBuilder b("ios17");
    b.input("input_ids", "int32", {1, -1});
    b.input("attention_mask", "int32", {1, -1});
    b.op("mul", {{"x", "input_ids"}, {"y", "attention_mask"}}, {"last_hidden_state", "int32", {1, -1}});
    b.output("last_hidden_state");
    return b.write(folder, "MultilingualG2PEncoder");
}

fs::path writeMultilingualSuccessorDecoder(const fs::path &folder,
                                           const std::vector<std::vector<float>> &rows) {
    ModelFolderBuilder b("ios17");
    multilingualDecoderInputs(b);
    b.op("gather",
         {{"x", g2pTable(b, rows)}, {"indices", "decoder_input_ids"}, {"axis", b.constInt("axis", 0)}},
         {"logits", "fp32", {1, -1, g2pWidth(rows)}});
    b.output("logits");
    return b.write(folder, "MultilingualG2PDecoder");
}

fs::path writeMultilingualScriptedDecoder(const fs::path &folder,
                                          const std::vector<std::vector<float>> &rows) {
    ModelFolderBuilder b("ios17");
    multilingualDecoderInputs(b);
    const std::string step = g2pStepIndex(b);
    b.op("gather", {{"x", g2pTable(b, rows)}, {"indices", step}, {"axis", b.constInt("axis", 0)}},
         {"logits", "fp32", {1, -1, g2pWidth(rows)}});
    b.output("logits");
    return b.write(folder, "MultilingualG2PDecoder");
}

fs::path writeMultilingualCopyDecoder(const fs::path &folder, int vocabularySize) {
    ModelFolderBuilder b("ios17");
    multilingualDecoderInputs(b);
    b.op("mul", {{"x", "encoder_hidden_states"}, {"y", "encoder_attention_mask"}},
         {"masked", "int32", {1, -1}});
    b.op("reshape", {{"x", "masked"}, {"shape", b.constInts("flat_shape", {-1})}},
         {"encoded", "int32", {-1}});
    b.op("shape", {{"x", "encoded"}}, {"encoded_length", "int32", {1}});
    // One end-of-sequence id past the last encoder id.
    b.op("concat",
         {{"values", "(encoded, " + b.constInts("end_id", {1}) + ")"},
          {"axis", b.constInt("cat_axis", 0)},
          {"interleave", b.constBool("cat_interleave", false)}},
         {"extended", "int32", {-1}});
    const std::string step = g2pStepIndex(b);
    b.op("minimum", {{"x", step}, {"y", "encoded_length"}}, {"source", "int32", {1, -1}});
    b.op("gather", {{"x", "extended"}, {"indices", "source"}, {"axis", b.constInt("axis", 0)}},
         {"picked", "int32", {1, -1}});
    b.op("one_hot",
         {{"indices", "picked"},
          {"one_hot_vector_size", b.constInt("depth", vocabularySize)},
          {"axis", b.constInt("hot_axis", -1)},
          {"on_value", b.constFloat("on", "fp32", 1.0)},
          {"off_value", b.constFloat("off", "fp32", 0.0)}},
         {"logits", "fp32", {1, -1, vocabularySize}});
    b.output("logits");
    return b.write(folder, "MultilingualG2PDecoder");
}

} // namespace test_support::g2pmodels
