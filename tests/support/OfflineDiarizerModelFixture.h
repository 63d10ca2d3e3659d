#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Generated stand-ins for the offline diarizer's Segmentation, FBank and Embedding models, with the
// real feature names and shapes. Two "speakers" are tone colours: speaker A a sine at
// offlineSpeakerAHz, speaker B one at offlineSpeakerBHz (amplitude 0.5, see makeTone), both whole
// cycles over 400 samples so each model frame hears them apart.
//
// Segmentation: "audio" [B, 1, 160000] (B 1..32) -> "segments" [B, 589, 8]; frame k hears samples
//   271k .. 271k + 399 and scores none / A / B / A+B (classes 0, 1, 2, 4).
// FBank: "audio" [1, 1, 160000] -> "fbank_features" [1, 1, R, 998]; frame f hears samples
//   160f .. 160f + 399; rows 0-1 hold speaker A's energy, rows 2-3 speaker B's.
// Embedding: "fbank_features" + "weights" [1, 589] -> "embedding" [1, 256]: the weighted mean of
//   the features over the frames the weights select, mapped so that A and B point apart.
constexpr double offlineSpeakerAHz = 400.0;
constexpr double offlineSpeakerBHz = 1200.0;
constexpr int64_t offlineSegmentationFrames = 589;
constexpr int64_t offlineFbankFrames = 998;

struct OfflineDiarizerModelDescription {
    // Channels with zero weight in the result: they make each prediction cost more (benchmarks).
    int64_t extraChannels = 0;
    // Columns of a product over the features that the embedding adds with weight 0 (benchmarks).
    int64_t embeddingExtraWork = 0;
};

std::filesystem::path writeOfflineSegmentationModel(const std::filesystem::path &parent,
                                                    const OfflineDiarizerModelDescription &description = {},
                                                    const std::string &name = "Segmentation");
std::filesystem::path writeOfflineFbankModel(const std::filesystem::path &parent,
                                             const OfflineDiarizerModelDescription &description = {},
                                             const std::string &name = "FBank");
std::filesystem::path writeOfflineEmbeddingModel(const std::filesystem::path &parent,
                                                 const OfflineDiarizerModelDescription &description = {},
                                                 const std::string &name = "Embedding");
// Segmentation, FBank, Embedding and PldaRho model folders under `folder`.
void writeOfflineDiarizerModels(const std::filesystem::path &folder,
                                const OfflineDiarizerModelDescription &description = {});

// A "plda-parameters.json" under `folder` holding `psi` as little-endian floats in base64.
void writeOfflinePldaParameters(const std::filesystem::path &folder,
                                const std::vector<float> &psi = std::vector<float>(128, 0.5f));

// A complete diarization model folder as the service loads it: the four models and the PLDA parameters.
void writeOfflineDiarizerFolder(const std::filesystem::path &folder);

// A segmentation model whose scores are its input samples: "audio" [B, 1, frames × classes] ->
// `outputName` [B, frames, classes] (rank 3), [frames, classes] (rank 2, B = 1) or
// [frames × classes] (rank 1, B = 1). Run it with a sample rate of frames × classes and a 1 s window.
std::filesystem::path writeScoreSegmentationModel(const std::filesystem::path &parent, int64_t frames,
                                                  int64_t classes, const std::string &outputName = "segments",
                                                  int rank = 3, const std::string &name = "Segmentation");

// Turns of the generated speakers: bit 1 speaker A, bit 2 speaker B, 0 silence.
struct OfflineSpeakerTurn {
    int speakers = 0;
    double seconds = 0;
};
std::vector<float> makeSpeakerTurns(const std::vector<OfflineSpeakerTurn> &turns, double sampleRate = 16000);

} // namespace testsupport
