#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerState.h"

#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "platform/sys/SecureRandom.h"

namespace DuzezorEduzu::PocketTtsSynthesizer {

std::shared_ptr<PocketTtsSession> makeStateSession(const std::shared_ptr<PocketTtsModelStore> &store,
                                                   const PocketTtsVoiceData &voiceData, float temperature,
                                                   std::optional<uint64_t> seed, PocketTtsLanguage language,
                                                   int maxTokensPerChunk) {
    auto &models = requireModelStore(store);
    PocketTtsSession::StateSetup setup;
    requireTemperature(temperature);
    setup.constants = models.constants();
    setup.stateModels = models.stateModels();
    setup.mimiModel = models.mimiDecoder();
    setup.mimiKeys = models.mimiDecoderKeys();
    const auto root = models.repoDir();
    setup.mimiState = loadMimiInitialState(root, setup.mimiKeys);
    setup.bosEmb = createBosEmbedding(setup.constants->bosEmbedding);
    setup.seed = seed ? *seed : platform::sys::secureRandomUInt64();
    setup.voiceData = voiceData;
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = maxTokensPerChunk;
    auto session = PocketTtsSession::make(std::move(setup));
    session->start();
    return session;
}

} // namespace DuzezorEduzu::PocketTtsSynthesizer
