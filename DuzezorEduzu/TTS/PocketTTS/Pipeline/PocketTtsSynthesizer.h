#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLoop.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Text to 24 kHz audio over a loaded model store, which the caller passes in (a null store is refused).
namespace DuzezorEduzu::PocketTtsSynthesizer {

using StorePtr = std::shared_ptr<PocketTtsModelStore>;

// Frames as they are decoded, from one generation thread per request. An absent seed is drawn from
// the system's random source.
PocketTtsFrameStream synthesizeStreaming(const StorePtr &store, const std::string &text, const std::string &voice,
                                         float temperature, std::optional<uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language);
PocketTtsFrameStream synthesizeStreaming(const StorePtr &store, const std::string &text,
                                         const PocketTtsVoiceData &voiceData, float temperature,
                                         std::optional<uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language);

// The whole stream collected, optionally de-essed, and written as a WAV file.
SynthesisResult synthesize(const StorePtr &store, const std::string &text, const std::string &voice,
                           float temperature, std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);
SynthesisResult synthesize(const StorePtr &store, const std::string &text, const PocketTtsVoiceData &voiceData,
                           float temperature, std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);

// The store, or processingFailed when there is none.
PocketTtsModelStore &requireModelStore(const StorePtr &store);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
