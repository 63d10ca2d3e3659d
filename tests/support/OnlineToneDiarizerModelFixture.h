#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// Stand-ins for the online diarizer's two models that hear the offline fixture's speakers
// (OfflineDiarizerModelFixture.h): speaker A a tone at offlineSpeakerAHz, speaker B one at
// offlineSpeakerBHz, as makeSpeakerTurns writes them. The same audio then means the same speakers
// to both diarizers, and each one's labels can be matched to the turns it was made from.
//
// Both frame a 10 s window into 589 frames of 991 samples every 270 and correlate each frame with
// a sine and a cosine at each tone (a tone of amplitude 0.5 gives an energy of 0.25).
// "pyannote_segmentation": "audio" [1, 1, 160000] -> "segments" [1, 589, 7]: none, local speaker 0
//   (A) alone, 1 (B) alone, 0 and 1 together; the other classes never win.
// "wespeaker_v2": "waveform" [3, 160000] + "mask" [3, 589] -> "embedding" [3, 256]: each row's
//   mask-weighted mean energy of each tone, A along one direction and B along another at right
//   angles to it.
std::filesystem::path writeOnlineToneSegmentationModel(const std::filesystem::path &parent,
                                                       const std::string &name = "pyannote_segmentation");
std::filesystem::path writeOnlineToneEmbeddingModel(const std::filesystem::path &parent,
                                                    const std::string &name = "wespeaker_v2");

} // namespace testsupport
