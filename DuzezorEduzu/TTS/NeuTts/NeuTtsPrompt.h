#pragma once
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

class NeuTtsBpeTokenizer;

// The token layout of a NeuTTS-2E request: the speaker's reference transcript and the text, then the
// reference recording's codec codes, which the language model continues in the same voice.
struct NeuTtsPrompt {
    using PromptError = NeuTtsPromptError;

    // A preset's "samples/<speaker>.json": the codes of its reference recording and their transcript.
    struct SpeakerReference {
        std::vector<int64_t> codes;
        std::string text;

        // Needs "codes" (integers) and "text" (a string); other keys are ignored. A missing key or a
        // wrong type throws nlohmann::json's type or range error.
        static SpeakerReference fromJson(const nlohmann::json &object);
        static SpeakerReference fromJsonText(std::string_view text);
        nlohmann::json toJson() const;
        bool operator==(const SpeakerReference &) const = default;
    };

    static constexpr std::string_view textPromptStart = "<|TEXT_PROMPT_START|>";
    static constexpr std::string_view textPromptEnd = "<|TEXT_PROMPT_END|>";
    static constexpr std::string_view speechGenerationStart = "<|SPEECH_GENERATION_START|>";
    static constexpr std::string_view speechGenerationEnd = "<|SPEECH_GENERATION_END|>";
    static constexpr std::string_view speechZero = "<|speech_0|>";

    // Curly quotes made straight, then NFKC.
    static std::string normalized(std::string_view text);

    // The id of a special token: the added tokens first, then the vocabulary; PromptError
    // missingSpecialToken when in neither.
    static int64_t special(const NeuTtsBpeTokenizer &tokenizer, std::string_view token);

    // Throws PromptError: unknownEmotion (before anything else), missingSpecialToken, promptTooLong.
    static std::vector<int64_t> buildIds(const NeuTtsBpeTokenizer &tokenizer, std::string_view text,
                                         const SpeakerReference &reference, std::string_view emotion);

    // The codec codes (0 ..< codebookSize) among generated ids, in order; other ids are skipped.
    static std::vector<int64_t> extractCodes(const NeuTtsBpeTokenizer &tokenizer,
                                             const std::vector<int64_t> &ids);
};

} // namespace DuzezorEduzu
