#include "tests/support/CohereModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <fstream>

namespace test_support {

namespace {

using testsupport::ModelFolderBuilder;

constexpr int64_t cohereFixtureEncoderFrames = 438;
constexpr int64_t cohereFixtureSeqLen = 108;
const std::vector<int64_t> cohereFixtureCacheShape = {1, 8, cohereFixtureSeqLen, 128};

} // namespace

std::filesystem::path cohereTestEncoder(const std::filesystem::path &folder,
                                        const CohereTestEncoderShape &shape) {
    ModelFolderBuilder m("ios17");
    m.input("input_features", "fp32", {1, 128, 3500});
    m.input("feature_length", "int32", {1});
    m.op("cast", {{"x", "feature_length"}, {"dtype", m.constString("to_fp32", "fp32")}},
         {"length", "fp32", {1}});
    const std::string out = shape.withHiddenStates ? "hidden_states" : "encoded";
    if (shape.flatHiddenStates) {
        const std::string zeros = m.constant("zeros", "fp32", {cohereFixtureEncoderFrames},
                                             std::vector<double>(cohereFixtureEncoderFrames, 0.0));
        m.op("add", {{"x", zeros}, {"y", "length"}}, {out, "fp32", {cohereFixtureEncoderFrames}});
    } else {
        const std::vector<int64_t> dims = {1, cohereFixtureEncoderFrames, shape.width};
        const std::string zeros = m.constant(
            "zeros", "fp32", dims,
            std::vector<double>(static_cast<std::size_t>(cohereFixtureEncoderFrames * shape.width), 0.0));
        m.op("add", {{"x", zeros}, {"y", "length"}}, {out, "fp32", dims});
    }
    m.output(out);
    std::filesystem::create_directories(folder);
    return m.write(folder, "cohere_encoder");
}

std::filesystem::path cohereTestDecoder(const std::filesystem::path &folder,
                                        const CohereTestDecoderShape &shape) {
    const std::string &dt = shape.dtype;
    ModelFolderBuilder m("ios17");
    m.input("input_id", "int32", {1, 1});
    m.input("position_id", "int32", {1, 1});
    m.input("encoder_hidden_states", "fp32", {1, cohereFixtureEncoderFrames, -1});
    m.flexibleRange("encoder_hidden_states",
                    {{1, 1}, {cohereFixtureEncoderFrames, cohereFixtureEncoderFrames}, {1, 4096}});
    m.input("cross_attention_mask", dt, {1, 1, 1, cohereFixtureEncoderFrames});
    if (shape.staticSelfMask) {
        m.input("attention_mask", dt, {1, 1, 1, cohereFixtureSeqLen});
    } else {
        m.input("attention_mask", dt, {1, 1, 1, -1});
        m.flexibleRange("attention_mask", {{1, 1}, {1, 1}, {1, 1}, {1, cohereFixtureSeqLen}});
    }
    for (int i = 0; i < 8; ++i) {
        const std::string layer = std::to_string(i);
        m.input(i == 0 && !shape.withKeyCacheInput ? "past_0" : "k_cache_" + layer, dt,
                cohereFixtureCacheShape);
        m.input("v_cache_" + layer, dt, cohereFixtureCacheShape);
    }

    // The script: table[2k] = steps[k], every other entry the fallback token; the short chunks' script
    // follows it.
    const int64_t scriptSize = 2 * cohereFixtureSeqLen + 2;
    const bool twoScripts = !shape.shortChunkSteps.empty();
    const int64_t tableSize = twoScripts ? 2 * scriptSize : scriptSize;
    std::vector<double> table(static_cast<std::size_t>(tableSize), static_cast<double>(shape.fallbackToken));
    for (std::size_t k = 0; k < shape.steps.size() && 2 * k < static_cast<std::size_t>(scriptSize); ++k)
        table[2 * k] = static_cast<double>(shape.steps[k]);
    for (std::size_t k = 0; twoScripts && k < shape.shortChunkSteps.size() && 2 * k < static_cast<std::size_t>(scriptSize); ++k)
        table[static_cast<std::size_t>(scriptSize) + 2 * k] = static_cast<double>(shape.shortChunkSteps[k]);
    const std::string script = m.constant("script", "int32", {tableSize}, table);

    const std::string firstKey = shape.withKeyCacheInput ? "k_cache_0" : "past_0";
    m.op("slice_by_index",
         {{"x", firstKey},
          {"begin", m.constInts("c_begin", {0, 0, 0, 0})},
          {"end", m.constInts("c_end", {1, 1, 1, 1})}},
         {"counter_4d", dt, {1, 1, 1, 1}});
    m.op("cast", {{"x", "counter_4d"}, {"dtype", m.constString("to_int32", "int32")}},
         {"counter_int", "int32", {1, 1, 1, 1}});
    m.op("reshape", {{"x", "counter_int"}, {"shape", m.constInts("one_shape", {1})}},
         {"counter", "int32", {1}});
    m.op("reshape", {{"x", "position_id"}, {"shape", m.constInts("one_shape_p", {1})}},
         {"position", "int32", {1}});
    m.op("add", {{"x", "position"}, {"y", "counter"}}, {twoScripts ? "step_index" : "script_index", "int32", {1}});
    if (twoScripts) {
        // min(1, max(0, 3500 - length)) scripts further on: the second script for a short chunk.
        m.op("slice_by_index",
             {{"x", "encoder_hidden_states"},
              {"begin", m.constInts("heard_begin", {0, 0, 0})},
              {"end", m.constInts("heard_end", {1, 1, 1})}},
             {"heard_cell", "fp32", {1, 1, 1}});
        m.op("reshape", {{"x", "heard_cell"}, {"shape", m.constInts("heard_shape", {1})}},
             {"heard_length", "fp32", {1}});
        m.op("sub", {{"x", m.constFloat("full_length", "fp32", 3500.0)}, {"y", "heard_length"}},
             {"short_by", "fp32", {1}});
        m.op("clip",
             {{"x", "short_by"}, {"alpha", m.constFloat("short_lo", "fp32", 0.0)}, {"beta", m.constFloat("short_hi", "fp32", 1.0)}},
             {"is_short", "fp32", {1}});
        m.op("mul", {{"x", "is_short"}, {"y", m.constFloat("script_size", "fp32", static_cast<double>(scriptSize))}},
             {"script_offset_f", "fp32", {1}});
        m.op("cast", {{"x", "script_offset_f"}, {"dtype", m.constString("offset_to_int", "int32")}},
             {"script_offset", "int32", {1}});
        m.op("add", {{"x", "step_index"}, {"y", "script_offset"}}, {"script_index", "int32", {1}});
    }
    m.op("gather",
         {{"x", script},
          {"indices", "script_index"},
          {"axis", m.constInt("script_axis", 0)},
          {"batch_dims", m.constInt("script_batch", 0)}},
         {"target_int", "int32", {1}});
    m.op("cast", {{"x", "target_int"}, {"dtype", m.constString("to_fp32", "fp32")}}, {"target", "fp32", {1}});
    std::vector<double> ids(static_cast<std::size_t>(shape.vocabSize));
    for (std::size_t j = 0; j < ids.size(); ++j)
        ids[j] = static_cast<double>(j);
    const std::string range = m.constant("ids", "fp32", {shape.vocabSize}, ids);
    m.op("sub", {{"x", range}, {"y", "target"}}, {"distance", "fp32", {shape.vocabSize}});
    m.op("abs", {{"x", "distance"}}, {"far", "fp32", {shape.vocabSize}});
    m.op("mul", {{"x", "far"}, {"y", m.constFloat("minus_one", "fp32", -1.0)}},
         {"scores_flat", "fp32", {shape.vocabSize}});
    m.op("reshape", {{"x", "scores_flat"}, {"shape", m.constInts("scores_shape", {1, 1, shape.vocabSize})}},
         {"scores32", "fp32", {1, 1, shape.vocabSize}});
    const std::string logits = shape.withLogits ? "logits" : "scores";
    if (dt == "fp32")
        m.op("identity", {{"x", "scores32"}}, {logits, "fp32", {1, 1, shape.vocabSize}});
    else
        m.op("cast", {{"x", "scores32"}, {"dtype", m.constString("to_out", dt)}},
             {logits, dt, {1, 1, shape.vocabSize}});
    m.output(logits);

    for (int i = 0; i < 8; ++i) {
        const std::string layer = std::to_string(i);
        const std::string key = i == 0 && !shape.withKeyCacheInput ? "past_0" : "k_cache_" + layer;
        m.op("add", {{"x", key}, {"y", m.constFloat("k_step_" + layer, dt, i + 1)}},
             {"k_cache_" + layer + "_out", dt, cohereFixtureCacheShape});
        m.output("k_cache_" + layer + "_out");
        if (i == shape.missingCacheOutput)
            continue;
        m.op("add", {{"x", "v_cache_" + layer}, {"y", m.constFloat("v_step_" + layer, dt, i + 9)}},
             {"v_cache_" + layer + "_out", dt, cohereFixtureCacheShape});
        m.output("v_cache_" + layer + "_out");
    }
    std::filesystem::create_directories(folder);
    return m.write(folder, shape.staticSelfMask ? "cohere_decoder_cache_external_v2"
                                                : "cohere_decoder_cache_external");
}

std::filesystem::path cohereTestVocabulary(const std::filesystem::path &folder, const std::string &json) {
    std::filesystem::create_directories(folder);
    const auto path = folder / "vocab.json";
    std::ofstream(path, std::ios::binary) << json;
    return path;
}

} // namespace test_support
