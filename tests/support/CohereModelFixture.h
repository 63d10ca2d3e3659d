#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Generated Cohere models under their real file and feature names.
//
// The encoder takes "input_features" [1, 128, 3500] and "feature_length" [1] and gives
// "hidden_states" [1, 438, width], every element equal to the feature length.
//
// The decoder takes "input_id", "position_id", "encoder_hidden_states", "cross_attention_mask"
// [1, 1, 1, 438], "attention_mask" ([1, 1, 1, 108], or flexible [1, 1, 1, 1...108] for the v1 export)
// and the 16 caches [1, 8, 108, 128] in `dtype`. It gives "k_cache_i_out" = "k_cache_i" + (i + 1) and
// "v_cache_i_out" = "v_cache_i" + (i + 9), so after k calls fed back unchanged every element of
// "k_cache_i" is k (i + 1). The chosen token is a function of the position and the caches:
// with c = element 0 of "k_cache_0", "logits"[j] = -|j - table[position + c]|. Fed back unchanged,
// c is the step k, so step k chooses table[2k] = steps[k]; the token next to it scores second best.
struct CohereTestEncoderShape {
    int64_t width = 4;
    bool withHiddenStates = true;  // false: the output is named "encoded" instead
    bool flatHiddenStates = false; // true: "hidden_states" has one dimension
};

struct CohereTestDecoderShape {
    std::string dtype = "fp16"; // of the caches, the masks and "logits"
    bool staticSelfMask = true; // the v2 export; false writes the v1 export
    int64_t vocabSize = 64;
    // The token chosen at step k (steps past the end choose `fallbackToken`).
    std::vector<int64_t> steps = {};
    int64_t fallbackToken = 40;
    // When not empty, the token chosen at step k of a window whose encoder was given fewer than 3500
    // feature frames (the last, shorter chunk of long audio): the hidden states carry the length.
    std::vector<int64_t> shortChunkSteps = {};
    bool withKeyCacheInput = true;   // false: "k_cache_0" is named "past_0"
    bool withLogits = true;          // false: "logits" is named "scores"
    int64_t missingCacheOutput = -1; // a layer whose "v_cache_i_out" is left out
};

std::filesystem::path cohereTestEncoder(const std::filesystem::path &folder,
                                        const CohereTestEncoderShape &shape = {});
std::filesystem::path cohereTestDecoder(const std::filesystem::path &folder,
                                        const CohereTestDecoderShape &shape);
// "vocab.json" holding `json` as written.
std::filesystem::path cohereTestVocabulary(const std::filesystem::path &folder, const std::string &json);

} // namespace test_support
