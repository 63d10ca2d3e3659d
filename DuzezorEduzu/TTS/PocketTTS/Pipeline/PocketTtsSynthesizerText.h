#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsLanguage.h"
#include "DuzezorEduzu/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Cutting text into chunks that fit the flow model's key-value cache behind the voice, and the
// normalisation each chunk gets before tokenizing.
namespace DuzezorEduzu::PocketTtsSynthesizer {

struct TextChunk {
    std::string text; // as cut from the cleaned input, not yet normalised
    bool isMidSentence = false;
    friend bool operator==(const TextChunk &, const TextChunk &) = default;
};

struct NormalizedText {
    std::string text;
    int framesAfterEos = 0;
};

const std::set<std::string, std::less<>> &abbreviations();
const std::set<std::string, std::less<>> &frenchAbbreviations();

NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
int estimateRequiredCacheFrames(std::string_view text);
// Throws PocketTTSError::processingFailed for a request below 1 or a voice leaving too little room.
int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition);
int voiceCachePosition(const PocketTtsVoiceData &voice);
// Refuses a voice whose cache position leaves no room for even the smallest chunk.
void requireRoomForSpeech(int voiceCachePosition);

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer &tokenizer,
                                               int maxTokens, std::optional<int> voiceCachePosition,
                                               PocketTtsLanguage language);
std::vector<std::string> splitOversizedSentence(std::string_view sentence,
                                                const SentencePieceTokenizer &tokenizer, int maxTokens,
                                                std::optional<int> voiceCachePosition,
                                                PocketTtsLanguage language);
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer &tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> voiceCachePosition,
                                             PocketTtsLanguage language);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
