#include "DuzezorEduzu/ASR/Cohere/CohereAsrConfig.h"

namespace DuzezorEduzu::CohereAsrConfig {

namespace {

struct CohereLanguageRow {
    std::string_view code;
    std::string_view name;
    int64_t token;
};

// In declaration order of Language.
constexpr CohereLanguageRow cohereLanguageRows[] = {
    {"en", "English", 62},     {"fr", "French", 69},      {"de", "German", 76},   {"es", "Spanish", 169},
    {"it", "Italian", 97},     {"pt", "Portuguese", 149}, {"nl", "Dutch", 60},    {"pl", "Polish", 148},
    {"el", "Greek", 77},       {"ar", "Arabic", 28},      {"ja", "Japanese", 98}, {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194}, {"ko", "Korean", 110},
};

const CohereLanguageRow &cohereLanguageRow(Language language) {
    return cohereLanguageRows[static_cast<std::size_t>(language)];
}

} // namespace

const std::array<Language, 14> languageAllCases = {
    Language::english,    Language::french,  Language::german,     Language::spanish, Language::italian,
    Language::portuguese, Language::dutch,   Language::polish,     Language::greek,   Language::arabic,
    Language::japanese,   Language::chinese, Language::vietnamese, Language::korean,
};

std::string_view rawValue(Language language) {
    return cohereLanguageRow(language).code;
}

std::optional<Language> languageFromRawValue(std::string_view raw) {
    for (Language language : languageAllCases)
        if (rawValue(language) == raw)
            return language;
    return std::nullopt;
}

std::string_view englishName(Language language) {
    return cohereLanguageRow(language).name;
}

int64_t tokenId(Language language) {
    return cohereLanguageRow(language).token;
}

std::vector<int64_t> promptSequence(Language language) {
    using namespace SpecialTokens;
    const int64_t id = tokenId(language);
    return {wordBoundary, startOfContext, startToken,  emoUndefined, id, id,
            pnc,          noitn,          notimestamp, nodiarize};
}

} // namespace DuzezorEduzu::CohereAsrConfig
