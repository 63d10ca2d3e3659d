#pragma once
// Shared by the PocketTTS generation tests and benchmarks: a loaded store of generation models, voices
// that only occupy cache positions, session set-ups and draining a frame stream.
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "tests/support/PocketTtsModelFixture.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// Writes an English pack of generation models into the cache below `root` and loads it.
inline std::shared_ptr<DuzezorEduzu::PocketTtsModelStore>
loadPocketTtsGenerationStore(const std::filesystem::path &root, const PocketTtsGenerationSpec &spec = {}) {
    using namespace DuzezorEduzu;
    const auto pack = root / "Models" / "pocket-tts" / "v2.1" / "english";
    std::filesystem::remove_all(pack);
    writePocketTtsGenerationPack(pack, spec);
    auto store = std::make_shared<PocketTtsModelStore>(
        PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
        spec.split ? PocketTtsModelPlacement::ane : PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
    store->loadIfNeeded({});
    return store;
}

// Writes an "ane-state" pack of `spec` for the language into the cache below `root` and loads it.
inline std::shared_ptr<DuzezorEduzu::PocketTtsModelStore>
loadPocketTtsStateStore(const std::filesystem::path &root, const PocketTtsStateSpec &spec = {},
                        DuzezorEduzu::PocketTtsLanguage language = DuzezorEduzu::PocketTtsLanguage::english,
                        bool bosBeforeVoice = true) {
    using namespace DuzezorEduzu;
    const auto pack = root / "Models" / "pocket-tts" / std::string(repoSubdirectory(language));
    std::filesystem::remove_all(pack);
    writePocketTtsStatePack(pack, spec, 128, bosBeforeVoice);
    auto store = std::make_shared<PocketTtsModelStore>(language, root, PocketTtsPrecision::fp16,
                                                       PocketTtsModelPlacement::aneState, PocketTtsComputeUnits{});
    store->loadIfNeeded({});
    return store;
}

// A voice that occupies `offset` cache positions of every layer and holds no keys or values.
inline DuzezorEduzu::PocketTtsVoiceData pocketTtsPositionVoice(int offset, int layers = 6) {
    DuzezorEduzu::PocketTtsVoiceData voice;
    voice.cacheSnapshot = DuzezorEduzu::PocketTtsVoiceCacheSnapshot{
        std::vector<DuzezorEduzu::PocketTtsVoiceCacheSnapshot::LayerCache>(static_cast<std::size_t>(layers),
                                                                           {{}, offset}),
        0};
    return voice;
}

// The cache position a one-chunk text reaches behind a voice of `voiceOffset` positions.
inline int pocketTtsConditionedPosition(const DuzezorEduzu::PocketTtsModelStore &store, const std::string &text,
                                        int voiceOffset) {
    using namespace DuzezorEduzu;
    const auto normalized = PocketTtsSynthesizer::normalizeText(text, false, PocketTtsLanguage::english);
    return voiceOffset + static_cast<int>(store.constants()->tokenizer.encode(normalized.text).size());
}

// What session construction hands a key-value-cache session for this store and voice state.
inline DuzezorEduzu::PocketTtsSession::KVCacheSetup
pocketTtsSessionSetup(const DuzezorEduzu::PocketTtsModelStore &store, DuzezorEduzu::PocketTtsSynthesizer::KVCacheState voice,
                      int maxTokensPerChunk = 512) {
    using namespace DuzezorEduzu;
    PocketTtsSession::KVCacheSetup s;
    s.voiceKVSnapshot = std::move(voice);
    s.mimiKeys = store.mimiDecoderKeys();
    s.mimiState = PocketTtsSynthesizer::loadMimiInitialState(store.repoDir(), s.mimiKeys);
    s.constants = store.constants();
    s.condModel = store.condStep();
    s.condPrefillModel = store.condPrefill();
    s.useCondPrefill = true;
    s.stepModel = store.flowlmStep();
    s.flowModel = store.flowDecoder();
    s.mimiModel = store.mimiDecoder();
    s.condLayerKeys = store.condStepLayerKeys();
    s.condPrefillLayerKeys = store.condPrefillStepLayerKeys();
    s.flowlmLayerKeys = store.flowLMStepLayerKeys();
    s.bosEmb = PocketTtsSynthesizer::createBosEmbedding(s.constants->bosEmbedding);
    s.seed = 3;
    s.maxTokensPerChunk = maxTokensPerChunk;
    return s;
}

// What the stateful session constructor hands a session for this store and voice.
inline DuzezorEduzu::PocketTtsSession::StateSetup
pocketTtsStateSessionSetup(const DuzezorEduzu::PocketTtsModelStore &store, DuzezorEduzu::PocketTtsVoiceData voice,
                           int maxTokensPerChunk = 512) {
    using namespace DuzezorEduzu;
    PocketTtsSession::StateSetup s;
    s.stateModels = store.stateModels();
    s.voiceData = std::move(voice);
    s.mimiKeys = store.mimiDecoderKeys();
    s.mimiState = PocketTtsSynthesizer::loadMimiInitialState(store.repoDir(), s.mimiKeys);
    s.constants = store.constants();
    s.mimiModel = store.mimiDecoder();
    s.bosEmb = PocketTtsSynthesizer::createBosEmbedding(s.constants->bosEmbedding);
    s.seed = 3;
    s.language = store.language();
    s.maxTokensPerChunk = maxTokensPerChunk;
    return s;
}

struct PocketTtsStreamRun {
    std::vector<DuzezorEduzu::PocketTtsSynthesizer::AudioFrame> frames;
    std::string error; // what() of the stream's error, empty at a normal end
};

inline PocketTtsStreamRun drainPocketTtsFrames(DuzezorEduzu::PocketTtsFrameStream &stream) {
    PocketTtsStreamRun run;
    try {
        while (auto frame = stream.next())
            run.frames.push_back(std::move(*frame));
    } catch (const std::exception &error) {
        run.error = error.what();
    }
    return run;
}

} // namespace test_support
