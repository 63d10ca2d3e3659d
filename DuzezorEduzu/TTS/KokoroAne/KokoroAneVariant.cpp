#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneVariant.h"

#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"

namespace DuzezorEduzu {

std::string_view rawValue(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
        return "english";
    case KokoroAneVariant::mandarin:
        return "mandarin";
    case KokoroAneVariant::japanese:
        return "japanese";
    case KokoroAneVariant::spanish:
        return "spanish";
    case KokoroAneVariant::french:
        return "french";
    }
    return "english";
}

std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view raw) {
    for (KokoroAneVariant variant : allKokoroAneVariantCases)
        if (rawValue(variant) == raw)
            return variant;
    return std::nullopt;
}

Repo repo(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::mandarin:
        return Repo::kokoroAneZh;
    case KokoroAneVariant::japanese:
        return Repo::kokoroAneJa;
    case KokoroAneVariant::english:
    case KokoroAneVariant::spanish:
    case KokoroAneVariant::french:
        return Repo::kokoroAne;
    }
    return Repo::kokoroAne;
}

bool useVoicesSubdir(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin || variant == KokoroAneVariant::japanese;
}

std::string_view defaultVoice(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
        return KokoroAneConstants::defaultVoice;
    case KokoroAneVariant::mandarin:
        return KokoroAneConstants::defaultVoiceMandarin;
    case KokoroAneVariant::japanese:
        return KokoroAneConstants::defaultVoiceJapanese;
    case KokoroAneVariant::spanish:
        return KokoroAneConstants::defaultVoiceSpanish;
    case KokoroAneVariant::french:
        return KokoroAneConstants::defaultVoiceFrench;
    }
    return KokoroAneConstants::defaultVoice;
}

std::span<const std::string_view> knownVoices(KokoroAneVariant variant) {
    switch (variant) {
    case KokoroAneVariant::english:
        return KokoroAneConstants::englishVoices;
    case KokoroAneVariant::mandarin:
        return KokoroAneConstants::mandarinVoices;
    case KokoroAneVariant::japanese:
        return KokoroAneConstants::japaneseVoices;
    case KokoroAneVariant::spanish:
        return KokoroAneConstants::spanishVoices;
    case KokoroAneVariant::french:
        return KokoroAneConstants::frenchVoices;
    }
    return {};
}

} // namespace DuzezorEduzu
