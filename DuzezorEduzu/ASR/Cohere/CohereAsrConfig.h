#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace DuzezorEduzu::CohereAsrConfig {

// The Cohere model's fixed numbers.
inline constexpr int64_t sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int64_t maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0f;
inline constexpr float chunkHopSeconds = maxAudioSeconds - chunkOverlapSeconds;
inline constexpr int64_t vocabSize = 16384;
inline constexpr int64_t encoderHiddenSize = 1280;
inline constexpr int64_t decoderHiddenSize = 1024;
inline constexpr int64_t numEncoderLayers = 48;
inline constexpr int64_t numDecoderLayers = 8;
inline constexpr int64_t numDecoderHeads = 8;
inline constexpr int64_t headDim = 128;
inline constexpr int64_t maxSeqLen = 108;
inline constexpr int64_t numMelBins = 128;

namespace MelSpec {
inline constexpr int64_t nFFT = 512;
inline constexpr int64_t hopLength = 160;
inline constexpr int64_t nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
} // namespace MelSpec

namespace SpecialTokens {
inline constexpr int64_t unkToken = 0;
inline constexpr int64_t noSpeechToken = 1;
inline constexpr int64_t padToken = 2;
inline constexpr int64_t eosToken = 3;
inline constexpr int64_t startToken = 4;
inline constexpr int64_t pnc = 5;
inline constexpr int64_t startOfContext = 7;
inline constexpr int64_t noitn = 9;
inline constexpr int64_t notimestamp = 11;
inline constexpr int64_t nodiarize = 13;
inline constexpr int64_t emoUndefined = 16;
inline constexpr int64_t wordBoundary = 13764;
} // namespace SpecialTokens

enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean,
};

extern const std::array<Language, 14> languageAllCases;

std::string_view rawValue(Language language);
// Exactly one of the 14 codes, case-sensitive and whole.
std::optional<Language> languageFromRawValue(std::string_view raw);
std::string_view englishName(Language language);
int64_t tokenId(Language language);
// The decoder prompt: always 10 token ids.
std::vector<int64_t> promptSequence(Language language);

} // namespace DuzezorEduzu::CohereAsrConfig
