#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerSession.h"

#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerFlow.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/PocketTtsModelPlacement.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerState.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "platform/sys/SecureRandom.h"

namespace DuzezorEduzu::PocketTtsSynthesizer {

namespace {

const AppLogger &sessionBuilderLogger() {
    static const AppLogger logger("PocketTtsSynthesizer");
    return logger;
}

} // namespace

std::shared_ptr<PocketTtsSession> makeSession(const std::shared_ptr<PocketTtsModelStore> &store,
                                              const PocketTtsVoiceData &voiceData, float temperature,
                                              std::optional<uint64_t> seed, PocketTtsLanguage language) {
    auto &models = requireModelStore(store);
    if (models.placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(store, voiceData, temperature, seed, language,
                                PocketTtsConstants::maxTokensPerChunk);
    return buildKVSession(readKVSessionModels(models), voiceData, temperature, seed, language);
}

KVSessionModels readKVSessionModels(PocketTtsModelStore &store) {
    KVSessionModels m;
    m.constants = store.constants();
    m.condModel = store.condStep();
    const bool hasPrefillModel = store.hasCondPrefill();
    m.stepModel = store.flowlmStep();
    m.flowModel = store.flowDecoder();
    m.mimiModel = store.mimiDecoder();
    m.condLayerKeys = store.condStepLayerKeys();
    m.condPrefillLayerKeys = store.condPrefillStepLayerKeys();
    if (hasPrefillModel && m.condPrefillLayerKeys)
        m.condPrefillModel = store.condPrefill();
    m.flowlmLayerKeys = store.flowLMStepLayerKeys();
    m.mimiKeys = store.mimiDecoderKeys();
    m.root = store.repoDir();
    return m;
}

std::shared_ptr<PocketTtsSession> buildKVSession(const KVSessionModels &models,
                                                 const PocketTtsVoiceData &voiceData, float temperature,
                                                 std::optional<uint64_t> seed, PocketTtsLanguage language) {
    PocketTtsSession::KVCacheSetup s;
    requireTemperature(temperature);
    s.mimiState = loadMimiInitialState(models.root, models.mimiKeys);
    s.bosEmb = createBosEmbedding(models.constants->bosEmbedding);
    s.seed = seed ? *seed : platform::sys::secureRandomUInt64();
    s.useCondPrefill = models.condPrefillModel && models.condPrefillLayerKeys;
    s.condPrefillModel = s.useCondPrefill ? models.condPrefillModel : models.condModel;
    s.voiceKVSnapshot =
        prefillVoice(voiceData, models.constants->bosBeforeVoice, *models.condModel, models.condLayerKeys,
                     *s.condPrefillModel, models.condPrefillLayerKeys, s.useCondPrefill);
    const auto &positions = s.voiceKVSnapshot.positions;
    const int position = positions.empty() ? 0 : kvPositionCounter(*positions.front());
    sessionBuilderLogger().info("Session voice prefill at position " + std::to_string(position));

    s.constants = models.constants;
    s.condModel = models.condModel;
    s.stepModel = models.stepModel;
    s.flowModel = models.flowModel;
    s.mimiModel = models.mimiModel;
    s.condLayerKeys = models.condLayerKeys;
    s.condPrefillLayerKeys = models.condPrefillLayerKeys;
    s.flowlmLayerKeys = models.flowlmLayerKeys;
    s.mimiKeys = models.mimiKeys;
    s.temperature = temperature;
    s.language = language;
    s.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    auto session = PocketTtsSession::make(std::move(s));
    session->start();
    return session;
}

} // namespace DuzezorEduzu::PocketTtsSynthesizer
