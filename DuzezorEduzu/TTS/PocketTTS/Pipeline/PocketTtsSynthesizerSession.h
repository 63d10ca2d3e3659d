#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace DuzezorEduzu::PocketTtsSynthesizer {

// A started session for one voice: the voice is conditioned once here and copied per chunk. The
// stateful placement gets a stateful session instead. An absent seed is drawn from the system's random
// source.
std::shared_ptr<PocketTtsSession> makeSession(const std::shared_ptr<PocketTtsModelStore> &store,
                                              const PocketTtsVoiceData &voiceData, float temperature,
                                              std::optional<uint64_t> seed, PocketTtsLanguage language);

// What a key-value-cache session takes from the store, read in a fixed order so the first missing item
// is the one reported.
struct KVSessionModels {
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsSession::ModelPtr condModel;
    PocketTtsSession::ModelPtr condPrefillModel; // when the store has one
    PocketTtsSession::ModelPtr stepModel;
    PocketTtsSession::ModelPtr flowModel;
    PocketTtsSession::ModelPtr mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    std::filesystem::path root;
};
KVSessionModels readKVSessionModels(PocketTtsModelStore &store);

// The session over those models: the batched prefill is used only when both its model and its keys
// are there; otherwise the voice is conditioned token by token.
std::shared_ptr<PocketTtsSession> buildKVSession(const KVSessionModels &models,
                                                 const PocketTtsVoiceData &voiceData, float temperature,
                                                 std::optional<uint64_t> seed, PocketTtsLanguage language);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
