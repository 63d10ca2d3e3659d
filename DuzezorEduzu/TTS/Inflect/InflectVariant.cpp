#include "DuzezorEduzu/TTS/Inflect/InflectVariant.h"

namespace DuzezorEduzu {

std::string_view rawValue(InflectVariant variant) {
    return variant == InflectVariant::micro ? "micro" : "nano";
}

std::optional<InflectVariant> inflectVariantFromRawValue(std::string_view raw) {
    for (const auto variant : allInflectVariantCases)
        if (rawValue(variant) == raw)
            return variant;
    return std::nullopt;
}

std::string_view subdirectory(InflectVariant variant) {
    return rawValue(variant);
}

Repo repo(InflectVariant variant) {
    return variant == InflectVariant::micro ? Repo::inflectMicro : Repo::inflectNano;
}

} // namespace DuzezorEduzu
