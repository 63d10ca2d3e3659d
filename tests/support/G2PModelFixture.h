#pragma once
// Scripted grapheme-to-phoneme models under their real names and feature shapes, for the English
// model ("G2PEncoder" / "G2PDecoder") and the byte-level model ("MultilingualG2PEncoder" /
// "MultilingualG2PDecoder"). The encoders hand their (integer) input on as hidden states, so the
// decoders can read what the encoder was given; every decoder answers with a one-hot row per step.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support::g2pmodels {

// Rows of scores, one per id: row i scores 1 at next.at(i) and 0 elsewhere; ids not listed score
// `fallback`.
std::vector<std::vector<float>> oneHotRows(int vocabularySize, const std::map<int, int> &next, int fallback);

// The English encoder, a successor decoder and "g2p_vocab.json" that read every word as the one phoneme.
void writeEnglishEveryWordAs(const std::filesystem::path &folder, const std::string &phoneme);

// English encoder: "input_ids" int32 [1, N] -> "encoder_hidden_states" (the ids, int32 [1, N]). With
// `maxLength` above 0 the input declares N in 1...maxLength, else 1...unbounded.
std::filesystem::path writeEnglishEncoder(const std::filesystem::path &folder, int64_t maxLength = -1);
// English decoders: "logits" [1, T, V] where row t is rows[key(t)] with key(t) =
//  - successor: decoder_input_ids[t] (the next id is a function of the last one);
//  - copy:      encoder input id at position_ids[t] - 1 (so t reads the encoder id after t).
std::filesystem::path writeEnglishSuccessorDecoder(const std::filesystem::path &folder,
                                                   const std::vector<std::vector<float>> &rows);
std::filesystem::path writeEnglishCopyDecoder(const std::filesystem::path &folder,
                                              const std::vector<std::vector<float>> &rows);
// Row t chooses id 2 * T + 3 (out of `vocabularySize`) when "causal_mask" and "position_ids" are
// right: the id is max(position_ids) + (masked cells of row 0) + 3.
std::filesystem::path writeEnglishMaskPositionDecoder(const std::filesystem::path &folder,
                                                      int vocabularySize);

// Byte-level encoder: "input_ids" and "attention_mask" int32 [1, N] -> "last_hidden_state" =
// ids * mask.
std::filesystem::path writeMultilingualEncoder(const std::filesystem::path &folder, int64_t maxLength = -1);
// Byte-level decoders ("decoder_input_ids", "encoder_hidden_states", "encoder_attention_mask"):
//  - successor: row t = rows[decoder_input_ids[t]];
//  - scripted:  row t = rows[t];
//  - copy:      step t emits the encoder's id t (times the mask), then 1 once past the end, out of
//               `vocabularySize` ids.
std::filesystem::path writeMultilingualSuccessorDecoder(const std::filesystem::path &folder,
                                                        const std::vector<std::vector<float>> &rows);
std::filesystem::path writeMultilingualScriptedDecoder(const std::filesystem::path &folder,
                                                       const std::vector<std::vector<float>> &rows);
std::filesystem::path writeMultilingualCopyDecoder(const std::filesystem::path &folder, int vocabularySize);

// Networks of realistic size for timing: embeddings of width `width`, `layers` blocks of attention
// and feed-forward, `vocabularySize` output ids; seeded weights. The decoders' end-of-sequence score
// grows with the step so words end after about a dozen ids.
struct RealisticSize {
    int width = 256;
    int layers = 3;
    int inputVocabularySize = 100;
    int vocabularySize = 100;
    uint64_t seed = 1;
};
void writeRealisticEnglishModels(const std::filesystem::path &folder, const RealisticSize &size);
void writeRealisticMultilingualModels(const std::filesystem::path &folder, const RealisticSize &size);

} // namespace test_support::g2pmodels
