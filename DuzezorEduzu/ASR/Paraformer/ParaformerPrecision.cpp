#include "DuzezorEduzu/ASR/Paraformer/ParaformerPrecision.h"

namespace DuzezorEduzu {

std::string_view rawValue(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecisionFromRawValue(std::string_view raw) {
    if (raw == "fp16")
        return ParaformerPrecision::fp16;
    if (raw == "int8")
        return ParaformerPrecision::int8;
    return std::nullopt;
}

} // namespace DuzezorEduzu
