#include "tests/support/ChatterboxModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

namespace test_support::chatterbox {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

namespace {

std::vector<double> chatterboxScriptValues(const std::vector<int> &tokens, const T3Script &script,
                                           int length) {
    std::vector<double> values(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        values[static_cast<std::size_t>(i)] =
            i < static_cast<int>(tokens.size()) ? tokens[static_cast<std::size_t>(i)] : script.fill + (i % 2);
    return values;
}

// logits [rows, vocab] from the script position `position` (int32 [1]).
void chatterboxScriptedLogits(ModelFolderBuilder &b, const T3Shape &shape, const T3Script &script,
                              const std::string &position) {
    const int64_t vocab = shape.vocab;
    const auto a = b.constant("script_a", "int32", {shape.context},
                              chatterboxScriptValues(script.a, script, shape.context));
    const auto bScript =
        b.constant("script_b", "int32", {shape.context},
                   chatterboxScriptValues(script.b.empty() ? script.a : script.b, script, shape.context));
    const auto hot = [&](const std::string &tag, const std::string &table, double value) {
        b.op("gather",
             {{"x", table},
              {"indices", position},
              {"axis", b.constInt(tag + "_axis", 0)},
              {"batch_dims", b.constInt(tag + "_batch", 0)}},
             {tag + "_token", "int32", {1}});
        b.op("one_hot",
             {{"indices", tag + "_token"},
              {"one_hot_vector_size", b.constInt(tag + "_depth", vocab)},
              {"axis", b.constInt(tag + "_hot_axis", -1)},
              {"on_value", b.constFloat(tag + "_on", "fp32", value)},
              {"off_value", b.constFloat(tag + "_off", "fp32", 0.0)}},
             {tag + "_hot", "fp32", {1, vocab}});
        return tag + "_hot";
    };
    const auto primary = hot("a", a, shape.peak);
    const auto secondary = hot("b", bScript, shape.second);
    b.op("add", {{"x", primary}, {"y", secondary}}, {"cond_row", "fp32", {1, vocab}});
    if (shape.guidanceRows == 1) {
        b.op("identity", {{"x", "cond_row"}}, {"logits", "fp32", {1, vocab}});
    } else {
        b.op("concat",
             {{"values", "(cond_row, " + primary + ")"},
              {"axis", b.constInt("rows_axis", 0)},
              {"interleave", b.constBool("rows_interleave", false)}},
             {"logits", "fp32", {2, vocab}});
    }
    b.output("logits");
}

} // namespace

T3Shape T3Shape::multilingual() {
    return {};
}

T3Shape T3Shape::nano() {
    T3Shape shape;
    shape.guidanceRows = 1;
    shape.width = 768;
    shape.prefillLength = 512;
    shape.vocab = 6563;
    shape.cacheShape = {12, 12, 1536, 64};
    shape.layers = 12;
    shape.stateShape = {12, 1536, 64};
    shape.alignAttn = false;
    shape.context = 1536;
    return shape;
}

fs::path writePrefill(const fs::path &folder, const std::string &name, const T3Shape &shape,
                      const T3Script &script) {
    ModelFolderBuilder b("ios18");
    b.input("inputs_embeds", "fp32", {shape.guidanceRows, shape.prefillLength, shape.width});
    b.input("input_len", "int32", {1});
    b.op("sub", {{"x", "input_len"}, {"y", b.constInt("one", 1)}}, {"last_position", "int32", {1}});
    chatterboxScriptedLogits(b, shape, script, "last_position");
    if (shape.alignAttn) {
        b.op("fill",
             {{"shape", b.constInts("align_shape", {3, 2, 1024})},
              {"value", b.constFloat("align_zero", "fp32", 0)}},
             {"align_attn", "fp32", {3, 2, 1024}});
        b.output("align_attn");
    }
    // The caches are one value tiled at prediction: the value gains 0 computed from an input, since a
    // fill of constants would be folded at load into a constant of the cache's full size, hundreds of
    // megabytes written at every load and then copied out at every prediction.
    b.op("cast", {{"x", "input_len"}, {"dtype", b.constString("len_to_half", "fp16")}},
         {"len_value", "fp16", {1}});
    b.op("mul", {{"x", "len_value"}, {"y", b.constFloat("none", "fp16", 0.0)}}, {"zero", "fp16", {1}});
    const std::vector<int64_t> one(shape.cacheShape.size(), 1);
    for (const std::string kind : {"kv_k", "kv_v"}) {
        b.op("add",
             {{"x", b.constant(kind + "_value", "fp16", one, {kind == "kv_k" ? 0.25 : 0.5})}, {"y", "zero"}},
             {kind + "_one", "fp16", one});
        b.op("tile", {{"x", kind + "_one"}, {"reps", b.constInts(kind + "_reps", shape.cacheShape)}},
             {kind, "fp16", shape.cacheShape});
        b.output(kind);
    }
    return b.write(folder, name);
}

fs::path writeDecode(const fs::path &folder, const std::string &name, const T3Shape &shape,
                     const T3Script &script) {
    ModelFolderBuilder b("ios18");
    b.input("inputs_embeds", "fp32", {shape.guidanceRows, 1, shape.width});
    b.input("cur_len", "int32", {1});
    for (int i = 0; i < shape.layers; ++i)
        b.state("kv_k_" + std::to_string(i), "fp16", shape.stateShape)
            .state("kv_v_" + std::to_string(i), "fp16", shape.stateShape);
    chatterboxScriptedLogits(b, shape, script, "cur_len");
    if (shape.alignAttn) {
        b.op("fill",
             {{"shape", b.constInts("align_shape", {3, 1024})},
              {"value", b.constFloat("align_zero", "fp32", 0)}},
             {"align_attn", "fp32", {3, 1024}});
        b.output("align_attn");
    }
    if (shape.productOutputs > 0) {
        std::vector<double> weights(static_cast<std::size_t>(shape.width) * shape.productOutputs);
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = static_cast<double>(i % 7) * 0.001;
        const auto w = b.constant("head", "fp16", {shape.productOutputs, shape.width}, weights);
        b.op("cast", {{"x", w}, {"dtype", b.constString("head_fp32", "fp32")}},
             {"head32", "fp32", {shape.productOutputs, shape.width}});
        b.op("linear", {{"x", "inputs_embeds"}, {"weight", "head32"}},
             {"projected", "fp32", {shape.guidanceRows, 1, shape.productOutputs}});
        b.output("projected");
    }
    return b.write(folder, name);
}

fs::path writeFlow(const fs::path &folder, const std::string &name, int tokenBucket) {
    const int frames = 2 * tokenBucket;
    ModelFolderBuilder b("ios18");
    b.input("tokens", "int32", {1, tokenBucket});
    b.input("token_len", "int32", {1});
    b.input("prompt_len", "int32", {1});
    b.input("prompt_feat", "fp32", {1, frames, 80});
    b.input("embedding", "fp32", {1, 192});
    b.input("z", "fp32", {1, 80, frames});
    std::vector<double> halves(static_cast<std::size_t>(frames));
    for (int j = 0; j < frames; ++j)
        halves[static_cast<std::size_t>(j)] = j / 2;
    const auto index = b.constant("frame_token", "int32", {frames}, halves);
    b.op("gather",
         {{"x", "tokens"},
          {"indices", index},
          {"axis", b.constInt("frame_axis", 1)},
          {"batch_dims", b.constInt("frame_batch", 0)}},
         {"frame_ids", "int32", {1, frames}});
    b.op("cast", {{"x", "frame_ids"}, {"dtype", b.constString("ids_fp32", "fp32")}},
         {"frame_values", "fp32", {1, frames}});
    b.op("reshape", {{"x", "frame_values"}, {"shape", b.constInts("row_shape", {1, 1, frames})}},
         {"one_row", "fp32", {1, 1, frames}});
    b.op("tile", {{"x", "one_row"}, {"reps", b.constInts("mel_reps", {1, 80, 1})}},
         {"mel", "fp32", {1, 80, frames}});
    b.output("mel");
    return b.write(folder, name);
}

fs::path writeVocoder(const fs::path &folder, const std::string &name, int frameBucket, int64_t audioLength) {
    const int64_t full = static_cast<int64_t>(frameBucket) * 480;
    const int64_t length = audioLength < 0 ? full : audioLength;
    ModelFolderBuilder b("ios18");
    b.input("mel", "fp32", {1, 80, frameBucket});
    b.input("phase_vec", "fp32", {1, 9, 1});
    b.input("noise", "fp32", {1, 9, full});
    b.op("slice_by_index",
         {{"x", "mel"},
          {"begin", b.constInts("row_begin", {0, 0, 0})},
          {"end", b.constInts("row_end", {1, 1, frameBucket})}},
         {"first_row", "fp32", {1, 1, frameBucket}});
    b.op("reshape", {{"x", "first_row"}, {"shape", b.constInts("flat_shape", {frameBucket})}},
         {"frames", "fp32", {frameBucket}});
    std::vector<double> frameOf(static_cast<std::size_t>(length));
    for (int64_t k = 0; k < length; ++k)
        frameOf[static_cast<std::size_t>(k)] = static_cast<double>(k / 480);
    const auto index = b.constant("sample_frame", "int32", {length}, frameOf);
    b.op("gather",
         {{"x", "frames"},
          {"indices", index},
          {"axis", b.constInt("sample_axis", 0)},
          {"batch_dims", b.constInt("sample_batch", 0)}},
         {"samples", "fp32", {length}});
    b.op("reshape", {{"x", "samples"}, {"shape", b.constInts("audio_shape", {1, length})}},
         {"audio", "fp32", {1, length}});
    b.output("audio");
    return b.write(folder, name);
}

} // namespace test_support::chatterbox
