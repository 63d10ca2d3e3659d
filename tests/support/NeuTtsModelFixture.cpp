#include "tests/support/NeuTtsModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

namespace test_support::neutts_fixture {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

namespace {

constexpr int kLayers = 28, kHeads = 4, kContext = 2048, kHeadDim = 128;
constexpr int kHop = 480;

void neuTtsFixtureWrite(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// GPT-2's byte characters, as UTF-8.
std::string neuTtsFixtureByteCharacter(int b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
    int code = b;
    if (!printable) {
        int n = 0;
        for (int c = 0; c < b; ++c)
            if (!((c >= 33 && c <= 126) || (c >= 161 && c <= 172) || c >= 174))
                ++n;
        code = 0x100 + n;
    }
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// logits [1, width] favouring `target` ([1] int32) on top of the fallback, plus options.poison at
// `position` ([1] int32) when there is one.
void neuTtsFixtureLogits(ModelFolderBuilder &b, const std::string &target, const std::string &position,
                         const Options &options, const std::string &name) {
    const bool poisoned = !options.poison.empty();
    const std::string clean = poisoned ? name + "_clean" : name;
    b.op("one_hot",
         {{"indices", target},
          {"one_hot_vector_size", b.constInt(name + "_width", options.logitsWidth)},
          {"axis", b.constInt(name + "_axis", -1)},
          {"on_value", b.constFloat(name + "_on", "fp32", 10.0)},
          {"off_value", b.constFloat(name + "_off", "fp32", 0.0)}},
         {name + "_peak", "fp32", {1, options.logitsWidth}});
    std::vector<double> floor(static_cast<std::size_t>(options.logitsWidth), 0.0);
    if (options.fallbackToken >= 0 && options.fallbackToken < options.logitsWidth)
        floor[static_cast<std::size_t>(options.fallbackToken)] = 5.0;
    b.op("add",
         {{"x", name + "_peak"}, {"y", b.constant(name + "_floor", "fp32", {1, options.logitsWidth}, floor)}},
         {clean, "fp32", {1, options.logitsWidth}});
    if (!poisoned)
        return;
    const std::vector<double> poison(options.poison.begin(), options.poison.end());
    b.op("gather",
         {{"x", b.constant(name + "_poison_table", "fp32", {kContext}, poison)},
          {"indices", position},
          {"axis", b.constInt(name + "_poison_axis", 0)}},
         {name + "_poison", "fp32", {1}});
    b.op("add", {{"x", clean}, {"y", name + "_poison"}}, {name, "fp32", {1, options.logitsWidth}});
}

std::string neuTtsFixtureScript(ModelFolderBuilder &b, const Options &options) {
    const auto script = options.script.empty() ? defaultScript() : options.script;
    return b.constant("script", "int32", {kContext}, std::vector<double>(script.begin(), script.end()));
}

// A cache of `layers` blocks whose block i holds base + i everywhere. The rows gain `zero` (0 computed
// from an input) so the tile runs at prediction: a tile of a constant would be folded at load into a
// constant of the cache's full size, hundreds of megabytes written at every load.
void neuTtsFixtureCache(ModelFolderBuilder &b, const std::string &name, int layers, int context, double base,
                        const std::string &zero) {
    // Whole rows of head values per layer, so the tile copies runs rather than single values.
    std::vector<double> perLayer;
    for (int i = 0; i < layers; ++i)
        perLayer.insert(perLayer.end(), kHeadDim, base + i);
    b.op("add",
         {{"x", b.constant(name + "_layers", "fp32", {layers, 1, 1, kHeadDim}, perLayer)}, {"y", zero}},
         {name + "_rows", "fp32", {layers, 1, 1, kHeadDim}});
    b.op("tile", {{"x", name + "_rows"}, {"reps", b.constInts(name + "_reps", {1, kHeads, context, 1})}},
         {name, "fp32", {layers, kHeads, context, kHeadDim}});
}

// The first element of a state as int32 [1], less `expected`.
std::string neuTtsFixtureStateOffset(ModelFolderBuilder &b, const std::string &state, int context,
                                     int expected) {
    b.op("read_state", {{"input", state}}, {state + "_now", "fp16", {kHeads, context, kHeadDim}});
    b.op("slice_by_index",
         {{"x", state + "_now"},
          {"begin", b.constInts(state + "_begin", {0, 0, 0})},
          {"end", b.constInts(state + "_end", {1, 1, 1})}},
         {state + "_first", "fp16", {1, 1, 1}});
    b.op("reshape", {{"x", state + "_first"}, {"shape", b.constInts(state + "_shape", {1})}},
         {state + "_flat", "fp16", {1}});
    b.op("cast", {{"x", state + "_flat"}, {"dtype", b.constString(state + "_to_int", "int32")}},
         {state + "_int", "int32", {1}});
    b.op("sub", {{"x", state + "_int"}, {"y", b.constInt(state + "_expected", expected)}},
         {state + "_offset", "int32", {1}});
    return state + "_offset";
}

} // namespace

std::vector<int32_t> defaultScript() {
    std::vector<int32_t> script(kContext);
    for (int p = 0; p < kContext; ++p)
        script[static_cast<std::size_t>(p)] = static_cast<int32_t>(speech(p));
    return script;
}

std::string tokenizerJson() {
    // The same text every time: built once, since 65,536 entries cost seconds in an instrumented build.
    static const std::string text = [] {
        nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
        for (int b = 0; b < 256; ++b)
            vocab[neuTtsFixtureByteCharacter(b)] = b;
        nlohmann::ordered_json added = nlohmann::ordered_json::array();
        const auto add = [&](const std::string &content, int64_t id) {
            added.push_back({{"content", content}, {"id", id}});
        };
        add("<|TEXT_PROMPT_START|>", promptStart);
        add("<|TEXT_PROMPT_END|>", promptEnd);
        add("<|SPEECH_GENERATION_START|>", generationStart);
        add("<|SPEECH_GENERATION_END|>", generationEnd);
        int64_t emotionId = 304;
        for (const char *emotion : {"ANGRY", "DISGUSTED", "FEARFUL", "HAPPY", "SAD", "SURPRISED"})
            add(std::string("<|") + emotion + "|>", emotionId++);
        for (int code = 0; code < 65536; ++code)
            add("<|speech_" + std::to_string(code) + "|>", speech(code));
        return nlohmann::ordered_json{
            {"added_tokens", added},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}}
            .dump();
    }();
    return text;
}

fs::path writePrefill(const fs::path &repoDir, const Options &options) {
    ModelFolderBuilder b("ios18");
    b.input("input_ids", "int32", {1, 768});
    b.input("input_len", "int32", {1});
    b.op("sub", {{"x", "input_len"}, {"y", b.constInt("one", 1)}}, {"last", "int32", {1}});
    b.op("gather",
         {{"x", neuTtsFixtureScript(b, options)}, {"indices", "last"}, {"axis", b.constInt("axis0", 0)}},
         {"target", "int32", {1}});
    neuTtsFixtureLogits(b, "target", "last", options, "logits_last");
    b.op("cast", {{"x", "input_len"}, {"dtype", b.constString("len_to_float", "fp32")}},
         {"len_value", "fp32", {1}});
    b.op("mul", {{"x", "len_value"}, {"y", b.constFloat("none", "fp32", 0.0)}}, {"zero", "fp32", {1}});
    neuTtsFixtureCache(b, "kv_k", options.prefillLayers, options.context, 0, "zero");
    b.output("logits_last").output("kv_k");
    if (!options.prefillWithoutValues) {
        neuTtsFixtureCache(b, "kv_v", kLayers, options.context, 100, "zero");
        b.output("kv_v");
    }
    return b.write(repoDir, "LM-Prefill-T768-M2048-fp16");
}

fs::path writeDecode(const fs::path &repoDir, const Options &options) {
    ModelFolderBuilder b("ios18");
    b.input("input_ids", "int32", {1, 1});
    b.input("cur_len", "int32", {1});
    for (int i = 0; i < kLayers; ++i)
        b.state("kv_k_" + std::to_string(i), "fp16", {kHeads, options.context, kHeadDim})
            .state("kv_v_" + std::to_string(i), "fp16", {kHeads, options.context, kHeadDim});
    b.op("gather",
         {{"x", neuTtsFixtureScript(b, options)}, {"indices", "cur_len"}, {"axis", b.constInt("axis0", 0)}},
         {"scripted", "int32", {1}});
    const std::string keys = neuTtsFixtureStateOffset(b, "kv_k_3", options.context, 3);
    const std::string values = neuTtsFixtureStateOffset(b, "kv_v_27", options.context, 127);
    b.op("add", {{"x", "scripted"}, {"y", keys}}, {"shifted", "int32", {1}});
    std::string target = "target";
    b.op("add", {{"x", "shifted"}, {"y", values}}, {target, "int32", {1}});
    if (options.decodeHeavyLayers > 0) {
        // Dense work whose result is multiplied by zero: a step costs what a small network costs.
        constexpr int width = 1024;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> pick(-0.03, 0.03);
        b.op("cast", {{"x", "input_ids"}, {"dtype", b.constString("ids_to_float", "fp32")}},
             {"id_value", "fp32", {1, 1}});
        b.op("tile", {{"x", "id_value"}, {"reps", b.constInts("spread", {1, width})}},
             {"h0", "fp32", {1, width}});
        std::string h = "h0";
        for (int layer = 0; layer < options.decodeHeavyLayers; ++layer) {
            std::vector<double> weights(static_cast<std::size_t>(width) * width);
            for (double &w : weights)
                w = pick(rng);
            const std::string p = "dense" + std::to_string(layer);
            b.op("linear", {{"x", h}, {"weight", b.constant(p + "_w", "fp32", {width, width}, weights)}},
                 {p + "_lin", "fp32", {1, width}});
            b.op("tanh", {{"x", p + "_lin"}}, {p, "fp32", {1, width}});
            h = p;
        }
        b.op("reduce_sum",
             {{"x", h}, {"axes", b.constInts("all_axes", {1})}, {"keep_dims", b.constBool("keep", false)}},
             {"dense_sum", "fp32", {1}});
        b.op("mul", {{"x", "dense_sum"}, {"y", b.constFloat("nothing", "fp32", 0.0)}},
             {"dense_zero", "fp32", {1}});
        b.op("cast", {{"x", "dense_zero"}, {"dtype", b.constString("zero_to_int", "int32")}},
             {"dense_int", "int32", {1}});
        b.op("add", {{"x", "target"}, {"y", "dense_int"}}, {"heavy_target", "int32", {1}});
        target = "heavy_target";
    }
    neuTtsFixtureLogits(b, target, "cur_len", options, "logits");
    b.output("logits");
    return b.write(repoDir, "LM-Decode-M2048-fp16-stateful");
}

fs::path writeCodec(const fs::path &repoDir) {
    ModelFolderBuilder b("ios18");
    b.input("codes", "int32", {1, -1});
    b.op("cast", {{"x", "codes"}, {"dtype", b.constString("to_float", "fp32")}}, {"values", "fp32", {1, -1}});
    b.op("expand_dims", {{"x", "values"}, {"axes", b.constInts("last_axis", {-1})}},
         {"column", "fp32", {1, -1, 1}});
    b.op("tile", {{"x", "column"}, {"reps", b.constInts("hop", {1, 1, kHop})}},
         {"frames", "fp32", {1, -1, kHop}});
    b.op("reshape", {{"x", "frames"}, {"shape", b.constInts("flat", {1, -1})}}, {"audio", "fp32", {1, -1}});
    b.output("audio");
    return b.write(repoDir, "NeuCodec-Decoder-fp16");
}

void writeRepo(const fs::path &repoDir, const std::map<std::string, std::string> &references,
               const Options &options) {
    writePrefill(repoDir, options);
    writeDecode(repoDir, options);
    writeCodec(repoDir);
    neuTtsFixtureWrite(repoDir / "tokenizer.json", tokenizerJson());
    for (const auto &[name, text] : references)
        neuTtsFixtureWrite(repoDir / "samples" / (name + ".json"), text);
}

std::string referenceJson(const std::vector<int64_t> &codes, const std::string &text) {
    return nlohmann::json{{"codes", codes}, {"text", text}}.dump();
}

} // namespace test_support::neutts_fixture
