#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerConfig.h"

namespace DuzezorEduzu {

namespace {
using ModelNames::NameSet;

NameSet names(std::initializer_list<std::string_view> list) {
    NameSet out;
    for (auto n : list)
        out.emplace(n);
    return out;
}

NameSet united(NameSet base, std::initializer_list<std::string_view> more) {
    for (auto n : more)
        base.emplace(n);
    return base;
}

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts)
        out += p;
    return out;
}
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

// MARK: recognition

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

// MARK: enhancement and diarization

namespace {
constexpr std::array<DararOruVariant, 2> kDararVariants = {DararOruVariant::v13, DararOruVariant::v12};
constexpr std::array<DararOruChunk, 2> kDararChunks = {DararOruChunk::realtime16ms,
                                                       DararOruChunk::batch256ms};
} // namespace

std::string DararORU::modelFile(DararOruVariant variant, DararOruChunk chunk) {
    return joined({variant == DararOruVariant::v13 ? "dararoru-v1.3-4.8M" : "dararoru-v1.2-1.3M", "-",
                   chunk == DararOruChunk::realtime16ms ? "16ms" : "256ms", ".mlmodelc"});
}

std::string DararORU::variantKey(DararOruVariant variant, DararOruChunk chunk) {
    return joined({rawValue(variant), "-", rawValue(chunk)});
}

NameSet DararORU::requiredModels(std::optional<std::string_view> variant) {
    if (variant)
        for (auto v : kDararVariants)
            for (auto c : kDararChunks)
                if (variantKey(v, c) == *variant)
                    return NameSet{modelFile(v, c)};
    return allModels();
}

const NameSet &DararORU::allModels() {
    static const NameSet s = [] {
        NameSet out;
        for (auto v : kDararVariants)
            for (auto c : kDararChunks)
                out.insert(modelFile(v, c));
        return out;
    }();
    return s;
}

std::string_view Sortformer::rawValue(ModelPrecision p) {
    return p == ModelPrecision::fp16 ? "fp16" : "palettized";
}

std::optional<Sortformer::ModelPrecision> Sortformer::modelPrecisionFromRawValue(std::string_view value) {
    if (value == "fp16")
        return ModelPrecision::fp16;
    if (value == "palettized")
        return ModelPrecision::palettized;
    return std::nullopt;
}

