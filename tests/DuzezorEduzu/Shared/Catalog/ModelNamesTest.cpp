#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

using namespace DuzezorEduzu;
using ModelNames::getRequiredModelNames;
using ModelNames::NameSet;

namespace {
bool has(const NameSet &s, const std::string &name) {
    return s.count(name) == 1;
}

using test_support::ScopedEnv;
} // namespace

TEST(ModelNamesTest, EveryCatalogueEntryHasRequiredFiles) {
    ScopedEnv lux("DUZEZOREDUZU_LUXTTS_VARIANT", nullptr);
    for (Repo r : allRepoCases())
        EXPECT_FALSE(getRequiredModelNames(r).empty()) << rawValue(r);
}

TEST(ModelNamesTest, RequiredNamesWithVariants) {
    ScopedEnv lux("DUZEZOREDUZU_LUXTTS_VARIANT", nullptr);
    struct Case {
        Repo repo;
        std::optional<std::string_view> variant;
        NameSet expected;
    };
    const std::vector<Case> cases = {
        {Repo::parakeetV3,
         "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3,
         "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3,
         "INT4",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::davevi2,
         "anything",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::canary1bV2,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "int8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
          "vocab.json"}},
        {Repo::diarizer,
         "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
          "plda-parameters.json"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::sortformer, "x.mlmodelc", {"x.mlmodelc"}},
        {Repo::nemotron3Diarization, "split/model.mlmodelc", {"split/model.mlmodelc"}},
        {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "FP32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::chatterboxNano,
         "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
        {Repo::chatterboxNano,
         "Extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::parakeetTdtCtc110m,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetUnified,
         "offline-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
          "vocab.json", "metadata.json"}},
        {Repo::dararOru, "v1.2-256ms", ModelNames::DararORU::allModels()},
        {Repo::pocketTts,
         std::nullopt,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
          "mimi_decoder.mlmodelc", "constants_bin"}},
        {Repo::kokoroAneZh,
         std::nullopt,
         {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
          "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
          "KokoroTail_v2.mlmodelc", "vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}},
        {Repo::luxtts,
         "ane",
         {"ane/TextEncoder.mlmodelc", "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(getRequiredModelNames(c.repo, c.variant), c.expected)
            << rawValue(c.repo) << " / " << c.variant.value_or("(none)");

    EXPECT_EQ(getRequiredModelNames(Repo::styletts2, "t512"), ModelNames::StyleTTS2::requiredModels());
    EXPECT_EQ(getRequiredModelNames(Repo::styletts2, "t512").size(), 8u);
    EXPECT_EQ(getRequiredModelNames(Repo::styletts2, "all").size(), 14u);
    EXPECT_EQ(getRequiredModelNames(Repo::sortformer).size(), 7u);
    EXPECT_TRUE(has(getRequiredModelNames(Repo::sortformer), "v3/fp16/SortformerEfficient_v2.1.mlmodelc"));
    EXPECT_EQ(getRequiredModelNames(Repo::inflectNano).size(), 9u);
}

// Each LS-EEND catalogue entry is restricted to its own variant's folder on the hub, so without a
// variant it asks for its own five step files rather than all twenty (which it could never hold).
TEST(ModelNamesTest, LsEendWithoutVariantAsksOnlyForItsOwnVariant) {
    using ModelNames::LSEEND::Variant;
    EXPECT_EQ(ModelNames::LSEEND::requiredModels().size(), 20u);
    for (Variant v : ModelNames::LSEEND::allVariants) {
        const NameSet names = getRequiredModelNames(ModelNames::LSEEND::repo(v));
        ASSERT_EQ(names.size(), 5u);
        for (const auto &n : names) {
            EXPECT_NE(n.find(std::string(ModelNames::LSEEND::name(v)) + "_"), std::string::npos) << n;
            EXPECT_TRUE(has(ModelNames::LSEEND::requiredModels(), n)) << n;
        }
    }
    EXPECT_TRUE(has(getRequiredModelNames(Repo::lseendCallHome), "300ms/ls_eend_ch_300ms.mlmodelc"));
}

TEST(ModelNamesTest, LsEendNamesAndSteps) {
    using namespace ModelNames::LSEEND;
    EXPECT_EQ(name(Variant::ami, StepSize::step100ms), "ls_eend_ami_100ms");
    EXPECT_EQ(fileName(Variant::dihard2, StepSize::step500ms), "500ms/ls_eend_dih2_500ms.mlmodelc");
    EXPECT_EQ(defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
    EXPECT_EQ(repo(Variant::callhome), Repo::lseendCallHome);
    EXPECT_EQ(stepSizeFromRawValue(3), StepSize::step300ms);
    EXPECT_EQ(stepSizeFromRawValue(0), std::nullopt);
    EXPECT_EQ(stepSizeFromRawValue(6), std::nullopt);
    EXPECT_EQ(description(StepSize::step200ms), "200ms");
}

TEST(ModelNamesTest, SortformerBundlesAndCompatibility) {
    using namespace ModelNames::Sortformer;
    EXPECT_EQ(fileName(Variant::fastV2_1, ModelPrecision::palettized),
              "v3/palettized/Sortformer_v2.1.mlmodelc");
    EXPECT_EQ(fileName(Variant::balancedV2), "v3/fp16/SortformerNvidiaLow_v2.mlmodelc");
    EXPECT_EQ(bundle(defaultVariant), defaultBundle);
    EXPECT_EQ(offlineBundle(ModelPrecision::palettized), "v3/palettized/SortformerOffline_v2.1.mlmodelc");
    EXPECT_EQ(modelPrecisionFromRawValue("palettized"), ModelPrecision::palettized);
    EXPECT_EQ(modelPrecisionFromRawValue("Palettized"), std::nullopt);

    for (Variant v : allVariants) {
        EXPECT_EQ(defaultConfiguration(v).modelVariant(), v);
        EXPECT_TRUE(isCompatible(v, defaultConfiguration(v)));
    }
    EXPECT_EQ(&defaultConfiguration(Variant::highContextV2), &SortformerConfig::highContextV2());
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), (340 + 1 + 40) * 8);

    // Only the mel frames per input, the FIFO and the cache length count.
    const SortformerConfig &fast = SortformerConfig::fastV2_1();
    const SortformerConfig shifted(std::nullopt, fast.precision, 7, fast.chunkLeftContext, 6, fast.fifoLen,
                                   fast.spkcacheLen, fast.spkcacheUpdatePeriod, fast.silenceThreshold,
                                   fast.spkcacheSilFramesPerSpk, fast.predScoreThreshold,
                                   fast.scoresBoostLatest, fast.strongBoostRate, fast.weakBoostRate,
                                   fast.minPosScoresRate, fast.debugMode);
    EXPECT_TRUE(isCompatible(Variant::fastV2, shifted));
    EXPECT_FALSE(isCompatible(Variant::balancedV2, shifted)); // FIFO 188
    EXPECT_FALSE(isCompatible(Variant::efficientV2_1, shifted));
    EXPECT_EQ(bundle(shifted), std::nullopt);

    SortformerConfig palettized = SortformerConfig::efficientV2_1();
    palettized.precision = ModelPrecision::palettized;
    EXPECT_EQ(bundle(palettized), "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
}

TEST(ModelNamesTest, Supertonic3VectorEstimatorVariants) {
    using namespace ModelNames::Supertonic3;
    const NameSet ane = requiredFiles("ane-q8");
    EXPECT_EQ(ane.size(), 8u);
    for (const char *f : {"VectorEstimatorVariants/VectorEstimator_L128_q8.mlmodelc",
                          "VectorEstimatorVariants/VectorEstimator_L256_q8.mlmodelc",
                          "VectorEstimatorVariants/VectorEstimator_L512_q8.mlmodelc", "tts.json"})
        EXPECT_TRUE(has(ane, f)) << f;
    const NameSet dyn = requiredFiles("dyn-q8");
    EXPECT_EQ(dyn.size(), 6u);
    EXPECT_TRUE(has(dyn, "VectorEstimatorVariants/VectorEstimator_q8.mlmodelc"));
    const NameSet plain = requiredFiles(std::nullopt);
    EXPECT_EQ(plain.size(), 6u);
    EXPECT_TRUE(has(plain, "VectorEstimator.mlmodelc"));
    EXPECT_EQ(plain, requiredFiles());
    EXPECT_EQ(requiredFiles("ANE-q8"), plain);
    EXPECT_EQ(vectorEstimatorName("q8", 256), "VectorEstimator_L256_q8");
    EXPECT_EQ(vectorEstimatorFile(std::nullopt, 128),
              "VectorEstimatorVariants/VectorEstimator_L128.mlmodelc");
    EXPECT_EQ(vectorEstimatorFile(std::nullopt, std::nullopt), vectorEstimatorFile());
}

TEST(ModelNamesTest, FamilyFunctions) {
    using namespace ModelNames;
    EXPECT_EQ(DararORU::requiredModels("v1.2-256ms"), NameSet{"dararoru-v1.2-1.3M-256ms.mlmodelc"});
    EXPECT_EQ(DararORU::requiredModels("v1.3-16ms"), NameSet{"dararoru-v1.3-4.8M-16ms.mlmodelc"});
    EXPECT_EQ(DararORU::requiredModels("v1.2").size(), 4u);
    EXPECT_EQ(DararORU::variantKey(DararOruVariant::v13, DararOruChunk::realtime16ms), "v1.3-16ms");

    EXPECT_TRUE(has(ParakeetUnified::requiredModels("offline-fp16"), "parakeet_unified_encoder.mlmodelc"));
    EXPECT_TRUE(
        has(ParakeetUnified::requiredModels("offline-int8"), "parakeet_unified_encoder_int8.mlmodelc"));
    EXPECT_EQ(ParakeetUnified::requiredModels("streaming-fp16").size(), 4u);
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              ParakeetUnified::streamingEncoderFp16File);

    EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
    EXPECT_EQ(StyleTTS2::bucketModels(64).size(), 2u);
    EXPECT_EQ(Inflect::synthesizerFile(384), "synthesizer_f384.mlmodelc");
    EXPECT_EQ(PocketTTS::flowlmStepFile(PocketTtsPrecision::int8), "flowlm_stepv2.mlmodelc");
    EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState),
              (NameSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
    EXPECT_TRUE(has(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane),
                    "flowlm_step_ane.mlmodelc"));
    EXPECT_EQ(ASR::vocabulary(Repo::parakeetV2), "parakeet_vocab.json");
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8-v2"), ParakeetEncoderPrecision::int8V2);
    EXPECT_EQ(canaryPrecisionFromRawValue("int5"), std::nullopt);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("extended"), ChatterboxNanoOutputCapacity::extended);
    EXPECT_EQ(Chatterbox::auxFiles().size(), 3u);
    EXPECT_EQ(ChatterboxNano::auxFiles().front(), "tables/tables.safetensors");
}

