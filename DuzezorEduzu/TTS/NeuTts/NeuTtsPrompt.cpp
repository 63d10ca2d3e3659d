#include "DuzezorEduzu/TTS/NeuTts/NeuTtsPrompt.h"

#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"
#include "platform/text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace DuzezorEduzu {

namespace {

void neuTtsReplaceAll(icu::UnicodeString &text, char16_t from, char16_t to) {
    text.findAndReplace(icu::UnicodeString(from), icu::UnicodeString(to));
}

} // namespace

NeuTtsPrompt::SpeakerReference NeuTtsPrompt::SpeakerReference::fromJson(const nlohmann::json &object) {
    SpeakerReference reference;
    const auto &codes = object.at("codes");
    if (!codes.is_array())
        throw nlohmann::json::type_error::create(302, "\"codes\" must be an array of integers", &codes);
    reference.codes.reserve(codes.size());
    for (const auto &code : codes) {
        // Integers only: the JSON library would otherwise truncate 1.5 to 1.
        if (!code.is_number_integer() ||
            (code.is_number_unsigned() && code.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)))
            throw nlohmann::json::type_error::create(302, "\"codes\" must be an array of integers", &code);
        reference.codes.push_back(code.get<int64_t>());
    }
    const auto &text = object.at("text");
    if (!text.is_string())
        throw nlohmann::json::type_error::create(302, "\"text\" must be a string", &text);
    reference.text = text.get<std::string>();
    return reference;
}

NeuTtsPrompt::SpeakerReference NeuTtsPrompt::SpeakerReference::fromJsonText(std::string_view text) {
    return fromJson(nlohmann::json::parse(text));
}

nlohmann::json NeuTtsPrompt::SpeakerReference::toJson() const {
    return nlohmann::json{{"codes", codes}, {"text", text}};
}

std::string NeuTtsPrompt::normalized(std::string_view text) {
    namespace UnicodeText = platform::text::UnicodeText;
    icu::UnicodeString wide = UnicodeText::fromUtf8(text);
    neuTtsReplaceAll(wide, u'\u2018', u'\'');
    neuTtsReplaceAll(wide, u'\u2019', u'\'');
    neuTtsReplaceAll(wide, u'\u201C', u'"');
    neuTtsReplaceAll(wide, u'\u201D', u'"');
    return UnicodeText::toUtf8(UnicodeText::compatibilityComposed(wide));
}

int64_t NeuTtsPrompt::special(const NeuTtsBpeTokenizer &tokenizer, std::string_view token) {
    const std::string key(token);
    if (const auto added = tokenizer.addedTokens().find(key); added != tokenizer.addedTokens().end())
        return added->second;
    if (const auto plain = tokenizer.vocab().find(key); plain != tokenizer.vocab().end())
        return plain->second;
    throw PromptError::missingSpecialToken(key);
}

std::vector<int64_t> NeuTtsPrompt::buildIds(const NeuTtsBpeTokenizer &tokenizer, std::string_view text,
                                            const SpeakerReference &reference, std::string_view emotion) {
    const auto &emotions = NeuTtsConstants::emotions;
    if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end())
        throw PromptError::unknownEmotion(std::string(emotion));

    const std::string referenceText = normalized(reference.text);
    const std::string spokenText = normalized(text);
    std::vector<int64_t> textIds;
    if (emotion == NeuTtsConstants::defaultEmotion) {
        textIds = tokenizer.encode(referenceText + " " + spokenText);
    } else {
        const int64_t emotionId =
            special(tokenizer, "<|" + platform::text::UnicodeText::uppercased(emotion) + "|>");
        textIds = tokenizer.encode(referenceText);
        textIds.push_back(emotionId);
        const auto spoken = tokenizer.encode(spokenText);
        textIds.insert(textIds.end(), spoken.begin(), spoken.end());
    }

    // Looked up in this order so that the first one missing is the one reported.
    const int64_t speechZeroId = special(tokenizer, speechZero);
    const int64_t startId = special(tokenizer, textPromptStart);
    const int64_t endId = special(tokenizer, textPromptEnd);
    const int64_t generationId = special(tokenizer, speechGenerationStart);

    std::vector<int64_t> ids;
    ids.reserve(textIds.size() + reference.codes.size() + 3);
    ids.push_back(startId);
    ids.insert(ids.end(), textIds.begin(), textIds.end());
    ids.push_back(endId);
    ids.push_back(generationId);
    // Codes are not range-checked: out-of-range ones stay as they are, like the reference file has them.
    for (const int64_t code : reference.codes)
        ids.push_back(
            static_cast<int64_t>(static_cast<uint64_t>(speechZeroId) + static_cast<uint64_t>(code)));
    if (ids.size() > static_cast<std::size_t>(NeuTtsConstants::prefillLength))
        throw PromptError::promptTooLong(static_cast<int64_t>(ids.size()), NeuTtsConstants::prefillLength);
    return ids;
}

std::vector<int64_t> NeuTtsPrompt::extractCodes(const NeuTtsBpeTokenizer &tokenizer,
                                                const std::vector<int64_t> &ids) {
    const int64_t speechZeroId = special(tokenizer, speechZero);
    std::vector<int64_t> codes;
    codes.reserve(ids.size());
    for (const int64_t id : ids) {
        // In unsigned arithmetic ids below speech_0 wrap to huge values and fall out with the rest.
        const uint64_t offset = static_cast<uint64_t>(id) - static_cast<uint64_t>(speechZeroId);
        if (offset < static_cast<uint64_t>(NeuTtsConstants::codebookSize))
            codes.push_back(static_cast<int64_t>(offset));
    }
    return codes;
}

} // namespace DuzezorEduzu
