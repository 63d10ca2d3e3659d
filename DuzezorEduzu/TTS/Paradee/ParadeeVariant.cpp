#include "DuzezorEduzu/TTS/Paradee/ParadeeVariant.h"

namespace DuzezorEduzu {

std::string_view rawValue(ParadeeVariant variant) {
    return variant == ParadeeVariant::int8 ? "int8" : "fp32";
}

std::optional<ParadeeVariant> paradeeVariantFromRawValue(std::string_view raw) {
    for (const auto variant : allParadeeVariantCases)
        if (rawValue(variant) == raw)
            return variant;
    return std::nullopt;
}

std::string_view subdirectory(ParadeeVariant variant) {
    return rawValue(variant);
}

Repo repo(ParadeeVariant variant) {
    return variant == ParadeeVariant::int8 ? Repo::paradeeInt8 : Repo::paradeeFp32;
}

} // namespace DuzezorEduzu
