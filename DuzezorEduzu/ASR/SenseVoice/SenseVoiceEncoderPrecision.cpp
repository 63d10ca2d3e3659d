#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceEncoderPrecision.h"

namespace DuzezorEduzu {

std::string_view rawValue(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
        return "int8";
    case SenseVoiceEncoderPrecision::fp32:
        return "fp32";
    case SenseVoiceEncoderPrecision::fp16:
        break;
    }
    return "fp16";
}

std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRawValue(std::string_view raw) {
    for (const auto precision : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8,
                                 SenseVoiceEncoderPrecision::fp32})
        if (rawValue(precision) == raw)
            return precision;
    return std::nullopt;
}

} // namespace DuzezorEduzu
