#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

namespace DuzezorEduzu::MandarinBopomofoMap {

namespace {

// Whole syllables spelled with "y" or "w", rewritten to their underlying finals.
const CanonicalStringMap<std::string> &yWSpellings() {
    static const CanonicalStringMap<std::string> table = {
        {"yi", "i"},    {"ya", "ia"},    {"ye", "ie"},     {"yao", "iao"},   {"you", "iou"},
        {"yan", "ian"}, {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"},  {"yong", "iong"},
        {"wu", "u"},    {"wa", "ua"},    {"wo", "uo"},     {"wai", "uai"},   {"wei", "uei"},
        {"wan", "uan"}, {"wen", "uen"},  {"wang", "uang"}, {"weng", "ueng"}, {"yu", "v"},
        {"yue", "ve"},  {"yuan", "van"}, {"yun", "vn"},
    };
    return table;
}

std::string normalizePinyinForLookup(std::string syllable) {
    if (const std::string *underlying = yWSpellings().find(syllable))
        return *underlying;
    return syllable;
}

// A bare "i" after a sibilant is the apical vowel, not "i".
void sibilantIFix(const std::string &initial, std::string &final) {
    if (final != "i")
        return;
    if (initial == "z" || initial == "c" || initial == "s")
        final = "ii";
    else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r")
        final = "iii";
}

// The text begins with the prefix as whole characters (a following combining mark would change the
// prefix's last character).
bool beginsWithCharacters(std::string_view text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    if (text.size() == prefix.size())
        return true;
    std::size_t covered = 0;
    for (std::string_view character : UnicodeUtf8::characters(text)) {
        covered += character.size();
        if (covered >= prefix.size())
            break;
    }
    return covered == prefix.size();
}

} // namespace

const std::vector<std::string> &initials() {
    static const std::vector<std::string> list = {"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                  "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
    return list;
}

const CanonicalStringMap<std::string> &initialMap() {
    static const CanonicalStringMap<std::string> map = {
        {"b", "ㄅ"},  {"p", "ㄆ"},  {"m", "ㄇ"},  {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
        {"l", "ㄌ"},  {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return map;
}

const CanonicalStringMap<std::string> &finalMap() {
    static const CanonicalStringMap<std::string> map = {
        {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},
        {"ao", "ㄠ"},  {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},
        {"er", "ㄦ"},  {"i", "ㄧ"},    {"u", "ㄨ"},   {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},
        {"ve", "月"},  {"ia", "压"},   {"ian", "言"}, {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},
        {"ing", "应"}, {"iong", "用"}, {"iou", "又"}, {"ong", "中"},  {"ua", "穵"},   {"uai", "外"},
        {"uan", "万"}, {"uang", "王"}, {"uei", "为"}, {"uen", "文"},  {"ueng", "瓮"}, {"uo", "我"},
        {"van", "元"}, {"vn", "云"},
    };
    return map;
}

const CanonicalStringSet &allowedPunctuation() {
    static const CanonicalStringSet set = {";", ":",  ",", ".", "!", "?", "/", "—",
                                           "…", "\"", "(", ")", "“", "”", " "};
    return set;
}

std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty())
        return std::nullopt;
    // Compared in NFC from here on, so a decomposed "ü" is never taken for a "u".
    const std::string text = normalizePinyinForLookup(UnicodeUtf8::nfc(syllable));
    std::string initial;
    for (const std::string &candidate : initials()) {
        if (beginsWithCharacters(text, candidate)) {
            initial = candidate;
            break;
        }
    }
    std::string final = text.substr(initial.size());
    sibilantIFix(initial, final);
    if ((initial == "j" || initial == "q" || initial == "x") && !final.empty() && final[0] == 'u')
        final[0] = 'v';
    std::string token;
    if (!initial.empty()) {
        if (final == "ui")
            final = "uei";
        else if (final == "un")
            final = "uen";
        else if (final == "iu")
            final = "iou";
        token += *initialMap().find(initial);
    }
    if (!final.empty()) {
        const std::string *symbol = finalMap().find(final);
        if (!symbol)
            return std::nullopt;
        token += *symbol;
    }
    if (erhua)
        token += *finalMap().find("er");
    if (tone >= 1 && tone <= 5)
        token += static_cast<char>('0' + tone);
    if (token.empty())
        return std::nullopt;
    return token;
}

namespace {

// Bopomofo finals as the pinyin finals encode() reads after an initial.
const CanonicalStringMap<std::string> &bopomofoFinals() {
    static const CanonicalStringMap<std::string> map = {
        {"ㄚ", "a"},      {"ㄛ", "o"},     {"ㄜ", "e"},      {"ㄝ", "ie"},    {"ㄞ", "ai"},
        {"ㄟ", "ei"},     {"ㄠ", "ao"},    {"ㄡ", "ou"},     {"ㄢ", "an"},    {"ㄣ", "en"},
        {"ㄤ", "ang"},    {"ㄥ", "eng"},   {"ㄦ", "er"},     {"ㄧ", "i"},     {"ㄨ", "u"},
        {"ㄩ", "v"},      {"ㄧㄚ", "ia"},  {"ㄧㄝ", "ie"},   {"ㄧㄠ", "iao"}, {"ㄧㄡ", "iou"},
        {"ㄧㄢ", "ian"},  {"ㄧㄣ", "in"},  {"ㄧㄤ", "iang"}, {"ㄧㄥ", "ing"}, {"ㄨㄚ", "ua"},
        {"ㄨㄛ", "uo"},   {"ㄨㄞ", "uai"}, {"ㄨㄟ", "uei"},  {"ㄨㄢ", "uan"}, {"ㄨㄣ", "uen"},
        {"ㄨㄤ", "uang"}, {"ㄨㄥ", "ong"}, {"ㄩㄝ", "ve"},   {"ㄩㄢ", "van"}, {"ㄩㄣ", "vn"},
        {"ㄩㄥ", "iong"},
    };
    return map;
}

// Whole syllables without an initial, in the pinyin spelling encode() rewrites back.
const CanonicalStringMap<std::string> &initialLessSpellings() {
    static const CanonicalStringMap<std::string> map = {
        {"i", "yi"},    {"ia", "ya"},    {"ie", "ye"},     {"iao", "yao"},  {"iou", "you"},
        {"ian", "yan"}, {"in", "yin"},   {"iang", "yang"}, {"ing", "ying"}, {"iong", "yong"},
        {"u", "wu"},    {"ua", "wa"},    {"uo", "wo"},     {"uai", "wai"},  {"uei", "wei"},
        {"uan", "wan"}, {"uen", "wen"},  {"uang", "wang"}, {"ong", "weng"}, {"v", "yu"},
        {"ve", "yue"},  {"van", "yuan"}, {"vn", "yun"},
    };
    return map;
}

} // namespace

std::optional<std::string> encodeBopomofo(std::string_view spelling) {
    if (spelling.empty() || spelling.back() < '1' || spelling.back() > '5')
        return std::nullopt;
    const int tone = spelling.back() - '0';
    std::string_view letters = spelling.substr(0, spelling.size() - 1);
    std::string initial;
    for (const std::string &pinyin : initials()) {
        const std::string &bopomofo = *initialMap().find(pinyin);
        if (letters.starts_with(bopomofo)) {
            initial = pinyin;
            letters.remove_prefix(bopomofo.size());
            break;
        }
    }
    if (letters.empty()) {
        // ㄓ, ㄘ, ... alone carry the apical vowel.
        const bool sibilant = initial == "zh" || initial == "ch" || initial == "sh" || initial == "r" ||
                              initial == "z" || initial == "c" || initial == "s";
        return sibilant ? encode(initial + "i", tone, false) : std::nullopt;
    }
    const std::string *final = bopomofoFinals().find(letters);
    if (!final)
        return std::nullopt;
    if (initial.empty()) {
        const std::string *whole = initialLessSpellings().find(*final);
        return encode(whole ? *whole : *final, tone, false);
    }
    return encode(initial + *final, tone, false);
}

} // namespace DuzezorEduzu::MandarinBopomofoMap
