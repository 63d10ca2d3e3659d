#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"

#include "AsrModelsTestSupport.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using namespace asr_models_test;
using platform::coreml::MLComputeUnits;
using Precision = ParakeetEncoderPrecision;

struct SystemVersionScope {
    explicit SystemVersionScope(int version) { AsrModels::setSystemMajorVersion(version); }
    ~SystemVersionScope() { AsrModels::setSystemMajorVersion(std::nullopt); }
};

std::string describeLoadLocal(const fs::path &folder, AsrModelVersion version = AsrModelVersion::v3) {
    try {
        AsrModels::loadLocal(folder, version);
    } catch (const std::exception &error) {
        return error.what();
    }
    return "(no error)";
}

TEST(AsrModelVersionTest, PerVersionConstantsAndFolders) {
    struct Row {
        AsrModelVersion version;
        int blank, layers, width;
        bool fused, v3Family;
        const char *folder;
    };
    const Row rows[] = {
        {AsrModelVersion::v2, 1024, 2, 1024, false, false, "parakeet-tdt-0.6b-v2"},
        {AsrModelVersion::v3, 8192, 2, 1024, false, true, "parakeet-tdt-0.6b-v3"},
        {AsrModelVersion::dador, 8192, 2, 1024, false, true, "parakeet-dador"},
        {AsrModelVersion::deruv, 8192, 2, 1024, false, true, "parakeet-ultra"},
        {AsrModelVersion::davevi2, 8192, 2, 1024, false, true, "davevi-2"},
        {AsrModelVersion::tdtCtc110m, 1024, 1, 512, true, false, "parakeet-tdt-ctc-110m"},
        {AsrModelVersion::tdtJa, 3072, 2, 1024, false, false, "parakeet-ja"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(caseName(row.version));
        EXPECT_EQ(blankId(row.version), row.blank);
        EXPECT_EQ(decoderLayers(row.version), row.layers);
        EXPECT_EQ(encoderHiddenSize(row.version), row.width);
        EXPECT_EQ(hasFusedEncoder(row.version), row.fused);
        EXPECT_EQ(isV3Family(row.version), row.v3Family);
        EXPECT_EQ(folderName(repo(row.version)), row.folder);
        EXPECT_EQ(std::hash<AsrModelVersion>{}(row.version), static_cast<std::size_t>(row.version));
    }
    EXPECT_EQ(folderName(Repo::parakeetCtc110m), "parakeet-ctc-110m-coreml");
}

TEST(AsrModelsTest, FileNamesAndRequiredSets) {
    using Names = AsrModels::ModelFileNames;
    EXPECT_EQ(AsrModels::getModelFileNames(AsrModelVersion::v3, Precision::int4),
              (Names{"EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc",
                     "parakeet_vocab.json"}));
    EXPECT_EQ(AsrModels::getModelFileNames(AsrModelVersion::v3, Precision::int8V2).encoder,
              "Encoder_v2.mlmodelc");
    EXPECT_EQ(
        AsrModels::getModelFileNames(AsrModelVersion::deruv, Precision::int4),
        (Names{"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"}));
    EXPECT_EQ(
        AsrModels::getModelFileNames(AsrModelVersion::v2, Precision::int4),
        (Names{"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"}));
    EXPECT_EQ(AsrModels::getModelFileNames(AsrModelVersion::tdtJa, Precision::int8),
              (Names{"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"}));

    using Set = AsrModels::NameSet;
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtCtc110m, Precision::int4),
              (Set{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtJa, Precision::int8),
              (Set{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}));
    EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::v3, Precision::int4),
              (Set{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
                   "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(
        AsrModels::getRequiredModels(AsrModelVersion::davevi2, Precision::int4),
        (Set{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
    EXPECT_EQ(AsrModels::requiredModelNames(), (Set{"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                                    "Decoder.mlmodelc", "JointDecision.mlmodelc"}));

    EXPECT_EQ(AsrModels::hubVariant(AsrModelVersion::v3, Precision::int8V2), "int8-v2");
    EXPECT_EQ(AsrModels::hubVariant(AsrModelVersion::deruv, Precision::int4), std::nullopt);
}

TEST(AsrModelsTest, RepoPathIsTheVersionsSiblingFolder) {
    EXPECT_EQ(AsrModels::repoPath("/m/other", AsrModelVersion::v3), fs::path("/m/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(AsrModels::repoPath("/m/parakeet-tdt-0.6b-v3", AsrModelVersion::v3),
              fs::path("/m/parakeet-tdt-0.6b-v3"));
    EXPECT_EQ(AsrModels::repoPath("/m/parakeet-ja/", AsrModelVersion::tdtJa), fs::path("/m/parakeet-ja"));
    EXPECT_EQ(AsrModels::repoPath("/m/parakeet-ja/.", AsrModelVersion::tdtJa), fs::path("/m/parakeet-ja"));
    EXPECT_EQ(
        AsrModels::repoPath(AsrModels::defaultCacheDirectory(AsrModelVersion::deruv), AsrModelVersion::deruv),
        AsrModels::defaultCacheDirectory(AsrModelVersion::deruv));
}

TEST(AsrModelsTest, VocabularyShapes) {
    TempDir dir;
    const fs::path file = dir.path() / "parakeet_vocab.json";
    struct Case {
        const char *name;
        std::string text;
        Vocabulary expected;
    };
    const Case cases[] = {
        {"array",
         R"(["a", "\u2581b", ""])",
         {{0, "a"},
          {1, "\xE2\x96\x81"
              "b"},
          {2, ""}}},
        {"empty array", "[]", {}},
        {"object", R"({"0": "a", "1": "b", "x": "dropped"})", {{0, "a"}, {1, "b"}}},
        {"object keys",
         R"({"07": "seven", "+3": "three", "-2": "minus", " 4": "no", "5 ": "no", "+": "no",
                           "-+1": "no", "1e2": "no", "99999999999999999999": "no", "0x10": "no"})",
         {{7, "seven"}, {3, "three"}, {-2, "minus"}}},
        {"empty object", "{}", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file, c.text);
        EXPECT_EQ(AsrModels::parseVocabulary(file), c.expected);
    }
}

TEST(AsrModelsTest, BadVocabularyFilesGiveTheLoadingError) {
    TempDir dir;
    const fs::path file = dir.path() / "parakeet_vocab.json";
    struct Case {
        const char *name;
        std::string text;
        const char *message;
    };
    const Case cases[] = {
        {"null element", R"(["a", null])", "Vocabulary file has unexpected format"},
        {"number element", R"(["a", 1])", "Vocabulary file has unexpected format"},
        {"number value", R"({"0": "a", "1": 2})", "Vocabulary file has unexpected format"},
        {"nested array", R"([["a"]])", "Vocabulary file has unexpected format"},
        {"bare string", R"("hello")", "Vocabulary parsing failed"},
        {"bare number", "42", "Vocabulary parsing failed"},
        {"bare null", "null", "Vocabulary parsing failed"},
        {"bare bool", "true", "Vocabulary parsing failed"},
        {"not json", "this is not json", "Vocabulary parsing failed"},
        {"truncated", R"(["a", "b")", "Vocabulary parsing failed"},
        {"empty file", "", "Vocabulary parsing failed"},
        {"non-UTF-8", std::string("[\"a\xff\xfe\"]"), "Vocabulary parsing failed"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'),
         "Vocabulary file has unexpected format"},
        {"unclosed nesting", std::string(100000, '['), "Vocabulary parsing failed"},
        {"non-UTF-8 key", std::string("{\"1\xc3\": \"a\"}"), "Vocabulary parsing failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file, c.text);
        try {
            AsrModels::parseVocabulary(file);
            ADD_FAILURE() << "parsed";
        } catch (const AsrModelsError &error) {
            EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
            EXPECT_EQ(std::string(error.what()), std::string("Failed to load ASR models: ") + c.message);
        }
    }
}

TEST(AsrModelsTest, VocabularyLogLinesAndMissingOrUnreadableFile) {
    TempDir dir;
    LogCapture log("AsrModels");
    const fs::path missing = dir.path() / "vocab.json";
    try {
        AsrModels::parseVocabulary(missing);
        ADD_FAILURE();
    } catch (const AsrModelsError &error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(std::string(error.what()), "ASR model 'vocab.json' not found at: " + missing.string());
    }
    EXPECT_TRUE(log.has("Vocabulary file not found at " + missing.string() +
                        ". Please ensure the vocab file is downloaded with the models."));

    writeText(dir.path() / "empty.json", "[]");
    AsrModels::parseVocabulary(dir.path() / "empty.json");
    EXPECT_TRUE(log.has("Loaded vocabulary with 0 tokens from " + (dir.path() / "empty.json").string()));

    fs::create_directories(dir.path() / "folder.json"); // exists but cannot be read as a file
    EXPECT_THROW(AsrModels::parseVocabulary(dir.path() / "folder.json"), AsrModelsError);
    bool logged = false;
    for (const auto &line : log.lines())
        logged |= line.rfind("Failed to load or parse vocabulary file at " +
                                 (dir.path() / "folder.json").string() + ": ",
                             0) == 0;
    EXPECT_TRUE(logged);
}

TEST(AsrModelsTest, PlatformGate) {
    const std::string tail = " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). "
                             "Use AsrModelVersion.deruv on iOS 17 / macOS 14.";
    for (auto [version, name] : {std::pair{AsrModelVersion::dador, "Parakeet Dador"},
                                 std::pair{AsrModelVersion::davevi2, "Davevi-2"}}) {
        try {
            AsrModels::checkPlatformSupport(version, 14);
            ADD_FAILURE();
        } catch (const AsrModelsError &error) {
            EXPECT_EQ(std::string(error.what()), "Failed to load ASR models: " + std::string(name) + tail);
        }
        EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version, 15));
    }
    for (auto version : allAsrModelVersions) {
        if (version != AsrModelVersion::dador && version != AsrModelVersion::davevi2) {
            EXPECT_NO_THROW(AsrModels::checkPlatformSupport(version, 14));
        }
    }
    EXPECT_NO_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::dador)); // this runtime passes

    // The gate comes first: a folder that does not exist is never looked at.
    SystemVersionScope older(14);
    EXPECT_EQ(describeLoadLocal("/nonexistent/parakeet-dador", AsrModelVersion::dador),
              "Failed to load ASR models: Parakeet Dador" + tail);
    EXPECT_EQ(
        describeLoadLocal("/nonexistent/parakeet-ultra", AsrModelVersion::deruv),
        "ASR model 'parakeet_vocab.json' not found at: /nonexistent/parakeet-ultra/parakeet_vocab.json");
}

TEST(AsrModelsTest, Configurations) {
    const auto base = AsrModels::defaultConfiguration();
    EXPECT_EQ(base.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(base.allowLowPrecisionAccumulationOnGPU);
    {
        EnvScope ci("CI", "");
        const auto configuration = AsrModels::optimizedConfiguration(false);
        EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    {
        EnvScope ci("CI", nullptr);
        const auto configuration = AsrModels::optimizedConfiguration(true);
        EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
    EXPECT_EQ(AsrModels::computeUnitsName(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(AsrModels::computeUnitsName(static_cast<MLComputeUnits>(9)), "unknown(9)");
}

TEST(AsrModelsLoadLocalTest, V3WithDefaultConfiguration) {
    TempDir dir;
    const fs::path folder = writeModelFolder(dir.path(), AsrModelVersion::v3);
    const AsrModels models = AsrModels::loadLocal(folder, AsrModelVersion::v3);

    ASSERT_TRUE(models.encoder() && models.preprocessor() && models.decoder() && models.joint());
    EXPECT_EQ(models.ctcHead(), nullptr);
    EXPECT_EQ(models.version(), AsrModelVersion::v3);
    EXPECT_TRUE(models.usesSplitFrontend());
    EXPECT_EQ(models.vocabulary().size(), 8192u);
    EXPECT_EQ(models.configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);

    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.decoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.joint()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.encoder()->url(), folder / "Encoder.mlmodelc");
    EXPECT_EQ(models.joint()->url(), folder / "JointDecisionv3.mlmodelc");
    for (const auto &model : {models.preprocessor(), models.encoder(), models.decoder(), models.joint()})
        EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);

    // Copies share the model objects.
    const AsrModels copy = models;
    EXPECT_EQ(copy.decoder(), models.decoder());
}

TEST(AsrModelsLoadLocalTest, GivenConfigurationEncoderOverrideAndCtcHead) {
    TempDir dir;
    const fs::path folder = writeModelFolder(dir.path(), AsrModelVersion::v3, Precision::int4, true);
    platform::coreml::MLModelConfiguration base;
    base.computeUnits = MLComputeUnits::cpuAndGPU;
    base.allowLowPrecisionAccumulationOnGPU = false;
    base.functionName = "not_carried";
    const AsrModels models =
        AsrModels::loadLocal(folder, AsrModelVersion::v3, base, Precision::int4, MLComputeUnits::all);

    EXPECT_EQ(models.encoder()->url(), folder / "EncoderInt4.mlmodelc");
    EXPECT_EQ(models.encoder()->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(models.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.joint()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    ASSERT_NE(models.ctcHead(), nullptr);
    EXPECT_EQ(models.ctcHead()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    for (const auto &model :
         {models.preprocessor(), models.encoder(), models.decoder(), models.joint(), models.ctcHead()}) {
        EXPECT_FALSE(model->configuration().allowLowPrecisionAccumulationOnGPU);
        EXPECT_FALSE(model->configuration().functionName.has_value());
    }
    EXPECT_EQ(models.configuration().functionName, "not_carried");
}

TEST(AsrModelsLoadLocalTest, FusedFrontEndAndJapaneseLayouts) {
    TempDir dir;
    const fs::path ctc = writeModelFolder(dir.path(), AsrModelVersion::tdtCtc110m);
    const AsrModels fused = AsrModels::loadLocal(ctc, AsrModelVersion::tdtCtc110m);
    EXPECT_EQ(fused.encoder(), nullptr);
    EXPECT_FALSE(fused.usesSplitFrontend());
    EXPECT_EQ(fused.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(fused.vocabulary().size(), 1024u);

    const fs::path ja = writeModelFolder(dir.path(), AsrModelVersion::tdtJa);
    const AsrModels japanese = AsrModels::loadLocal(ja, AsrModelVersion::tdtJa);
    EXPECT_EQ(japanese.decoder()->url(), ja / "Decoderv2.mlmodelc");
    EXPECT_EQ(japanese.joint()->url(), ja / "Jointerv2.mlmodelc");
    EXPECT_EQ(japanese.vocabulary().size(), 3072u);
}

TEST(AsrModelsLoadLocalTest, MissingFilesNameTheFileAndItsPath) {
    TempDir dir;
    const fs::path folder = writeModelFolder(dir.path(), AsrModelVersion::v3);
    for (const char *name : {"Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc",
                             "Encoder.mlmodelc", "parakeet_vocab.json"}) {
        SCOPED_TRACE(name);
        TempDir copyDir;
        const fs::path copy = copyDir.path() / "parakeet-tdt-0.6b-v3";
        fs::copy(folder, copy, fs::copy_options::recursive);
        fs::remove_all(copy / name);
        EXPECT_EQ(describeLoadLocal(copy),
                  std::string("ASR model '") + name + "' not found at: " + (copy / name).string());
        EXPECT_FALSE(fs::exists(copy / name)); // the folder is never modified
    }
}

// Every file is there, but one holds another model: the load fails naming the model and the feature,
// rather than loading and failing every transcription.
TEST(AsrModelsLoadLocalTest, AModelThatDoesNotFitThePipelineFailsTheLoad) {
    TempDir dir;
    const fs::path folder = writeModelFolder(dir.path(), AsrModelVersion::v3);
    const std::string prefix = "Failed to load ASR models: ";
    struct Case {
        std::function<void(const fs::path &)> replace;
        std::string expected;
    };
    const auto copyOf = [](const char *source, const char *target) {
        return [=](const fs::path &copy) {
            fs::remove_all(copy / target);
            fs::copy(copy / source, copy / target, fs::copy_options::recursive);
        };
    };
    const Case cases[] = {
        {copyOf("Encoder.mlmodelc", "Decoder.mlmodelc"), "Decoder.mlmodelc does not fit the recogniser: it "
                                                         "needs the input \"mel\", which the recogniser does "
                                                         "not give it"},
        {copyOf("Decoder.mlmodelc", "JointDecisionv3.mlmodelc"),
         "JointDecisionv3.mlmodelc does not fit the recogniser: it needs the input \"targets\""},
        {copyOf("JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc"),
         "Preprocessor.mlmodelc does not fit the recogniser: it needs the input \"encoder_step\""},
        {copyOf("Preprocessor.mlmodelc", "Encoder.mlmodelc"),
         "Encoder.mlmodelc does not fit the recogniser: it has no output \"encoder\", which the recogniser "
         "reads"},
        {[](const fs::path &copy) { writeDecoder(copy, "Decoder", 1); },
         "Decoder.mlmodelc does not fit the recogniser: input feature \"h_in\" has shape [2, 1, 640]: the "
         "model "
         "expects [1, 1, 640]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir copyDir;
        const fs::path copy = copyDir.path() / "parakeet-tdt-0.6b-v3";
        fs::copy(folder, copy, fs::copy_options::recursive);
        c.replace(copy);
        EXPECT_EQ(describeLoadLocal(copy).rfind(prefix + c.expected, 0), 0u) << describeLoadLocal(copy);
    }
}

TEST(AsrModelsLoadLocalTest, VocabularyMustCoverEveryIdBelowTheBlank) {
    TempDir dir;
    const fs::path folder = writeModelFolder(dir.path(), AsrModelVersion::v3);
    const std::string message =
        "Failed to load ASR models: Local vocabulary must contain every token before the blank ID";

    nlohmann::json object = nlohmann::json::object();
    for (int id = 0; id < 8192; ++id)
        if (id != 5)
            object[std::to_string(id)] = "t";
    writeText(folder / "parakeet_vocab.json", object.dump());
    // Checked before any model is opened: a broken encoder is not reached.
    writeText(folder / "Encoder.mlmodelc" / "model.mil", "garbage");
    EXPECT_EQ(describeLoadLocal(folder), message);

    writeText(folder / "parakeet_vocab.json", "[]");
    EXPECT_EQ(describeLoadLocal(folder), message);

    // Ids at or above the blank id are allowed; the blank id itself need not be present.
    object["5"] = "five";
    object["9000"] = "extra";
    object["-1"] = "negative";
    writeText(folder / "parakeet_vocab.json", object.dump());
    writeEncoder(folder, "Encoder");
    const AsrModels models = AsrModels::loadLocal(folder, AsrModelVersion::v3);
    EXPECT_EQ(models.vocabulary().size(), 8194u);
    EXPECT_EQ(models.vocabulary().at(5), "five");
}

TEST(AsrModelsLoadLocalTest, RuntimeErrorsPassThroughUnchanged) {
    TempDir dir;
    const fs::path folder = writeModelFolder(dir.path(), AsrModelVersion::v3);
    writeText(folder / "JointDecisionv3.mlmodelc" / "model.mil", "program(1.0) { broken");
    EXPECT_THROW(AsrModels::loadLocal(folder, AsrModelVersion::v3), platform::coreml::MLModelError);

    // A CTC head that cannot be opened fails the local load.
    writeJoint(folder, "JointDecisionv3", 1024);
    fs::create_directories(folder / "CtcHead.mlmodelc");
    EXPECT_THAT([&] { AsrModels::loadLocal(folder, AsrModelVersion::v3); },
                testing::ThrowsMessage<platform::coreml::MLModelError>(
                    testing::HasSubstr("CtcHead.mlmodelc has no model.mil")));
}

TEST(AsrModelsTest, ModelsExistTestsFilesAndGuessesTheVersion) {
    TempDir dir;
    const fs::path v3 = writeModelFolder(dir.path(), AsrModelVersion::v3);
    EXPECT_TRUE(AsrModels::modelsExist(v3, AsrModelVersion::v3, Precision::int8));
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, Precision::int4));
    EXPECT_TRUE(AsrModels::modelsExist(v3));
    // Any folder beside it is mapped to the version's folder.
    EXPECT_TRUE(AsrModels::modelsExist(dir.path() / "elsewhere", AsrModelVersion::v3, Precision::int8));

    const fs::path ctc = dir.path() / "PARAKEET-TDT-CTC-110M";
    fs::create_directories(ctc);
    // Upper-case path: the guess is tdtCtc110m, whose folder name is lower case.
    EXPECT_FALSE(AsrModels::modelsExist(ctc));
    writeModelFolder(dir.path(), AsrModelVersion::tdtCtc110m);
    EXPECT_TRUE(AsrModels::modelsExist(ctc));

    fs::remove(v3 / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(v3, AsrModelVersion::v3, Precision::int8));
    EXPECT_FALSE(AsrModels::modelsExist(dir.path() / "unrelated")); // v3 guessed, vocabulary gone
}

TEST(AsrModelsTest, IsModelValidExaminesTheDefaultCache) {
    TempDir dir;
    EnvScope home("XDG_DATA_HOME", dir.path().c_str());
    LogCapture log("AsrModels");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
    EXPECT_TRUE(log.has("Model validation failed: model files not found"));

    const fs::path cache = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    ASSERT_EQ(cache, dir.path() / "DuzezorEduzu" / "Models" / "parakeet-tdt-0.6b-v3");
    writeModelFolder(cache.parent_path(), AsrModelVersion::v3);
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v3));

    writeText(cache / "JointDecisionv3.mlmodelc" / "model.mil", "garbage");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
    bool logged = false;
    for (const auto &line : log.lines())
        logged |= line.rfind("Model validation failed: Joint - ", 0) == 0;
    EXPECT_TRUE(logged);
}

} // namespace
