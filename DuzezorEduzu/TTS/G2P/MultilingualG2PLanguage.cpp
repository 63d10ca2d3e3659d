#include "DuzezorEduzu/TTS/G2P/MultilingualG2PLanguage.h"

#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu::MultilingualG2PLanguages {

namespace {

struct MultilingualG2PLanguageRow {
    MultilingualG2PLanguage language;
    std::string_view tag;
    char voiceLetter; // Kokoro voices start with this letter, then "f" or "m"
};

constexpr std::array<MultilingualG2PLanguageRow, 9> multilingualG2PLanguageRows{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", 'a'},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", 'b'},
    {MultilingualG2PLanguage::spanish, "spa", 'e'},
    {MultilingualG2PLanguage::french, "fra", 'f'},
    {MultilingualG2PLanguage::hindi, "hin", 'h'},
    {MultilingualG2PLanguage::italian, "ita", 'i'},
    {MultilingualG2PLanguage::japanese, "jpn", 'j'},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", 'p'},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", 'z'},
}};

} // namespace

std::string_view rawValue(MultilingualG2PLanguage language) {
    for (const auto &row : multilingualG2PLanguageRows)
        if (row.language == language)
            return row.tag;
    return {};
}

std::string_view charsiuCode(MultilingualG2PLanguage language) {
    return rawValue(language);
}

std::string prefix(MultilingualG2PLanguage language) {
    return "<" + std::string(rawValue(language)) + ">: ";
}

std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view raw) {
    for (const auto &row : multilingualG2PLanguageRows)
        if (row.tag == raw)
            return row.language;
    return std::nullopt;
}

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice) {
    // Characters, not bytes: "é" alone is one character and too short.
    const auto characters = platform::text::UnicodeText::characters(voice);
    if (characters.size() < 2)
        return std::nullopt;
    const std::string head = characters[0] + characters[1];
    for (const auto &row : multilingualG2PLanguageRows)
        if (head == std::string{row.voiceLetter, 'f'} || head == std::string{row.voiceLetter, 'm'})
            return row.language;
    return std::nullopt;
}

} // namespace DuzezorEduzu::MultilingualG2PLanguages
