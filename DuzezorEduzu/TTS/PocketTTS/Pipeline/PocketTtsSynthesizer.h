#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLoop.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

// Text to 24 kHz audio over a loaded model store, which the caller passes in (a null store is refused).
namespace DuzezorEduzu::PocketTtsSynthesizer {

using StorePtr = std::shared_ptr<PocketTtsModelStore>;

// Frames as they are decoded, from one generation thread per request. An absent seed is drawn from
// the system's random source. The stop ends the voice fetch; the stream has its own cancel().
PocketTtsFrameStream synthesizeStreaming(const StorePtr &store, const std::string &text,
                                         const std::string &voice, float temperature,
                                         std::optional<uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language, std::stop_token stop);
PocketTtsFrameStream synthesizeStreaming(const StorePtr &store, const std::string &text,
                                         const PocketTtsVoiceData &voiceData, float temperature,
                                         std::optional<uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language);

// The whole stream collected, optionally de-essed, and written as a WAV file. The stop ends the voice
// fetch or the generation before its next model step, as CancellationError: a stopped synthesis is
// never handed back as the shorter audio it made so far.
SynthesisResult synthesize(const StorePtr &store, const std::string &text, const std::string &voice,
                           float temperature, std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop);
SynthesisResult synthesize(const StorePtr &store, const std::string &text,
                           const PocketTtsVoiceData &voiceData, float temperature,
                           std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop);

// The store, or processingFailed when there is none.
PocketTtsModelStore &requireModelStore(const StorePtr &store);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
