#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace DuzezorEduzu::PocketTtsSynthesizer {

// A started session on the stateful placement: the store's state models, Mimi decoder and constants,
// the voice kept as given until the first chunk writes it into the model state. An absent seed is
// drawn from the system's random source.
std::shared_ptr<PocketTtsSession> makeStateSession(const std::shared_ptr<PocketTtsModelStore> &store,
                                                   const PocketTtsVoiceData &voiceData, float temperature,
                                                   std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                   int maxTokensPerChunk);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
