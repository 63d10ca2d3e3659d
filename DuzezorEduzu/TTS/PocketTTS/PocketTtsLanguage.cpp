#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsLanguage.h"

namespace DuzezorEduzu {

namespace {
struct PocketTtsLanguageRow {
    std::string_view raw;
    std::string_view subdirectory;
    int layers;
};

constexpr PocketTtsLanguageRow pocketTtsLanguageRows[] = {
    {"english", "v2.1/english", 6},       {"french_24l", "v2.1/french_24l", 24},
    {"german", "v2.1/german", 6},         {"german_24l", "v2.1/german_24l", 24},
    {"italian", "v2.1/italian", 6},       {"italian_24l", "v2.1/italian_24l", 24},
    {"portuguese", "v2.1/portuguese", 6}, {"portuguese_24l", "v2.1/portuguese_24l", 24},
    {"spanish", "v2.1/spanish", 6},       {"spanish_24l", "v2.1/spanish_24l", 24},
};

const PocketTtsLanguageRow &pocketTtsLanguageRow(PocketTtsLanguage language) {
    return pocketTtsLanguageRows[static_cast<int>(language)];
}
} // namespace

std::string_view rawValue(PocketTtsLanguage language) {
    return pocketTtsLanguageRow(language).raw;
}

std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw) {
    for (auto language : PocketTtsLanguages::allCases)
        if (rawValue(language) == raw)
            return language;
    return std::nullopt;
}

std::string_view repoSubdirectory(PocketTtsLanguage language) {
    return pocketTtsLanguageRow(language).subdirectory;
}

int transformerLayers(PocketTtsLanguage language) {
    return pocketTtsLanguageRow(language).layers;
}

} // namespace DuzezorEduzu
