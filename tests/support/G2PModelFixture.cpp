#include "tests/support/G2PModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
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

fs::path writeEnglishEncoder(const fs::path &folder, int64_t maxLength) {
    ModelFolderBuilder b("ios17");
    b.input("input_ids", "int32", {1, -1});
    if (maxLength > 0)
        b.flexibleRange("input_ids", {{1, 1}, {1, maxLength}});
    b.op("add", {{"x", "input_ids"}, {"y", b.constInt("zero", 0)}},
         {"encoder_hidden_states", "int32", {1, -1}});
    b.output("encoder_hidden_states");
    return b.write(folder, "G2PEncoder");
}

void writeEnglishEveryWordAs(const fs::path &folder, const std::string &phoneme) {
    writeEnglishEncoder(folder);
    // From the start id 1 the decoder says 10, then the end id 2.
    writeEnglishSuccessorDecoder(folder, oneHotRows(64, {{1, 10}, {10, 2}}, 2));
    std::ofstream(folder / "g2p_vocab.json")
        << nlohmann::json{{"grapheme_to_id", {{"a", 10}}}, {"id_to_phoneme", {{"10", phoneme}}}}.dump();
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

fs::path writeMultilingualEncoder(const fs::path &folder, int64_t maxLength) {
    ModelFolderBuilder b("ios17");
    b.input("input_ids", "int32", {1, -1});
    b.input("attention_mask", "int32", {1, -1});
    if (maxLength > 0) {
        b.flexibleRange("input_ids", {{1, 1}, {1, maxLength}});
        b.flexibleRange("attention_mask", {{1, 1}, {1, maxLength}});
    }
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

namespace {

// Seeded uniform weights scaled so that a product keeps unit variance.
class G2PWeights {
public:
    explicit G2PWeights(uint64_t seed) : generator_(seed) {}
    std::vector<double> uniform(std::size_t count, double fanIn) {
        const double bound = std::sqrt(3.0 / fanIn);
        std::vector<double> values(count);
        for (auto &value : values)
            value = (2.0 * generator_.uniform53() - 1.0) * bound;
        return values;
    }

private:
    DuzezorEduzu::SplitMix64 generator_;
};

struct G2PNet {
    ModelFolderBuilder &b;
    G2PWeights &weights;
    int width;
    int counter = 0;

    std::string name(const std::string &stem) { return stem + "_" + std::to_string(counter++); }

    std::string linear(const std::string &x, int in, int out) {
        const std::string w =
            b.constant(name("w"), "fp32", {out, in}, weights.uniform(static_cast<std::size_t>(in) * out, in));
        const std::string bias = b.constant(name("b"), "fp32", {out}, std::vector<double>(out, 0.0));
        const std::string y = name("linear");
        b.op("linear", {{"x", x}, {"weight", w}, {"bias", bias}}, {y, "fp32", {1, -1, out}});
        return y;
    }
    std::string binary(const std::string &op, const std::string &x, const std::string &y,
                       std::vector<int64_t> dims) {
        const std::string out = name(op);
        b.op(op, {{"x", x}, {"y", y}}, {out, "fp32", std::move(dims)});
        return out;
    }
    std::string scaled(const std::string &x, double factor, std::vector<int64_t> dims) {
        return binary("mul", x, b.constFloat(name("factor"), "fp32", factor), std::move(dims));
    }
    // softmax(x y^T / sqrt(width) + additive) y
    std::string attention(const std::string &x, const std::string &y, const std::string &additive) {
        const std::string scores = name("scores");
        b.op("matmul",
             {{"x", x},
              {"y", y},
              {"transpose_x", b.constBool(name("tx"), false)},
              {"transpose_y", b.constBool(name("ty"), true)}},
             {scores, "fp32", {1, -1, -1}});
        std::string logits = scaled(scores, 1.0 / std::sqrt(static_cast<double>(width)), {1, -1, -1});
        if (!additive.empty())
            logits = binary("add", logits, additive, {1, -1, -1});
        const std::string weightsOut = name("attention");
        b.op("softmax", {{"x", logits}, {"axis", b.constInt(name("axis"), -1)}},
             {weightsOut, "fp32", {1, -1, -1}});
        const std::string context = name("context");
        b.op("matmul",
             {{"x", weightsOut},
              {"y", y},
              {"transpose_x", b.constBool(name("tx"), false)},
              {"transpose_y", b.constBool(name("ty"), false)}},
             {context, "fp32", {1, -1, width}});
        return binary("add", x, linear(context, width, width), {1, -1, width});
    }
    std::string feedForward(const std::string &x) {
        const std::string hidden = linear(x, width, 2 * width);
        const std::string active = name("relu");
        b.op("relu", {{"x", hidden}}, {active, "fp32", {1, -1, 2 * width}});
        const std::string added = binary("add", x, linear(active, 2 * width, width), {1, -1, width});
        const std::string normed = name("norm");
        b.op("layer_norm",
             {{"x", added},
              {"axes", b.constInts(name("axes"), {-1})},
              {"gamma", b.constant(name("gamma"), "fp32", {width}, std::vector<double>(width, 1.0))},
              {"beta", b.constant(name("beta"), "fp32", {width}, std::vector<double>(width, 0.0))},
              {"epsilon", b.constFloat(name("eps"), "fp32", 1e-5)}},
             {normed, "fp32", {1, -1, width}});
        return normed;
    }
    std::string embed(const std::string &ids, int rows) {
        const std::string table = b.constant(name("embedding"), "fp32", {rows, width},
                                             weights.uniform(static_cast<std::size_t>(rows) * width, 1.0));
        const std::string out = name("embedded");
        b.op("gather", {{"x", table}, {"indices", ids}, {"axis", b.constInt(name("axis"), 0)}},
             {out, "fp32", {1, -1, width}});
        return out;
    }
    // Output scores plus an end-of-sequence score that grows by 0.5 a step from -4.
    std::string logits(const std::string &x, int vocabularySize, int eos, const std::string &stepFloat) {
        std::string scores = linear(x, width, vocabularySize);
        std::vector<double> ramp(static_cast<std::size_t>(vocabularySize), 0.0), start = ramp;
        ramp[static_cast<std::size_t>(eos)] = 0.5;
        start[static_cast<std::size_t>(eos)] = -4.0;
        const std::string steps = name("steps");
        b.op("expand_dims", {{"x", stepFloat}, {"axes", b.constInts(name("axes"), {-1})}},
             {steps, "fp32", {1, -1, 1}});
        const std::string grown = binary(
            "mul", steps, b.constant(name("ramp"), "fp32", {vocabularySize}, ramp), {1, -1, vocabularySize});
        scores = binary("add", scores, grown, {1, -1, vocabularySize});
        b.op("add", {{"x", scores}, {"y", b.constant(name("start"), "fp32", {vocabularySize}, start)}},
             {"logits", "fp32", {1, -1, vocabularySize}});
        return "logits";
    }
};

} // namespace

void writeRealisticEnglishModels(const fs::path &folder, const RealisticSize &size) {
    G2PWeights weights(size.seed);
    {
        ModelFolderBuilder b("ios17");
        b.input("input_ids", "int32", {1, -1});
        G2PNet net{b, weights, size.width};
        std::string h = net.embed("input_ids", size.inputVocabularySize);
        for (int layer = 0; layer < size.layers; ++layer)
            h = net.feedForward(net.attention(h, h, ""));
        b.op("identity", {{"x", h}}, {"encoder_hidden_states", "fp32", {1, -1, size.width}});
        b.output("encoder_hidden_states");
        b.write(folder, "G2PEncoder");
    }
    ModelFolderBuilder b("ios17");
    b.input("decoder_input_ids", "int32", {1, -1});
    b.input("encoder_hidden_states", "fp32", {1, -1, size.width});
    b.input("position_ids", "int32", {1, -1});
    b.input("causal_mask", "fp32", {1, -1, -1});
    G2PNet net{b, weights, size.width};
    std::string x = net.binary("add", net.embed("decoder_input_ids", size.vocabularySize),
                               net.embed("position_ids", 2 + 80), {1, -1, size.width});
    for (int layer = 0; layer < size.layers; ++layer)
        x = net.feedForward(net.attention(net.attention(x, x, "causal_mask"), "encoder_hidden_states", ""));
    b.op("cast", {{"x", "position_ids"}, {"dtype", b.constString("to_fp32", "fp32")}},
         {"positions", "fp32", {1, -1}});
    const std::string steps = net.binary("sub", "positions", b.constFloat("two", "fp32", 2.0), {1, -1});
    net.logits(x, size.vocabularySize, 2, steps);
    b.output("logits");
    b.write(folder, "G2PDecoder");
}

void writeRealisticMultilingualModels(const fs::path &folder, const RealisticSize &size) {
    G2PWeights weights(size.seed);
    {
        ModelFolderBuilder b("ios17");
        b.input("input_ids", "int32", {1, -1});
        b.input("attention_mask", "int32", {1, -1});
        G2PNet net{b, weights, size.width};
        std::string h = net.embed("input_ids", size.inputVocabularySize);
        b.op("cast", {{"x", "attention_mask"}, {"dtype", b.constString("mask_fp32", "fp32")}},
             {"mask_float", "fp32", {1, -1}});
        b.op("expand_dims", {{"x", "mask_float"}, {"axes", b.constInts("mask_axes", {-1})}},
             {"mask_column", "fp32", {1, -1, 1}});
        h = net.binary("mul", h, "mask_column", {1, -1, size.width});
        for (int layer = 0; layer < size.layers; ++layer)
            h = net.feedForward(net.attention(h, h, ""));
        b.op("identity", {{"x", h}}, {"last_hidden_state", "fp32", {1, -1, size.width}});
        b.output("last_hidden_state");
        b.write(folder, "MultilingualG2PEncoder");
    }
    ModelFolderBuilder b("ios17");
    b.input("decoder_input_ids", "int32", {1, -1});
    b.input("encoder_hidden_states", "fp32", {1, -1, size.width});
    b.input("encoder_attention_mask", "int32", {1, -1});
    G2PNet net{b, weights, size.width};
    const std::string step = g2pStepIndex(b);
    std::string x = net.binary("add", net.embed("decoder_input_ids", size.vocabularySize),
                               net.embed(step, 130), {1, -1, size.width});
    // The causal mask and the encoder padding mask are the model's own business here.
    b.op("matmul",
         {{"x", x},
          {"y", x},
          {"transpose_x", b.constBool("mask_tx", false)},
          {"transpose_y", b.constBool("mask_ty", true)}},
         {"square", "fp32", {1, -1, -1}});
    b.op("mul", {{"x", "square"}, {"y", b.constFloat("mask_zero", "fp32", 0.0)}},
         {"zeros", "fp32", {1, -1, -1}});
    b.op("add", {{"x", "zeros"}, {"y", b.constFloat("mask_one", "fp32", 1.0)}},
         {"ones", "fp32", {1, -1, -1}});
    b.op("band_part",
         {{"x", "ones"}, {"lower", b.constInt("band_lower", -1)}, {"upper", b.constInt("band_upper", 0)}},
         {"visible", "fp32", {1, -1, -1}});
    b.op("sub", {{"x", "visible"}, {"y", b.constFloat("mask_one_b", "fp32", 1.0)}},
         {"hidden", "fp32", {1, -1, -1}});
    b.op("mul", {{"x", "hidden"}, {"y", b.constFloat("mask_big", "fp32", 10000.0)}},
         {"causal", "fp32", {1, -1, -1}});
    b.op("cast", {{"x", "encoder_attention_mask"}, {"dtype", b.constString("enc_fp32", "fp32")}},
         {"enc_mask", "fp32", {1, -1}});
    b.op("sub", {{"x", "enc_mask"}, {"y", b.constFloat("enc_one", "fp32", 1.0)}},
         {"enc_hidden", "fp32", {1, -1}});
    b.op("mul", {{"x", "enc_hidden"}, {"y", b.constFloat("enc_big", "fp32", 10000.0)}},
         {"enc_add", "fp32", {1, -1}});
    b.op("expand_dims", {{"x", "enc_add"}, {"axes", b.constInts("enc_axes", {1})}},
         {"padding", "fp32", {1, 1, -1}});
    for (int layer = 0; layer < size.layers; ++layer)
        x = net.feedForward(net.attention(net.attention(x, x, "causal"), "encoder_hidden_states", "padding"));
    b.op("cast", {{"x", step}, {"dtype", b.constString("step_fp32", "fp32")}},
         {"step_float", "fp32", {1, -1}});
    net.logits(x, size.vocabularySize, 1, "step_float");
    b.output("logits");
    b.write(folder, "MultilingualG2PDecoder");
}

} // namespace test_support::g2pmodels
