#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vadtest {

// What the fake Silero model reports as the chunk's speech probability.
enum class Probability {
    chunkMean,   // the mean of the 4096 chunk samples: the test writes the probability into the audio
    chunkEnergy, // min(energyGain x mean square of the chunk, 1): loud chunks are speech
    chunkSwing,  // min(energyGain x variance of the chunk, 1): a steady level is silence, sound that swings
                 // about it is speech
};

// What the fake model returns as the next state.
enum class StateEcho {
    carry, // hidden + 1 and cell + 2: shows the state the detector carried in
    input, // hidden = audio_input[0 ..< 128], cell = audio_input[4032 ..< 4160]: shows what the model saw
};

// A model folder with the real Silero feature names and shapes (audio_input [1, 4160], hidden_state and
// cell_state [1, 128]). An empty output name leaves that output out.
struct SileroModelDescription {
    Probability probability = Probability::chunkMean;
    StateEcho state = StateEcho::carry;
    std::string vadOutputName = "vad_output";
    std::string hiddenOutputName = "new_hidden_state";
    std::string cellOutputName = "new_cell_state";
    // Elements of the hidden-state output (a model fault when below 128).
    int64_t hiddenOutputSize = 128;
    // chunkEnergy and chunkSwing: 200 makes levelled speech (loud level 0.1) certain speech.
    double energyGain = 20.0;
};

std::filesystem::path writeSileroModel(const std::filesystem::path &parent,
                                       const SileroModelDescription &description = {},
                                       const std::string &name = "silero-vad-unified-256ms-v6.2.1");

// Audio made of 4096-sample chunks, chunk i holding the constant probabilities[i], cut to `length`
// samples (the whole chunks when negative).
std::vector<float> chunkAudio(const std::vector<float> &probabilities, int64_t length = -1);

} // namespace vadtest