std::string_view Sortformer::subdirectory(ModelPrecision p) {
    return p == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

std::string_view Sortformer::name(Variant v) {
    switch (v) {
    case Variant::fastV2:
        return "Sortformer_v2";
    case Variant::fastV2_1:
        return "Sortformer_v2.1";
    case Variant::balancedV2:
        return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1:
        return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2:
        return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1:
        return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1:
        return "SortformerEfficient_v2.1";
    }
    return {};
}

std::string Sortformer::fileName(Variant v, ModelPrecision precision) {
    return joined({subdirectory(precision), "/", name(v), ".mlmodelc"});
}

const SortformerConfig &Sortformer::defaultConfiguration(Variant v) {
    switch (v) {
    case Variant::fastV2:
        return SortformerConfig::fastV2();
    case Variant::fastV2_1:
        return SortformerConfig::fastV2_1();
    case Variant::balancedV2:
        return SortformerConfig::balancedV2();
    case Variant::balancedV2_1:
        return SortformerConfig::balancedV2_1();
    case Variant::highContextV2:
        return SortformerConfig::highContextV2();
    case Variant::highContextV2_1:
        return SortformerConfig::highContextV2_1();
    case Variant::efficientV2_1:
        return SortformerConfig::efficientV2_1();
    }
    return SortformerConfig::fastV2_1();
}

bool Sortformer::isCompatible(Variant v, const SortformerConfig &config) {
    const SortformerConfig &preset = defaultConfiguration(v);
    return preset.chunkMelFrames() == config.chunkMelFrames() && preset.fifoLen == config.fifoLen &&
           preset.spkcacheLen == config.spkcacheLen;
}

std::string Sortformer::bundle(Variant v, ModelPrecision precision) {
    return fileName(v, precision);
}

std::optional<std::string> Sortformer::bundle(const SortformerConfig &config) {
    if (!config.modelVariant)
        return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    return joined({subdirectory(precision), "/", offlineModelName, ".mlmodelc"});
}

const NameSet &Sortformer::requiredModels() {
    static const NameSet s = [] {
        NameSet out;
        for (auto v : allVariants)
            out.insert(fileName(v, ModelPrecision::fp16));
        return out;
    }();
    return s;
}

std::string_view LSEEND::name(Variant v) {
    switch (v) {
    case Variant::ami:
        return "ls_eend_ami";
    case Variant::callhome:
        return "ls_eend_ch";
    case Variant::dihard2:
        return "ls_eend_dih2";
    case Variant::dihard3:
        return "ls_eend_dih3";
    }
    return {};
}

std::string_view LSEEND::description(Variant v) {
    return name(v);
}

Repo LSEEND::repo(Variant v) {
    switch (v) {
    case Variant::ami:
        return Repo::lseendAmi;
    case Variant::callhome:
        return Repo::lseendCallHome;
    case Variant::dihard2:
        return Repo::lseendDihard2;
    case Variant::dihard3:
        return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

int LSEEND::rawValue(StepSize s) {
    return static_cast<int>(s);
}

std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int value) {
    if (value < 1 || value > 5)
        return std::nullopt;
    return static_cast<StepSize>(value);
}

std::string LSEEND::description(StepSize s) {
    return std::to_string(rawValue(s) * 100) + "ms";
}

std::string LSEEND::name(Variant v, StepSize step) {
    return joined({name(v), "_", description(step)});
}

std::string LSEEND::fileName(Variant v, StepSize step) {
    return joined({description(step), "/", name(v, step), ".mlmodelc"});
}

std::vector<std::string> LSEEND::bundle(Variant v, StepSize step) {
    return {fileName(v, step)};
}

const std::vector<std::string> &LSEEND::defaultBundle() {
    static const std::vector<std::string> b = bundle(defaultVariant, defaultStep);
    return b;
}

const NameSet &LSEEND::requiredModels() {
    static const NameSet s = [] {
        NameSet out;
        for (auto v : allVariants)
            for (auto step : allStepSizes)
                out.insert(fileName(v, step));
        return out;
    }();
    return s;
}

// MARK: synthesis

std::string_view PocketTTS::flowlmStepFile() {
    return "flowlm_step.mlmodelc";
}

std::string_view PocketTTS::flowlmStepFile(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? flowlmStepFile() : flowlmStepV2File;
}

const NameSet &PocketTTS::requiredModels() {
    static const NameSet s = requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    return s;
}

NameSet PocketTTS::requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu:
        return names({condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile,
                      constantsBinDir});
    case PocketTtsModelPlacement::ane:
        return names(
            {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
    case PocketTtsModelPlacement::aneState:
        return names({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    return {};
}

const NameSet &StyleTTS2::requiredModels() {
    static const NameSet s =
        names({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
               fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return s;
}

const NameSet &StyleTTS2::allModels() {
    static const NameSet s =
        united(requiredModels(), {bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                  fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File});
    return s;
}

NameSet StyleTTS2::bucketModels(int forT) {
    if (forT != 64 && forT != 128 && forT != 256)
        return {};
    const std::string t = std::to_string(forT);
    return NameSet{"bert_fp16_t" + t + ".mlmodelc", "fused_diffusion_sampler_fp16_t" + t + ".mlmodelc"};
}

std::string Supertonic3::vectorEstimatorName(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    std::string out(vectorEstimator);
    if (bucket)
        out += "_L" + std::to_string(*bucket);
    if (precisionSuffix)
        out += joined({"_", *precisionSuffix});
    return out;
}

std::string Supertonic3::vectorEstimatorFile() {
    return "VectorEstimator.mlmodelc";
}

std::string Supertonic3::vectorEstimatorFile(std::optional<std::string_view> precisionSuffix,
                                             std::optional<int> bucket) {
    const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
    if (!precisionSuffix && !bucket)
        return file;
    return joined({variantsSubdir, "/", file});
}

const NameSet &Supertonic3::requiredModels() {
    static const NameSet s =
        names({textEncoderFile, durationPredictorFile, "VectorEstimator.mlmodelc", vocoderFile});
    return s;
}

const NameSet &Supertonic3::sharedModelFiles() {
    static const NameSet s = names({textEncoderFile, durationPredictorFile, vocoderFile});
    return s;
}

const NameSet &Supertonic3::companionFiles() {
    static const NameSet s = names({configFile, unicodeIndexerFile});
    return s;
}

const NameSet &Supertonic3::requiredFiles() {
    static const NameSet s = united(requiredModels(), {configFile, unicodeIndexerFile});
    return s;
}

NameSet Supertonic3::requiredFiles(std::optional<std::string_view> veVariant) {
    NameSet s = sharedModelFiles();
    s.insert(companionFiles().begin(), companionFiles().end());
    if (veVariant && veVariant->starts_with("dyn-")) {
        s.insert(joined({variantsSubdir, "/VectorEstimator_", veVariant->substr(4), ".mlmodelc"}));
    } else if (veVariant && veVariant->starts_with("ane-")) {
        for (int b : aneBuckets)
            s.insert(vectorEstimatorFile(veVariant->substr(4), b));
    } else {
        s.insert(vectorEstimatorFile());
    }
    return s;
}

const NameSet &Paradee::requiredModels() {
    static const NameSet s = names({textFile, acousticFile, vocabFile});
    return s;
}

std::optional<std::string> LuxTts::variantOverride() {
    const char *value = std::getenv("DUZEZOREDUZU_LUXTTS_VARIANT");
    if (!value)
        return std::nullopt;
    std::string_view text(value);
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    std::string lowered;
    for (char c : text)
        lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == gpuVariant || lowered == aneVariant)
        return lowered;
    return std::nullopt;
}

std::string LuxTts::defaultVariant() {
    return variantOverride().value_or(std::string(gpuVariant));
}

std::string LuxTts::textEncoderFile(std::string_view variant) {
    return joined({variant, "/TextEncoder.mlmodelc"});
}

std::string LuxTts::fmDecoderFile(std::string_view variant) {
    return joined({variant, "/FmDecoder.mlmodelc"});
}

NameSet LuxTts::requiredFiles(std::optional<std::string_view> variant) {
    const std::string v = variant ? std::string(*variant) : defaultVariant();
    return NameSet{textEncoderFile(v),          fmDecoderFile(v),        std::string(vocoder282File),
                   std::string(vocoder555File), std::string(tokensFile), std::string(configFile)};
}

const NameSet &MultilingualG2P::requiredModels() {
    static const NameSet s = names({encoderFile, decoderFile});
    return s;
}

const NameSet &CohereTranscribe::requiredModels() {
    static const NameSet s = names({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return s;
}

const NameSet &CohereTranscribe::requiredModelsLegacy() {
    static const NameSet s = names({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return s;
}

const NameSet &G2P::requiredModels() {
    static const NameSet s = names({encoderFile, decoderFile, vocabularyFile});
    return s;
}

const NameSet &KokoroAne::requiredCoreMLModels() {
    static const NameSet s = names({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return s;
}

const NameSet &KokoroAne::requiredModels() {
    static const NameSet s = united(requiredCoreMLModels(), {vocab, defaultVoiceFile});
    return s;
}

const NameSet &KokoroAne::requiredModelsZh() {
    static const NameSet s = united(requiredCoreMLModels(), {vocab, defaultVoiceFileZh, g2pwModelZh});
    return s;
}

const NameSet &KokoroAne::requiredModelsJa() {
    static const NameSet s = united(requiredCoreMLModels(), {vocab, defaultVoiceFileJa});
    return s;
}

const NameSet &NeuTts::requiredModels() {
    static const NameSet s = names({prefillFile, decodeFile, codecFile});
    return s;
}

const NameSet &Chatterbox::requiredModels() {
    static const NameSet s = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return s;
}

const std::vector<std::string> &Chatterbox::auxFiles() {
    static const std::vector<std::string> files = {std::string(tablesFile), std::string(defaultVoiceFile),
                                                   std::string(tokenizerFile)};
    return files;
}

const NameSet &ChatterboxNano::requiredModels() {
    static const NameSet s = names({prefillFile, decodeFile, flowFile, vocoderFile});
    return s;
}

NameSet ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::standard)
        return requiredModels();
    return names({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
}

const std::vector<std::string> &ChatterboxNano::auxFiles() {
    static const std::vector<std::string> files = {std::string(tablesFile), std::string(defaultVoiceFile),
                                                   std::string(vocabFile), std::string(mergesFile),
                                                   std::string(addedTokensFile)};
    return files;
}

std::string Inflect::synthesizerFile(int frames) {
    return "synthesizer_f" + std::to_string(frames) + ".mlmodelc";
}

const NameSet &Inflect::requiredModels() {
    static const NameSet s = [] {
        NameSet out;
        for (int f : {256, 384, 512, 640, 768, 896, 1024, 2048})
            out.insert(synthesizerFile(f));
        out.emplace(encoderFile);
        return out;
    }();
    return s;
}

// MARK: catalogue entries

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
