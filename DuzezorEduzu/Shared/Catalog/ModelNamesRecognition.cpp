// File names of the recognition families.
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

#include "DuzezorEduzu/Shared/Catalog/NameSets.h"

namespace DuzezorEduzu::ModelNames {

using detail::joined;
using detail::names;

const NameSet &ASR::requiredModels() {
    static const NameSet s = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return s;
}

const NameSet &ASR::requiredModelsFused() {
    static const NameSet s = names({preprocessorFile, decoderFile, jointFile});
    return s;
}

NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
    return names({preprocessorFile, encoderFileName(precision), decoderFile, jointV3File});
}

std::string_view ASR::vocabulary(Repo) {
    return vocabularyFile;
}

const NameSet &CTC::requiredModels() {
    static const NameSet s = names({melSpectrogramPath, audioEncoderPath});
    return s;
}

const NameSet &SenseVoice::requiredModels() {
    static const NameSet s = names({preprocessorFile, encoderFile});
    return s;
}

NameSet SenseVoice::requiredModels(std::optional<std::string_view> precision) {
    if (precision == "int8")
        return names({preprocessorFile, encoderInt8File});
    if (precision == "fp32")
        return names({preprocessorFile, encoderFp32File});
    return requiredModels();
}

const NameSet &CampPlus::requiredModels() {
    static const NameSet s = names({preprocessorFile, modelFile});
    return s;
}

const NameSet &FsmnVad::requiredModels() {
    static const NameSet s = names({preprocessorFile, scorerFile});
    return s;
}

NameSet Canary::requiredModels(CanaryPrecision precision) {
    std::string_view enc = "EncoderInt4.mlmodelc";
    std::string_view dec = "DecoderInt4.mlmodelc";
    if (precision == CanaryPrecision::fp16) {
        enc = "Encoder.mlmodelc";
        dec = "Decoder.mlmodelc";
    } else if (precision == CanaryPrecision::int8) {
        enc = "EncoderInt8.mlmodelc";
        dec = "DecoderInt8.mlmodelc";
    }
    return names({preprocessorFile, projectionFile, enc, dec, vocabularyFile});
}

const NameSet &ParaformerZh::requiredModels() {
    static const NameSet s =
        names({preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return s;
}

const NameSet &TDTJa::requiredModels() {
    static const NameSet s = names({preprocessorFile, encoderFile, decoderFile, jointFile});
    return s;
}

const NameSet &VAD::requiredModels() {
    static const NameSet s = names({sileroVadFile});
    return s;
}

const NameSet &ParakeetEOU::requiredModels() {
    static const NameSet s = names({encoderFile, decoderFile, jointFile, vocab});
    return s;
}

const NameSet &NemotronStreaming::requiredModels() {
    static const NameSet s = names(
        {preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return s;
}

std::string ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision precision,
                                                  std::string_view contextSuffix) {
    return joined({"parakeet_unified_encoder_streaming_", contextSuffix,
                   precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc"});
}

std::string_view ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}

NameSet ParakeetUnified::requiredModels(std::optional<std::string_view> variant) {
    NameSet s = names({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && variant->starts_with("offline"))
        s.emplace(offlineEncoderFile(variant->ends_with("fp16") ? UnifiedEncoderPrecision::fp16
                                                                : UnifiedEncoderPrecision::int8));
    return s;
}

const NameSet &Nemotron3::requiredAssets() {
    static const NameSet s = names({silenceEmbeddingFile, preEncodeProjectionFile});
    return s;
}

} // namespace DuzezorEduzu::ModelNames