TEST(ModelNamesTest, LuxTtsVariantFollowsTheEnvironmentAtEveryCall) {
    using namespace ModelNames::LuxTts;
    {
        ScopedEnv env("DUZEZOREDUZU_LUXTTS_VARIANT", nullptr);
        EXPECT_EQ(variantOverride(), std::nullopt);
        EXPECT_EQ(defaultVariant(), "gpu");
        EXPECT_TRUE(has(requiredFiles(), "gpu/TextEncoder.mlmodelc"));
    }
    {
        ScopedEnv env("DUZEZOREDUZU_LUXTTS_VARIANT", " ANE\n");
        EXPECT_EQ(defaultVariant(), "ane");
        // Every Unicode white space is trimmed: a no-break space, a line separator, an ideographic space.
        const std::pair<const char *, const char *> spaced[] = {
            {"\u00A0ane", "ane"}, {"Ane\u2028", "ane"}, {"\u3000GPU\u00A0", "gpu"}};
        for (const auto &[text, variant] : spaced) {
            ScopedEnv other("DUZEZOREDUZU_LUXTTS_VARIANT", text);
            EXPECT_EQ(variantOverride(), std::optional<std::string>(variant)) << text;
        }
        EXPECT_TRUE(has(requiredFiles(), "ane/TextEncoder.mlmodelc"));
        EXPECT_TRUE(has(getRequiredModelNames(Repo::luxtts), "ane/FmDecoder.mlmodelc"));
        EXPECT_TRUE(has(requiredFiles("gpu"), "gpu/FmDecoder.mlmodelc")); // an explicit variant wins
    }
    {
        ScopedEnv env("DUZEZOREDUZU_LUXTTS_VARIANT", "cpu");
        EXPECT_EQ(variantOverride(), std::nullopt);
        EXPECT_EQ(defaultVariant(), "gpu");
    }
    {
        ScopedEnv env("DUZEZOREDUZU_LUXTTS_VARIANT", "");
        EXPECT_EQ(defaultVariant(), "gpu");
    }
}
