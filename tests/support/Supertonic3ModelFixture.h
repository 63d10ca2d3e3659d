#pragma once
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A voice style of the fixture's shapes, every value 0.1.
inline DuzezorEduzu::Supertonic3VoiceStyle supertonic3FlatStyle() {
    DuzezorEduzu::Supertonic3VoiceStyle style;
    style.ttlValues.assign(50 * 256, 0.1f);
    style.ttlDims = {1, 50, 256};
    style.dpValues.assign(8 * 16, 0.1f);
    style.dpDims = {1, 8, 16};
    return style;
}

// Small Supertonic-3 models with the real feature names and shapes (T = 128, C = 144 by default).
//   DurationPredictor: "duration" [1] = seconds + perScalarSeconds x (scalars in the text mask)
//   TextEncoder:       "text_emb" [1, 256, 128], the text mask repeated
//   VectorEstimator:   "denoised_latent" = noisy_latent x latent_mask + current_step
//   Vocoder:           "wav" [1, L x samplesPerFrame], each frame's channel mean (plus wavAddend) repeated
struct Supertonic3FixtureOptions {
    double seconds = 0.1;
    double perScalarSeconds = 0.0;
    int channels = 144;
    int samplesPerFrame = 3072;
    double wavAddend = 0.0; // added to every sample (NaN: a vocoder that returns no numbers)
};

std::filesystem::path writeSupertonic3DurationPredictor(const std::filesystem::path &parent,
                                                        const Supertonic3FixtureOptions &options);
std::filesystem::path writeSupertonic3TextEncoder(const std::filesystem::path &parent);
// `latentLength` -1 makes the latent axis flexible (a dynamic estimator). `fileName` may hold a folder.
std::filesystem::path writeSupertonic3VectorEstimator(const std::filesystem::path &repoDir,
                                                      const std::string &fileName, int channels,
                                                      int latentLength);
std::filesystem::path writeSupertonic3Vocoder(const std::filesystem::path &parent,
                                              const Supertonic3FixtureOptions &options);

// Every file the variant needs ("dyn-…", "ane-…" or none), an identity unicode_indexer.json of
// `indexerSize` entries and tts.json with the defaults unless `ttsJson` is given.
void writeSupertonic3Repo(const std::filesystem::path &repoDir, const std::optional<std::string> &variant,
                          const Supertonic3FixtureOptions &options = {}, int indexerSize = 0x3100,
                          const std::optional<std::string> &ttsJson = std::nullopt);

// A voice-style file with the given dims; each component holds `rows` x (last dim) values.
std::string supertonic3VoiceStyleJson(const std::vector<int64_t> &ttlDims, const std::vector<int64_t> &dpDims,
                                      int ttlRows = 50, int dpRows = 8);
void writeSupertonic3File(const std::filesystem::path &file, const std::string &content);

} // namespace test_support
