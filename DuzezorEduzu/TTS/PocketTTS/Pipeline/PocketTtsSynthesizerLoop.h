#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerKVCache.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerMimi.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/SeededRNG.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

// The frame loop every key-value-cache chunk runs, and the small conversions around it.
namespace DuzezorEduzu::PocketTtsSynthesizer {

// One 1024-value row per token; ids outside the table are clamped with a warning.
std::vector<std::vector<float>> embedTokens(const std::vector<int> &ids, const PocketTtsConstantsBundle &constants);
// (words + 2) * 12.5, truncated; words are the non-empty pieces between spaces.
int estimateMaxFrames(std::string_view text);
MultiArrayPtr createSequenceFromLatent(const std::vector<float> &latent);
MultiArrayPtr createNaNSequence();
MultiArrayPtr createBosEmbedding(const std::vector<float> &values);
// The BOS latent for models with split caches, NaN for the others.
MultiArrayPtr firstSequence(const PocketTtsLayerKeys &flowlmLayerKeys, const PocketTtsConstantsBundle &constants);

// The models and settings of the frame loop, and the state it carries from chunk to chunk.
struct FrameLoopModels {
    std::shared_ptr<platform::coreml::MLModel> stepModel;
    std::shared_ptr<platform::coreml::MLModel> flowModel;
    std::shared_ptr<platform::coreml::MLModel> mimiModel;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    MultiArrayPtr bosEmb;
    float temperature = 0;
};

struct FrameLoopLimits {
    int position = 0;  // after the chunk's prefill
    int estimate = 0;  // estimateMaxFrames of the chunk text
    int maxFrames = 0; // the smaller of the estimate and the room left, at least 0
    int tail = 0;      // frames after EOS + 2
};
FrameLoopLimits frameLoopLimits(int position, std::string_view chunkText, int framesAfterEos);

struct FrameLoopOutcome {
    std::optional<int> eosStep;
    bool cancelled = false;
};

// Steps until EOS plus the tail, maxFrames, or a stop request (checked before every step). Each decoded
// frame goes to onFrame with its step; onEos hears the first step whose logit is above the threshold.
FrameLoopOutcome runFrameLoop(KVCacheState &state, MultiArrayPtr sequence, const FrameLoopLimits &limits,
                              const FrameLoopModels &models, MimiState &mimiState, SeededRNG &rng,
                              std::stop_token stop, const std::function<void(int step)> &onEos,
                              const std::function<void(std::vector<float> samples, int step)> &onFrame);

// Throws the exhaustion error when the cache room, not EOS or the estimate, ended the chunk.
void checkChunkEnd(const FrameLoopLimits &limits, const FrameLoopOutcome &outcome);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
