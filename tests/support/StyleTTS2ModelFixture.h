#pragma once
// The eight StyleTTS2 stage models under their real file and feature names, scripted so that a test
// can read back what the synthesizer handed each stage:
//   text_encoder   "t_en" [1, Ct, N]: row c is the token ids times (c + 1)
//   bert           "bert_dur" [1, T, Cb]: masked ids plus half the mask in every column; "d_en" [1, Cd, T]:
//   row c is the
//                  masked ids plus 1000 c (declared before "bert_dur")
//   ref_encoder    "ref_s" = referenceStyle + mean of the mel
//   sampler        "s_pred" = predictedStyle + noiseScale (noise_in + noises_aux block 3)
//                  + embeddingScale (sum of the embedding)
//   duration       "d" = d_en transposed; "duration_logits" [1, N, K] = the logits row of each id (ids
//                  read from d_en row 0)
//   f0/n/har       "f0_out" = en row 0 + s[0]; "n_out" = the last en row; "source_har" = en row 0 + 100
//                  (declared har first)
//   decoder_pre    "x_pre" [1, 512, 2F]: even rows [last asr row, f0], odd rows [n, ref[0] F times]
//   decoder_up     the even row, the odd row, har, ref[1], then 50 samples of -7 for the trim
// so the trimmed audio reads: last asr row (F), f0 (F), n (F), ref128[0] (F), har (F), ref128[1].
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace test_support::styletts2 {

inline constexpr float tailMarker = -7.0f;

struct StageOptions {
    int textChannels = 2;
    int bertChannels = 3;
    int dEnChannels = 2;
    // Duration logits per token id (all of one length K); ids not listed get defaultLogits.
    std::map<int, std::vector<float>> durationLogits;
    std::vector<float> defaultLogits = {20.0f};
    std::vector<float> predictedStyle = std::vector<float>(256, 1.0f);
    std::vector<float> referenceStyle = std::vector<float>(256, -1.0f);
    float noiseScale = 0.0f;
    float embeddingScale = 0.0f;
    // decoder_upsample answers with this many samples, each ref[0], instead of its echo.
    std::optional<int> fixedSampleCount;
    // Faults: d_en of rank 2; a third BERT output; x_pre with 256 rows.
    bool bertDEnRank2 = false;
    bool bertThirdOutput = false;
    bool decoderPreHalfRows = false;
    // Extra width x width linear layers in every stage (timing runs); 0 keeps the echoes exact.
    int hiddenWidth = 0;
    int hiddenLayers = 0;
};

// The eight default files (BERT and sampler for 57 tokens) into `folder`.
void writeDefaultStages(const std::filesystem::path &folder, const StageOptions &options = {});
// One stage file by its file name ("bert_fp16_t64.mlmodelc", "decoder_pre_fp16.mlmodelc", ...).
void writeStage(const std::filesystem::path &folder, const std::string &fileName,
                const StageOptions &options = {});
// The BERT and sampler files of bucket T.
void writeBucket(const std::filesystem::path &folder, int bucket, const StageOptions &options = {});

} // namespace test_support::styletts2
