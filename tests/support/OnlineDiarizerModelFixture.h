#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Level-coded stand-ins for the online diarizer's two models, with the real names and shapes. Both
// frame a 10 s window into 589 frames of 991 samples every 270 samples and take each frame's mean
// level; a stretch of audio held at 0.1 × k then reads as powerset class k (1: local speaker 0
// alone, 2: speaker 1 alone, 4: speakers 0 and 1, ...), so a test writes the activity it wants into
// the audio.
//
// "pyannote_segmentation": "audio" [1, 1, 160000] -> "segments" [1, 589, 7], class k scoring
//   −(mean − 0.1k)².
// "wespeaker_v2": "waveform" [3, 160000] + "mask" [3, 589] -> "embedding" [3, 256]: each row's
//   mask-weighted mean frame level through 256 Gaussian bumps (onlineLevelEmbedding), so two levels
//   point apart and one level points the same way in every chunk.
constexpr int64_t onlineLevelWindowSamples = 160000;
constexpr int64_t onlineLevelFrames = 589;
constexpr int64_t onlineLevelFrameHop = 270;
constexpr int64_t onlineLevelFrameLength = 991;

struct OnlineLevelModelDescription {
    // Scales the embedding; at 3 its norm is about 10.8, so segment quality is not cut by it.
    double embeddingGain = 3.0;
};

std::filesystem::path writeOnlineLevelSegmentationModel(const std::filesystem::path &parent,
                                                        const std::string &name = "pyannote_segmentation");
std::filesystem::path writeOnlineLevelEmbeddingModel(const std::filesystem::path &parent,
                                                     const OnlineLevelModelDescription &description = {},
                                                     const std::string &name = "wespeaker_v2");

// The embedding the generated model gives a row whose selected frames have this mean level.
std::vector<float> onlineLevelEmbedding(double level, const OnlineLevelModelDescription &description = {});

// Audio held at each stretch's level for its duration (rounded to whole samples).
struct OnlineLevelStretch {
    double level = 0;
    double seconds = 0;
};
std::vector<float> makeOnlineLevelAudio(const std::vector<OnlineLevelStretch> &stretches,
                                        double sampleRate = 16000);

} // namespace testsupport
