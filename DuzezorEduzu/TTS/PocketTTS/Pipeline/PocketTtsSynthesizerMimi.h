#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DuzezorEduzu::PocketTtsSynthesizer {

// The Mimi decoder's streaming state, by state input name; replaced tensor by tensor after each frame.
struct MimiState {
    std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> tensors;
};

// Zero-filled float32 tensors for every state input, each overwritten by
// constants_bin/mimi_init_state/<name>.bin when that file holds exactly the tensor's bytes.
MimiState loadMimiInitialState(const std::filesystem::path &languageRoot, const PocketTtsMimiKeys &mimiKeys);

// Decodes one 32-value latent into 1920 samples and advances the state. After a failure the state may be
// partly advanced and must be dropped.
std::vector<float> runMimiDecoder(const std::vector<float> &latent, MimiState &state,
                                  const platform::coreml::MLModel &model, const PocketTtsMimiKeys &mimiKeys);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
