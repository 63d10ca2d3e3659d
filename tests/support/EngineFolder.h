#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// A complete speech-model folder for the transcription engine, made of the token-coded model set
// (see TokenCodedModels.h): "Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
// "JointDecisionv3.mlmodelc" and a "parakeet_vocab.json" of 8192 pieces whose ids 1 to 5 are the
// token-coded pieces. `leaveOut` names one of the five that is not written.
std::filesystem::path writeEngineFolder(const std::filesystem::path &folder,
                                        const std::string &leaveOut = {});

// A Silero detector under `parent` with the engine's file name, whose speech probability follows
// the chunk's energy: levelled speech is speech, digital silence is not.
std::filesystem::path writeEngineDetector(const std::filesystem::path &parent);

} // namespace testsupport
