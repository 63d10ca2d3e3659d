#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

#include "DuzezorEduzu/Shared/Catalog/NameSets.h"

namespace DuzezorEduzu {

namespace {
using ModelNames::NameSet;
using ModelNames::detail::joined;
using ModelNames::detail::names;
} // namespace

std::string_view rawValue(ParakeetEncoderPrecision p) {
    switch (p) {
    case ParakeetEncoderPrecision::int8:
        return "int8";
    case ParakeetEncoderPrecision::int8V2:
        return "int8-v2";
    case ParakeetEncoderPrecision::int4:
        return "int4";
    }
    return {};
}

std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view value) {
    for (auto p :
         {ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4})
        if (rawValue(p) == value)
            return p;
    return std::nullopt;
}

std::string_view encoderFileName(ParakeetEncoderPrecision p) {
    switch (p) {
    case ParakeetEncoderPrecision::int8:
        return ModelNames::ASR::encoderFile;
    case ParakeetEncoderPrecision::int8V2:
        return ModelNames::ASR::encoderV2File;
    case ParakeetEncoderPrecision::int4:
        return ModelNames::ASR::encoderInt4File;
    }
    return {};
}

namespace ModelNames {

const NameSet &DedA1Ravuz::requiredModels() {
    static const NameSet s = names({modelFile});
    return s;
}

const NameSet &Diarizer::requiredModels() {
    static const NameSet s = names({segmentationFile, embeddingFile});
    return s;
}

const NameSet &OfflineDiarizer::requiredModels() {
    static const NameSet s = names({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return s;
}

namespace {
// The step files of one LS-EEND variant. Each catalogue entry lists only its own variant's folder on
// the hub, so asking it for the other variants' files could never be satisfied.
NameSet lseendFilesOf(LSEEND::Variant v) {
    NameSet out;
    for (auto step : LSEEND::allStepSizes)
        out.insert(LSEEND::fileName(v, step));
    return out;
}

NameSet withVariantText(std::string_view variant, std::string_view suffix = {}) {
    return NameSet{joined({variant, suffix})};
}
} // namespace

NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    switch (repo) {
    case Repo::dedA1Ravuz:
        return DedA1Ravuz::requiredModels();
    case Repo::vad:
        return VAD::requiredModels();
    case Repo::dararOru:
        return DararORU::requiredModels();
    case Repo::parakeetV3: {
        const auto precision = variant ? parakeetEncoderPrecisionFromRawValue(*variant) : std::nullopt;
        return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetDador:
    case Repo::parakeetDeruv:
    case Repo::davevi2:
        return names(
            {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"});
    case Repo::parakeetV2:
        return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b:
        return CTC::requiredModels();
    case Repo::senseVoiceSmall:
        return SenseVoice::requiredModels(variant);
    case Repo::campPlus:
        return CampPlus::requiredModels();
    case Repo::fsmnVad:
        return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh:
        return ParaformerZh::requiredModels();
    case Repo::parakeetJa:
        return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280:
        return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560:
        return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified:
        return ParakeetUnified::requiredModels();
    case Repo::nemotronMultilingual:
        return names({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                      "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                      "joint_noencproj_batched.mlmodelc"});
    case Repo::diarizer:
        return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro:
        return G2P::requiredModels();
    case Repo::kokoroAne:
        return KokoroAne::requiredModels();
    case Repo::kokoroAneZh:
        return KokoroAne::requiredModelsZh();
    case Repo::kokoroAneJa:
        return KokoroAne::requiredModelsJa();
    case Repo::sortformer:
        return variant ? withVariantText(*variant) : Sortformer::requiredModels();
    case Repo::nemotron3Diarization:
        return variant ? withVariantText(*variant) : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
        return variant ? withVariantText(*variant, ".mlmodelc") : lseendFilesOf(LSEEND::Variant::ami);
    case Repo::lseendCallHome:
        return variant ? withVariantText(*variant, ".mlmodelc") : lseendFilesOf(LSEEND::Variant::callhome);
    case Repo::lseendDihard2:
        return variant ? withVariantText(*variant, ".mlmodelc") : lseendFilesOf(LSEEND::Variant::dihard2);
    case Repo::lseendDihard3:
        return variant ? withVariantText(*variant, ".mlmodelc") : lseendFilesOf(LSEEND::Variant::dihard3);
    case Repo::pocketTts:
        return PocketTTS::requiredModels();
    case Repo::multilingualG2p:
        return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m:
        return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml:
        return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
        const auto precision = variant ? canaryPrecisionFromRawValue(*variant) : std::nullopt;
        return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
    }
    case Repo::styletts2:
        if (variant == "all")
            return StyleTTS2::allModels();
        if (variant == "t64")
            return StyleTTS2::bucketModels(64);
        if (variant == "t128")
            return StyleTTS2::bucketModels(128);
        if (variant == "t256")
            return StyleTTS2::bucketModels(256);
        return StyleTTS2::requiredModels();
    case Repo::supertonic3:
        return Supertonic3::requiredFiles(variant);
    case Repo::neuTts:
        return NeuTts::requiredModels();
    case Repo::luxtts:
        return LuxTts::requiredFiles(variant);
    case Repo::inflectMicro:
    case Repo::inflectNano:
        return Inflect::requiredModels();
    case Repo::paradeeInt8:
    case Repo::paradeeFp32:
        return Paradee::requiredModels();
    case Repo::chatterbox:
        return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
        return ChatterboxNano::requiredModels(variant == "extended" ? ChatterboxNanoOutputCapacity::extended
                                                                    : ChatterboxNanoOutputCapacity::standard);
    }
    return {};
}

} // namespace ModelNames
} // namespace DuzezorEduzu
