#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Small PocketTTS models with the real feature names and shapes, for store, Mimi and cloning tests.

// One output of a conditioner or flow-LM step model, in declaration order.
struct PocketTtsOutputSpec {
    enum class Kind { cache, position, transformer, eos };
    std::string name;
    Kind kind;
};

// "new_cache_<2i+1>_k" caches and "new_position_<i>" positions (then, for a flow LM, "transformer_out"
// and "eos_logit").
std::vector<PocketTtsOutputSpec> pocketTtsDefaultOutputs(int layers, bool flowLM);

// A conditioner ("conditioning" [1, 256, 1024], "valid_len" [1]) or a flow-LM step model ("sequence"
// [1, 1, 32], "bos_emb" [1, 32]) with one "cache<i>" [2, 1, 512, 16, 64] / "position<i>" [1] input per
// cache / position output, each output passing its input through.
std::filesystem::path writePocketTtsLayeredModel(const std::filesystem::path &parent, const std::string &name,
                                                 bool flowLM,
                                                 const std::vector<PocketTtsOutputSpec> &outputs);

// "transformer_out" [1, 1024] and "latent_init" [1, 32] in, "latent_final" = latent_init out.
std::filesystem::path writePocketTtsFlowDecoder(const std::filesystem::path &parent);

// A Mimi decoder: "latent" [1, 32] plus the state inputs; the audio output repeats the latent 60 times;
// each state output is its source input plus an addend.
struct PocketTtsMimiSpec {
    struct State {
        std::string name;
        std::vector<int64_t> shape;
    };
    struct StateOutput {
        std::string name;
        std::string source; // a state input
        double addend = 1.0;
    };
    std::vector<State> inputs;
    std::vector<StateOutput> outputs;
    std::string audioOutput = "audio";
    std::string audioDtype = "fp32";
    std::vector<int64_t> audioShape{1, 1, 1920}; // a multiple of 32 values
};
PocketTtsMimiSpec pocketTtsDefaultMimiSpec();
std::filesystem::path writePocketTtsMimiDecoder(const std::filesystem::path &parent,
                                                const PocketTtsMimiSpec &spec,
                                                const std::string &name = "mimi_decoder");

// constants_bin with bos_emb.bin, a text_embed_table.bin of `tableRows` rows and a character tokenizer.
void writePocketTtsConstants(const std::filesystem::path &packFolder, int tableRows = 8);

// A whole pack folder for the placement ("gpu", "ane" or "ane-state"); for "gpu" both flow-LM files.
void writePocketTtsPack(const std::filesystem::path &packFolder, int layers, const std::string &placement,
                        int tableRows = 8);

// A Mimi encoder: "audio" [1, 1, 240000] -> conv (1024 channels, kernel 1920, stride `frameStride`) whose
// channel c picks tap c -> transpose -> "conditioning" [1, T, 1024], so row f holds samples
// f * frameStride ... + 1023.
std::filesystem::path writePocketTtsMimiEncoder(const std::filesystem::path &parent, const std::string &name,
                                                int frameStride = 1920, const std::string &dtype = "fp32");

// Generation models whose outputs show the loop's decisions. Every cache passes through unchanged; the
// position counters advance as the real models do: "cond_step" by 1, "cond_prefill" by "valid_len",
// "flowlm_step" by 1. The flow LM's "transformer_out" holds its input position in all 1024 values and
// its EOS logit is that position plus `eosBias`, so a test picks the EOS step. The flow decoder returns
// latent_init plus the first 32 transformer values, and the Mimi decoder tiles the latent, so a frame's
// samples equal the cache position of its step (with temperature 0).
struct PocketTtsGenerationSpec {
    int layers = 6;
    // "k_cache<i>" / "v_cache<i>" [1, 512, 16, 64] inputs, "new_k_cache<i>" ... outputs, no "bos_emb".
    bool split = false;
    double eosBias = -1.0e6; // never EOS
    // Adds 0 x sequence[0] to the logit, so the NaN first sequence gives a NaN logit.
    bool eosReadsSequence = false;
    // 1024-wide matrix products per call (an extra output the pipeline ignores), for timing runs.
    int products = 0;
    // cond_prefill reports position + valid_len + this, as a model that miscounts would.
    double prefillPositionExtra = 0;
};
std::filesystem::path writePocketTtsCondStep(const std::filesystem::path &parent,
                                             const PocketTtsGenerationSpec &spec,
                                             const std::string &name = "cond_step");
std::filesystem::path writePocketTtsCondPrefill(const std::filesystem::path &parent,
                                                const PocketTtsGenerationSpec &spec,
                                                const std::string &name = "cond_prefill");
std::filesystem::path writePocketTtsFlowLM(const std::filesystem::path &parent,
                                           const PocketTtsGenerationSpec &spec,
                                           const std::string &name = "flowlm_step");
// latent_final = latent_init + transformer_out[0 ..< 32].
std::filesystem::path writePocketTtsEchoFlowDecoder(const std::filesystem::path &parent);
// A loadable pack of these models ("gpu", or "ane" with `split`), constants with `tableRows` rows and
// a bos_before_voice.bin.
void writePocketTtsGenerationPack(const std::filesystem::path &packFolder,
                                  const PocketTtsGenerationSpec &spec, int tableRows = 128);

// A "pocket_state" model of two functions whose caches live in the model state: "k_cache<i>" and
// "v_cache<i>", `stateDtype` `stateShape` for each layer. "prefill" adds valid_len to every value of
// "v_cache0" and, when asked, reports "new_position" = position + valid_len + newPositionExtra; "generate"
// returns "latent_final" = latent_init + position + the largest value of "v_cache0" (as `latentDtype`) and
// "is_eos" = position + eosBias. So with temperature 0 a frame's samples show its position and what
// the voice and the text left in the state.
struct PocketTtsStateSpec {
    int layers = 6;
    bool reportsNewPosition = false;
    double newPositionExtra = 0;
    double eosBias = -1.0e6; // never EOS
    std::string latentDtype = "fp32";
    std::string stateDtype = "fp16";
    std::vector<int64_t> stateShape{1, 512, 16, 64};
    bool writesLatent = true;
    bool writesEos = true;
};
std::filesystem::path writePocketTtsStateModel(const std::filesystem::path &parent,
                                               const PocketTtsStateSpec &spec,
                                               const std::string &name = "pocket_state");
// A loadable "ane-state" pack: that model, the Mimi decoder, constants with `tableRows` rows and, unless
// left out, a bos_before_voice.bin.
void writePocketTtsStatePack(const std::filesystem::path &packFolder, const PocketTtsStateSpec &spec,
                             int tableRows = 128, bool bosBeforeVoice = true);

void writePocketTtsBytes(const std::filesystem::path &file, const std::string &bytes);
std::string pocketTtsFloatBytes(const std::vector<float> &values);
// A predefined voice as a pack ships it: a safetensors file with `layers` key-value caches of shape
// [2, 1, 1, 16, 64] and their offsets.
std::string pocketTtsVoiceSafetensors(int layers = 1);

} // namespace test_support
