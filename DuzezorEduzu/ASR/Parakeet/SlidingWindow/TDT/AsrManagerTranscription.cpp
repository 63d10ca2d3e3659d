#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"

namespace DuzezorEduzu {

ASRResult AsrManager::transcribe(std::span<const float> samples, TdtDecoderState &decoderState,
                                 std::optional<Language> language, std::stop_token stopToken) {
    return AsrTranscription::transcribe(*this, samples, decoderState, language, std::move(stopToken));
}

ASRResult AsrManager::transcribe(const platform::audio::PCMBuffer &buffer, TdtDecoderState &decoderState,
                                 std::optional<Language> language, std::stop_token stopToken) {
    return AsrTranscription::transcribe(*this, buffer, decoderState, language, std::move(stopToken));
}

ASRResult AsrManager::transcribe(const std::filesystem::path &file, TdtDecoderState &decoderState,
                                 std::optional<Language> language, std::stop_token stopToken) {
    return AsrTranscription::transcribe(*this, file, decoderState, language, std::move(stopToken));
}

} // namespace DuzezorEduzu
