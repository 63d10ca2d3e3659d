#pragma once

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRResult.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.h"
#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"

#include "platform/audio/PCMBuffer.h"

#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>

namespace DuzezorEduzu {

/// The batch transcription entry points of a recognition manager: samples, PCM buffers and files in,
/// one ASRResult out. Audio of at most one model window (240000 samples) is decoded in one pass; longer
/// audio, and every disk-backed file, goes through the chunk processor.
namespace AsrTranscription {

/// 16 kHz mono samples. Opens the manager's progress stream around audio longer than one window. Every
/// transcription of this namespace, short or long, ends the progress stream open when it is over: with
/// 1.0, or with its error.
ASRResult transcribe(AsrManager &manager, std::span<const float> samples, TdtDecoderState &decoderState,
                     std::optional<Language> language, std::stop_token stopToken);

/// Any PCM buffer, converted to 16 kHz mono first.
ASRResult transcribe(AsrManager &manager, const platform::audio::PCMBuffer &buffer,
                     TdtDecoderState &decoderState, std::optional<Language> language,
                     std::stop_token stopToken);

/// Any audio file; files longer than the manager's streaming threshold go the disk-backed way.
ASRResult transcribe(AsrManager &manager, const std::filesystem::path &file, TdtDecoderState &decoderState,
                     std::optional<Language> language, std::stop_token stopToken);

/// Converts the file into a temporary sample file and transcribes it chunk by chunk; the temporary file
/// is removed on every way out.
ASRResult transcribeDiskBacked(AsrManager &manager, const std::filesystem::path &file,
                               TdtDecoderState &decoderState, std::optional<Language> language,
                               std::stop_token stopToken);

/// The one-pass or chunked decision, without the progress stream.
ASRResult transcribeWithState(AsrManager &manager, std::span<const float> samples,
                              TdtDecoderState &decoderState, std::optional<Language> language,
                              std::stop_token stopToken);

/// The result of one decoded window: text, token timings and confidence from the hypothesis.
ASRResult resultFromHypothesis(AsrManager &manager, const TdtHypothesis &hypothesis, double duration,
                               double processingTime);

} // namespace AsrTranscription
} // namespace DuzezorEduzu
