#include "tests/support/PocketTtsModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/SentencePieceModelWriter.h"

#include <cstring>
#include <fstream>

namespace test_support {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

namespace {

const std::vector<int64_t> pocketFixtureCacheShape{2, 1, 512, 16, 64};

// A model with a single identity function, for files that only need to load.
void pocketFixtureIdentityFunction(ModelFolderBuilder &b, const std::string &prefix) {
    b.input(prefix + "x", "fp32", {1, 4});
    b.op("identity", {{"x", prefix + "x"}}, {prefix + "y", "fp32", {1, 4}});
    b.output(prefix + "y");
}

// A bos_before_voice.bin of k / 1024 at position k.
void pocketFixtureBosBeforeVoice(const fs::path &packFolder) {
    std::vector<float> bos(1024);
    for (std::size_t k = 0; k < bos.size(); ++k)
        bos[k] = static_cast<float>(k) / 1024.0f;
    writePocketTtsBytes(packFolder / "constants_bin" / "bos_before_voice.bin", pocketTtsFloatBytes(bos));
}

enum class PocketGenerationKind { condStep, condPrefill, flowLM };

// The cache inputs and pass-through outputs of every layer, the advanced positions, and the optional
// matrix products on `row` (a [1, 1024] variable).
void pocketGenerationLayers(ModelFolderBuilder &b, const PocketTtsGenerationSpec &spec,
                            const std::string &advance) {
    const std::vector<int64_t> shape =
        spec.split ? std::vector<int64_t>{1, 512, 16, 64} : pocketFixtureCacheShape;
    for (int i = 0; i < spec.layers; ++i) {
        const std::string n = std::to_string(i);
        if (spec.split) {
            b.input("k_cache" + n, "fp32", shape);
            b.input("v_cache" + n, "fp32", shape);
        } else {
            b.input("cache" + n, "fp32", shape);
        }
        b.input("position" + n, "fp32", {1});
    }
    for (int i = 0; i < spec.layers; ++i) {
        const std::string n = std::to_string(i);
        if (spec.split) {
            b.op("identity", {{"x", "k_cache" + n}}, {"new_k_cache" + n, "fp32", shape});
            b.op("identity", {{"x", "v_cache" + n}}, {"new_v_cache" + n, "fp32", shape});
            b.output("new_k_cache" + n);
            b.output("new_v_cache" + n);
        } else {
            const std::string out = "new_cache_" + std::to_string(2 * i + 1) + "_k";
            b.op("identity", {{"x", "cache" + n}}, {out, "fp32", shape});
            b.output(out);
        }
    }
    for (int i = 0; i < spec.layers; ++i) {
        const std::string n = std::to_string(i);
        const std::string out = spec.split ? "new_position" + n : "new_position_" + n;
        b.op("add", {{"x", "position" + n}, {"y", advance}}, {out, "fp32", {1}});
        b.output(out);
    }
}

void pocketGenerationProducts(ModelFolderBuilder &b, const PocketTtsGenerationSpec &spec,
                              const std::string &row) {
    if (spec.products < 1)
        return;
    std::vector<double> weight(1024 * 1024);
    for (std::size_t k = 0; k < weight.size(); ++k)
        weight[k] = static_cast<double>(static_cast<int>(k % 7) - 3) / 4096.0;
    std::string current = row;
    for (int p = 0; p < spec.products; ++p) {
        const std::string next = "work" + std::to_string(p);
        b.op("linear", {{"x", current}, {"weight", b.constant(next + "_w", "fp32", {1024, 1024}, weight)}},
             {next, "fp32", {1, 1024}});
        current = next;
    }
    b.output(current);
}

fs::path pocketGenerationModel(const fs::path &parent, const PocketTtsGenerationSpec &spec,
                               PocketGenerationKind kind, const std::string &name) {
    ModelFolderBuilder b("ios17");
    switch (kind) {
    case PocketGenerationKind::condStep:
        b.input("conditioning", "fp32", {1, 1, 1024});
        pocketGenerationLayers(b, spec, b.constFloat("step_one", "fp32", 1.0));
        b.op("reshape", {{"x", "conditioning"}, {"shape", b.constInts("row_shape", {1, 1024})}},
             {"row", "fp32", {1, 1024}});
        pocketGenerationProducts(b, spec, "row");
        break;
    case PocketGenerationKind::condPrefill:
        b.input("conditioning", "fp32", {1, 256, 1024});
        b.input("valid_len", "fp32", {1});
        if (spec.prefillPositionExtra != 0) {
            b.op("add", {{"x", "valid_len"}, {"y", b.constFloat("prefill_extra", "fp32", spec.prefillPositionExtra)}},
                 {"prefill_advance", "fp32", {1}});
            pocketGenerationLayers(b, spec, "prefill_advance");
        } else {
            pocketGenerationLayers(b, spec, "valid_len");
        }
        if (spec.products > 0) {
            // A window's worth of work: every row through the products.
            std::string current = "conditioning";
            std::vector<double> weight(1024 * 1024);
            for (std::size_t k = 0; k < weight.size(); ++k)
                weight[k] = static_cast<double>(static_cast<int>(k % 5) - 2) / 4096.0;
            for (int p = 0; p < spec.products; ++p) {
                const std::string next = "work" + std::to_string(p);
                b.op("linear",
                     {{"x", current}, {"weight", b.constant(next + "_w", "fp32", {1024, 1024}, weight)}},
                     {next, "fp32", {1, 256, 1024}});
                current = next;
            }
            b.output(current);
        }
        break;
    case PocketGenerationKind::flowLM: {
        b.input("sequence", "fp32", {1, 1, 32});
        if (!spec.split)
            b.input("bos_emb", "fp32", {1, 32});
        pocketGenerationLayers(b, spec, b.constFloat("step_one", "fp32", 1.0));
        b.op("reshape", {{"x", "position0"}, {"shape", b.constInts("cell_shape", {1, 1, 1})}},
             {"position_cell", "fp32", {1, 1, 1}});
        b.op("tile", {{"x", "position_cell"}, {"reps", b.constInts("transformer_reps", {1, 1, 1024})}},
             {"transformer_out", "fp32", {1, 1, 1024}});
        b.output("transformer_out");
        std::string logitBase = "position_cell";
        if (spec.eosReadsSequence) {
            b.op("slice_by_size",
                 {{"x", "sequence"},
                  {"begin", b.constInts("seq_begin", {0, 0, 0})},
                  {"size", b.constInts("seq_size", {1, 1, 1})}},
                 {"seq_first", "fp32", {1, 1, 1}});
            b.op("mul", {{"x", "seq_first"}, {"y", b.constFloat("seq_zero", "fp32", 0.0)}},
                 {"seq_zeroed", "fp32", {1, 1, 1}});
            b.op("add", {{"x", "position_cell"}, {"y", "seq_zeroed"}}, {"logit_base", "fp32", {1, 1, 1}});
            logitBase = "logit_base";
        }
        const std::string eosName = spec.split ? "is_eos" : "eos_logit";
        b.op("add", {{"x", logitBase}, {"y", b.constFloat("eos_bias", "fp32", spec.eosBias)}},
             {eosName, "fp32", {1, 1, 1}});
        b.output(eosName);
        b.op("reshape", {{"x", "transformer_out"}, {"shape", b.constInts("row_shape", {1, 1024})}},
             {"row", "fp32", {1, 1024}});
        pocketGenerationProducts(b, spec, "row");
        break;
    }
    }
    return b.write(parent, name);
}

} // namespace

fs::path writePocketTtsCondStep(const fs::path &parent, const PocketTtsGenerationSpec &spec,
                                const std::string &name) {
    return pocketGenerationModel(parent, spec, PocketGenerationKind::condStep, name);
}

fs::path writePocketTtsCondPrefill(const fs::path &parent, const PocketTtsGenerationSpec &spec,
                                   const std::string &name) {
    return pocketGenerationModel(parent, spec, PocketGenerationKind::condPrefill, name);
}

fs::path writePocketTtsFlowLM(const fs::path &parent, const PocketTtsGenerationSpec &spec,
                              const std::string &name) {
    return pocketGenerationModel(parent, spec, PocketGenerationKind::flowLM, name);
}

fs::path writePocketTtsEchoFlowDecoder(const fs::path &parent) {
    ModelFolderBuilder b("ios17");
    b.input("transformer_out", "fp32", {1, 1024});
    b.input("latent_init", "fp32", {1, 32});
    b.op("slice_by_size",
         {{"x", "transformer_out"},
          {"begin", b.constInts("head_begin", {0, 0})},
          {"size", b.constInts("head_size", {1, 32})}},
         {"transformer_head", "fp32", {1, 32}});
    b.op("add", {{"x", "latent_init"}, {"y", "transformer_head"}}, {"latent_final", "fp32", {1, 32}});
    b.output("latent_final");
    return b.write(parent, "flow_decoder_fused");
}

void writePocketTtsGenerationPack(const fs::path &packFolder, const PocketTtsGenerationSpec &spec,
                                  int tableRows) {
    fs::create_directories(packFolder);
    if (spec.split) {
        writePocketTtsCondPrefill(packFolder, spec, "cond_prefill_ane");
        writePocketTtsFlowLM(packFolder, spec, "flowlm_step_ane");
    } else {
        writePocketTtsCondPrefill(packFolder, spec, "cond_prefill");
        const auto flowLM = writePocketTtsFlowLM(packFolder, spec, "flowlm_step");
        fs::copy(flowLM, packFolder / "flowlm_stepv2.mlmodelc", fs::copy_options::recursive);
    }
    writePocketTtsEchoFlowDecoder(packFolder);
    writePocketTtsMimiDecoder(packFolder, pocketTtsDefaultMimiSpec());
    writePocketTtsConstants(packFolder, tableRows);
    pocketFixtureBosBeforeVoice(packFolder);
}

std::vector<PocketTtsOutputSpec> pocketTtsDefaultOutputs(int layers, bool flowLM) {
    std::vector<PocketTtsOutputSpec> outputs;
    for (int i = 0; i < layers; ++i)
        outputs.push_back(
            {"new_cache_" + std::to_string(2 * i + 1) + "_k", PocketTtsOutputSpec::Kind::cache});
    for (int i = 0; i < layers; ++i)
        outputs.push_back({"new_position_" + std::to_string(i), PocketTtsOutputSpec::Kind::position});
    if (flowLM) {
        outputs.push_back({"transformer_out", PocketTtsOutputSpec::Kind::transformer});
        outputs.push_back({"eos_logit", PocketTtsOutputSpec::Kind::eos});
    }
    return outputs;
}

fs::path writePocketTtsLayeredModel(const fs::path &parent, const std::string &name, bool flowLM,
                                    const std::vector<PocketTtsOutputSpec> &outputs) {
    ModelFolderBuilder b("ios17");
    const std::string main = flowLM ? "sequence" : "conditioning";
    if (flowLM) {
        b.input("sequence", "fp32", {1, 1, 32});
        b.input("bos_emb", "fp32", {1, 32});
    } else {
        b.input("conditioning", "fp32", {1, 256, 1024});
        b.input("valid_len", "fp32", {1});
    }
    int caches = 0;
    int positions = 0;
    for (const auto &output : outputs) {
        switch (output.kind) {
        case PocketTtsOutputSpec::Kind::cache: {
            const std::string in = "cache" + std::to_string(caches++);
            b.input(in, "fp32", pocketFixtureCacheShape);
            b.op("identity", {{"x", in}}, {output.name, "fp32", pocketFixtureCacheShape});
            break;
        }
        case PocketTtsOutputSpec::Kind::position: {
            const std::string in = "position" + std::to_string(positions++);
            b.input(in, "fp32", {1});
            b.op("add", {{"x", in}, {"y", b.constFloat(output.name + "_one", "fp32", 1.0)}},
                 {output.name, "fp32", {1}});
            break;
        }
        case PocketTtsOutputSpec::Kind::transformer:
            if (flowLM)
                b.op("tile", {{"x", main}, {"reps", b.constInts(output.name + "_reps", {1, 1, 32})}},
                     {output.name, "fp32", {1, 1, 1024}});
            else
                b.op("slice_by_size",
                     {{"x", main},
                      {"begin", b.constInts(output.name + "_begin", {0, 0, 0})},
                      {"size", b.constInts(output.name + "_size", {1, 1, 1024})}},
                     {output.name, "fp32", {1, 1, 1024}});
            break;
        case PocketTtsOutputSpec::Kind::eos:
            b.op("slice_by_size",
                 {{"x", main},
                  {"begin", b.constInts(output.name + "_begin", {0, 0, 0})},
                  {"size", b.constInts(output.name + "_size", {1, 1, 1})}},
                 {output.name, "fp32", {1, 1, 1}});
            break;
        }
    }
    for (const auto &output : outputs)
        b.output(output.name);
    return b.write(parent, name);
}

fs::path writePocketTtsFlowDecoder(const fs::path &parent) {
    ModelFolderBuilder b("ios17");
    b.input("transformer_out", "fp32", {1, 1024});
    b.input("latent_init", "fp32", {1, 32});
    b.op("identity", {{"x", "latent_init"}}, {"latent_final", "fp32", {1, 32}});
    b.output("latent_final");
    return b.write(parent, "flow_decoder_fused");
}

PocketTtsMimiSpec pocketTtsDefaultMimiSpec() {
    PocketTtsMimiSpec spec;
    spec.inputs = {{"upsample_partial", {1, 512, 6}}, {"attn0_offset", {1}}, {"conv0_prev", {1, 512, 6}}};
    spec.outputs = {
        {"var_512", "conv0_prev", 2.0}, {"var_87", "upsample_partial", 1.0}, {"var_3", "attn0_offset", 1.0}};
    return spec;
}

fs::path writePocketTtsMimiDecoder(const fs::path &parent, const PocketTtsMimiSpec &spec,
                                   const std::string &name) {
    ModelFolderBuilder b("ios17");
    b.input("latent", "fp32", {1, 32});
    for (const auto &state : spec.inputs)
        b.input(state.name, "fp32", state.shape);
    int64_t values = 1;
    for (auto d : spec.audioShape)
        values *= d;
    b.op("reshape", {{"x", "latent"}, {"shape", b.constInts("latent_row_shape", {1, 1, 32})}},
         {"latent_row", "fp32", {1, 1, 32}});
    b.op("tile", {{"x", "latent_row"}, {"reps", b.constInts("audio_reps", {1, 1, values / 32})}},
         {"audio_row", "fp32", {1, 1, values}});
    const std::string audioSource = spec.audioDtype == "fp32" ? spec.audioOutput : "audio_fp32";
    b.op("reshape", {{"x", "audio_row"}, {"shape", b.constInts("audio_shape", spec.audioShape)}},
         {audioSource, "fp32", spec.audioShape});
    if (spec.audioDtype != "fp32")
        b.op("cast", {{"x", audioSource}, {"dtype", b.constString("audio_dtype", spec.audioDtype)}},
             {spec.audioOutput, spec.audioDtype, spec.audioShape});
    b.output(spec.audioOutput);
    for (const auto &output : spec.outputs) {
        std::vector<int64_t> shape;
        for (const auto &state : spec.inputs)
            if (state.name == output.source)
                shape = state.shape;
        b.op("add",
             {{"x", output.source}, {"y", b.constFloat(output.name + "_addend", "fp32", output.addend)}},
             {output.name, "fp32", shape});
        b.output(output.name);
    }
    return b.write(parent, name);
}

fs::path writePocketTtsStateModel(const fs::path &parent, const PocketTtsStateSpec &spec,
                                  const std::string &name) {
    const std::vector<int64_t> &shape = spec.stateShape;
    ModelFolderBuilder b("ios18");
    pocketFixtureIdentityFunction(b, "main_");
    const auto states = [&] {
        for (int i = 0; i < spec.layers; ++i) {
            b.state("k_cache" + std::to_string(i), spec.stateDtype, shape);
            b.state("v_cache" + std::to_string(i), spec.stateDtype, shape);
        }
    };

    b.function("prefill");
    b.input("conditioning", "fp32", {1, 256, 1024});
    b.input("valid_len", "fp32", {1});
    b.input("position", "fp32", {1});
    states();
    b.op("read_state", {{"input", "v_cache0"}}, {"prefill_v", spec.stateDtype, shape});
    b.op("cast", {{"x", "valid_len"}, {"dtype", b.constString("prefill_dtype", spec.stateDtype)}},
         {"prefill_added", spec.stateDtype, {1}});
    b.op("add", {{"x", "prefill_v"}, {"y", "prefill_added"}}, {"prefill_next", spec.stateDtype, shape});
    b.op("write_state", {{"input", "v_cache0"}, {"data", "prefill_next"}},
         std::vector<ModelFolderBuilder::Var>{});
    if (spec.reportsNewPosition) {
        b.op("add", {{"x", "position"}, {"y", "valid_len"}}, {"prefill_sum", "fp32", {1}});
        b.op("add",
             {{"x", "prefill_sum"}, {"y", b.constFloat("prefill_extra", "fp32", spec.newPositionExtra)}},
             {"new_position", "fp32", {1}});
        b.output("new_position");
    } else {
        b.op("identity", {{"x", "valid_len"}}, {"valid_len_seen", "fp32", {1}});
        b.output("valid_len_seen");
    }

    b.function("generate");
    b.input("sequence", "fp32", {1, 1, 32});
    b.input("latent_init", "fp32", {1, 32});
    b.input("position", "fp32", {1});
    states();
    b.op("read_state", {{"input", "v_cache0"}}, {"generate_v", spec.stateDtype, shape});
    b.op("cast", {{"x", "generate_v"}, {"dtype", b.constString("generate_fp32", "fp32")}},
         {"generate_vf", "fp32", shape});
    b.op("reduce_max",
         {{"x", "generate_vf"},
          {"axes", b.constInts("generate_axes", {1, 2, 3})},
          {"keep_dims", b.constBool("generate_keep", false)}},
         {"generate_max", "fp32", {1}});
    b.op("add", {{"x", "position"}, {"y", "generate_max"}}, {"generate_base", "fp32", {1}});
    if (spec.writesLatent) {
        const std::string sum = spec.latentDtype == "fp32" ? "latent_final" : "latent_fp32";
        b.op("add", {{"x", "latent_init"}, {"y", "generate_base"}}, {sum, "fp32", {1, 32}});
        if (spec.latentDtype != "fp32")
            b.op("cast", {{"x", sum}, {"dtype", b.constString("latent_dtype", spec.latentDtype)}},
                 {"latent_final", spec.latentDtype, {1, 32}});
        b.output("latent_final");
    }
    b.op("add", {{"x", "position"}, {"y", b.constFloat("eos_bias", "fp32", spec.eosBias)}},
         {"is_eos", "fp32", {1}});
    if (spec.writesEos)
        b.output("is_eos");
    if (!spec.writesLatent && !spec.writesEos)
        b.output("generate_base");
    return b.write(parent, name);
}

void writePocketTtsStatePack(const fs::path &packFolder, const PocketTtsStateSpec &spec, int tableRows,
                             bool bosBeforeVoice) {
    fs::create_directories(packFolder);
    writePocketTtsStateModel(packFolder, spec);
    writePocketTtsMimiDecoder(packFolder, pocketTtsDefaultMimiSpec());
    writePocketTtsConstants(packFolder, tableRows);
    if (!bosBeforeVoice)
        return;
    pocketFixtureBosBeforeVoice(packFolder);
}

void writePocketTtsBytes(const fs::path &file, const std::string &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string pocketTtsFloatBytes(const std::vector<float> &values) {
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

void writePocketTtsConstants(const fs::path &packFolder, int tableRows) {
    const auto folder = packFolder / "constants_bin";
    writePocketTtsBytes(folder / "bos_emb.bin", pocketTtsFloatBytes(std::vector<float>(32, 0.25f)));
    std::vector<float> table(static_cast<std::size_t>(tableRows) * 1024);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float>(i % 97) / 97.0f;
    writePocketTtsBytes(folder / "text_embed_table.bin", pocketTtsFloatBytes(table));
    const auto tokenizer = sentencePieceCharacterModelBytes();
    writePocketTtsBytes(folder / "tokenizer.model", std::string(tokenizer.begin(), tokenizer.end()));
}

void writePocketTtsPack(const fs::path &packFolder, int layers, const std::string &placement, int tableRows) {
    fs::create_directories(packFolder);
    if (placement == "ane-state") {
        ModelFolderBuilder b("ios18");
        pocketFixtureIdentityFunction(b, "main_");
        b.function("prefill");
        pocketFixtureIdentityFunction(b, "prefill_");
        b.function("generate");
        pocketFixtureIdentityFunction(b, "generate_");
        b.write(packFolder, "pocket_state");
    } else if (placement == "ane") {
        writePocketTtsLayeredModel(packFolder, "cond_prefill_ane", false,
                                   {{"cond_out", PocketTtsOutputSpec::Kind::transformer}});
        writePocketTtsLayeredModel(packFolder, "flowlm_step_ane", true,
                                   {{"transformer_out", PocketTtsOutputSpec::Kind::transformer},
                                    {"is_eos", PocketTtsOutputSpec::Kind::eos}});
    } else {
        writePocketTtsLayeredModel(packFolder, "cond_prefill", false, pocketTtsDefaultOutputs(layers, false));
        const auto flowLM = writePocketTtsLayeredModel(packFolder, "flowlm_step", true,
                                                       pocketTtsDefaultOutputs(layers, true));
        fs::copy(flowLM, packFolder / "flowlm_stepv2.mlmodelc", fs::copy_options::recursive);
    }
    if (placement != "ane-state")
        writePocketTtsFlowDecoder(packFolder);
    writePocketTtsMimiDecoder(packFolder, pocketTtsDefaultMimiSpec());
    writePocketTtsConstants(packFolder, tableRows);
}

fs::path writePocketTtsMimiEncoder(const fs::path &parent, const std::string &name, int frameStride,
                                   const std::string &dtype) {
    constexpr int64_t channels = 1024;
    constexpr int64_t kernel = 1920;
    constexpr int64_t samples = 240000;
    const int64_t frames = (samples - kernel) / frameStride + 1;
    std::vector<double> weight(static_cast<std::size_t>(channels * kernel), 0.0);
    for (int64_t c = 0; c < channels; ++c)
        weight[static_cast<std::size_t>(c * kernel + c)] = 1.0;

    ModelFolderBuilder b("ios17");
    b.input("audio", "fp32", {1, 1, samples});
    b.op("conv",
         {{"x", "audio"},
          {"weight", b.constant("encoder_w", "fp32", {channels, 1, kernel}, weight)},
          {"strides", b.constInts("encoder_s", {frameStride})},
          {"dilations", b.constInts("encoder_d", {1})},
          {"pad", b.constInts("encoder_p", {0, 0})},
          {"groups", b.constInt("encoder_g", 1)},
          {"pad_type", b.constString("encoder_pt", "valid")}},
         {"channels_first", "fp32", {1, channels, frames}});
    const std::string transposed = dtype == "fp32" ? "conditioning" : "conditioning_fp32";
    b.op("transpose", {{"x", "channels_first"}, {"perm", b.constInts("encoder_perm", {0, 2, 1})}},
         {transposed, "fp32", {1, frames, channels}});
    if (dtype != "fp32")
        b.op("cast", {{"x", transposed}, {"dtype", b.constString("encoder_dtype", dtype)}},
             {"conditioning", dtype, {1, frames, channels}});
    b.output("conditioning");
    return b.write(parent, name);
}

std::string pocketTtsVoiceSafetensors(int layers) {
    std::string header = "{";
    std::string data;
    for (int i = 0; i < layers; ++i) {
        const std::string base = "transformer.layers." + std::to_string(i) + ".self_attn/";
        const std::size_t cacheBegin = data.size();
        data += pocketTtsFloatBytes(std::vector<float>(2 * 16 * 64, 0.25f));
        const std::size_t offsetBegin = data.size();
        data += std::string("\x01\0\0\0\0\0\0\0", 8);
        header += std::string(i ? "," : "") + "\"" + base +
                  "cache\":{\"dtype\":\"F32\",\"shape\":[2,1,1,16,64]," + "\"data_offsets\":[" +
                  std::to_string(cacheBegin) + "," + std::to_string(offsetBegin) + "]}," + "\"" + base +
                  "offset\":{\"dtype\":\"I64\",\"shape\":[1],\"data_offsets\":[" +
                  std::to_string(offsetBegin) + "," + std::to_string(data.size()) + "]}";
    }
    header += "}";
    std::string file(8, '\0');
    for (int i = 0; i < 8; ++i)
        file[static_cast<std::size_t>(i)] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
    return file + header + data;
}

} // namespace test_support
