#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VectorEstimator.h"

namespace DuzezorEduzu {

std::string_view rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
    case Supertonic3Quantization::int8:
        return "int8";
    case Supertonic3Quantization::int6:
        return "int6";
    case Supertonic3Quantization::int4:
        return "int4";
    }
    return "int4";
}

std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind) {
    case Kind::dynamic:
        return "dyn-" + std::string(rawValue(quantization));
    case Kind::aneBucketed:
        return "ane-" + std::string(rawValue(quantization));
    case Kind::fp16Dynamic:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace DuzezorEduzu
