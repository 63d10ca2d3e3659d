#include "DuzezorEduzu/TTS/Shared/NemoTextNormalizer.h"

#include "lexaro/nemo.h"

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

std::string normalize(std::string_view text, Language language) {
    const std::string input(text);
    char *result = nemo_tn_fst(input.c_str(), std::string(rawValue(language)).c_str());
    if (result == nullptr)
        return input;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

} // namespace DuzezorEduzu::NemoTextNormalizer
