#pragma once
// Scripted Paradee models under their real file and feature names:
//   ParadeeText       "input_ids" int32 [1, n] ->
//                     "duration" [1, n]       = durations[id] (ids past the table read defaultDuration)
//                     "d"        [1, 224, n]  = id + 1000 c
//                     "asr_tok"  [1, 512, n]  = id - c
//   ParadeeAcoustic   "en" [1, 224, T], "asr" [1, 512, T], "noise" [1, 1, T × 600] -> "audio" [1, T × 600] = noise
// and a vocabulary file.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support::paradee {

struct TextOptions {
    int vocabularySize = 64;
    std::vector<float> durations; // by id
    float defaultDuration = 1.0f;
    enum class Layout { channelsByTime, transposed, rank2 };
    Layout prosodyLayout = Layout::channelsByTime;
};

struct AcousticOptions {
    // "audio" as [T × 600, 1]: its last dimension is not the sample count.
    bool wrongLength = false;
    // Realistic width for timing: convolutions of this many channels over "en" and "asr", multiplied by zero.
    int hiddenWidth = 0;
    // Convolutions of this many channels over the noise at the sample rate (0 = none).
    int sampleWidth = 0;
};

std::filesystem::path writeTextModel(const std::filesystem::path &folder, const TextOptions &options = {});
std::filesystem::path writeAcousticModel(const std::filesystem::path &folder, const AcousticOptions &options = {});
// symbol -> id as "vocab.json".
std::filesystem::path writeVocabulary(const std::filesystem::path &folder, const std::map<std::string, int> &symbols);

} // namespace test_support::paradee
