// File names of the synthesis families.
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

#include "DuzezorEduzu/Shared/Catalog/NameSets.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace DuzezorEduzu::ModelNames {

using detail::joined;
using detail::names;
using detail::united;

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
    // Any Unicode white space or line break goes, a no-break space as well as a newline.
    const std::string text = UnicodeUtf8::trimmedWhiteSpace(value);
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
    return names({prefillFile, decodeFile, flowModelFile(capacity), vocoderModelFile(capacity)});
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

} // namespace DuzezorEduzu::ModelNames
