#include "DuzezorEduzu/TTS/Shared/NemoTextNormalizer.h"

#include "lexaro/nemo.h"

#include <algorithm>

namespace DuzezorEduzu::NemoTextNormalizer {

namespace {

struct NemoLanguageCode {
    Language language;
    const char *code;
};

constexpr NemoLanguageCode nemoLanguageCodes[] = {
    {Language::english, "en"}, {Language::mandarin, "zh"}, {Language::japanese, "ja"},
    {Language::french, "fr"},  {Language::spanish, "es"},  {Language::german, "de"},
    {Language::hindi, "hi"},
};

} // namespace

std::string_view rawValue(Language language) {
    for (const NemoLanguageCode &entry : nemoLanguageCodes)
        if (entry.language == language)
            return entry.code;
    return "en";
}

std::optional<Language> languageFromRawValue(std::string_view raw) {
    for (const NemoLanguageCode &entry : nemoLanguageCodes)
        if (raw == entry.code)
            return entry.language;
    return std::nullopt;
}

std::optional<std::string> grammarNormalized(std::string_view text, Language language) {
    // The library reads C strings, which end at a NUL: each stretch between NULs goes through it on
    // its own and the NULs stay where they were, so no text after one is lost.
    const std::string code(rawValue(language));
    std::string normalized;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        const std::string stretch(text.substr(start, end - start));
        if (!stretch.empty() || text.empty()) {
            char *result = nemo_tn_fst(stretch.c_str(), code.c_str());
            if (result == nullptr)
                return std::nullopt;
            normalized += result;
            nemo_free_string(result);
        }
        if (end == text.size())
            return normalized;
        normalized += '\0';
        start = end + 1;
    }
}

std::string normalize(std::string_view text, Language language) {
    return grammarNormalized(text, language).value_or(std::string(text));
}

} // namespace DuzezorEduzu::NemoTextNormalizer
