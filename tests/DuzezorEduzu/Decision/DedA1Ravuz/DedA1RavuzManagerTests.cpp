#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"

#include <gtest/gtest.h>

#include <numeric>

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "tests/support/DedA1RavuzModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::DedA1RavuzError;
using DuzezorEduzu::DedA1RavuzManager;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using test_support::DedA1RavuzTestModel;

std::size_t dedA1RavuzManagerEntries(const fs::path &folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The scoring model's logit for an option: its byte ids summed, over 100.
float dedA1RavuzExpectedLogit(const std::string &option) {
    float sum = 0.0f;
    for (unsigned char byte : option.substr(0, 96))
        sum += static_cast<float>(byte) + 1.0f;
    return sum * 0.01f;
}

TEST(DedA1RavuzManagerTest, ModelsAreValidatedAgainstTheInterface) {
    const struct {
        const char *name;
        DedA1RavuzTestModel shape;
        const char *message; // null: accepted
    } cases[] = {
        {"the interface", {}, nullptr},
        {"a fourth input", {.extraInput = true}, "Invalid DED-A1-RAVUZ model: Unexpected input names"},
        {"a short mask",
         {.maskSlots = 16},
         "Invalid DED-A1-RAVUZ model: Unexpected shape or type for option_mask"},
        {"half-precision logits",
         {.halfLogits = true},
         "Invalid DED-A1-RAVUZ model: Unexpected shape or type for logits"},
    };
    test_support::TempFolder folder("ded-validate");
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = MLModel::load(
            test_support::writeDedA1RavuzTestModel(folder.path(), "m" + std::to_string(index++), c.shape));
        try {
            DedA1RavuzManager manager(model);
            EXPECT_EQ(c.message, nullptr);
        } catch (const DedA1RavuzError &error) {
            ASSERT_NE(c.message, nullptr) << error.what();
            EXPECT_EQ(error.errorCase(), DedA1RavuzError::Case::invalidModel);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(DedA1RavuzManagerTest, ScoringPicksTheOptionTheModelFavours) {
    test_support::TempFolder folder("ded-score");
    const DedA1RavuzManager manager(
        MLModel::load(test_support::writeDedA1RavuzTestModel(folder.path(), "scorer")));
    const std::vector<std::string> options = {"aa", "zzzz", "b", std::string(97, '\x01')};
    const auto result = manager.score(std::string(230, 'c'), options, {});

    EXPECT_EQ(result.selectedIndex, 1);
    EXPECT_EQ(result.selectedOption, "zzzz");
    ASSERT_EQ(result.logits.size(), options.size());
    ASSERT_EQ(result.probabilities.size(), options.size());
    ASSERT_EQ(result.rawProbabilities.size(), options.size());
    for (std::size_t k = 0; k < options.size(); ++k) {
        EXPECT_FLOAT_EQ(result.logits[k], dedA1RavuzExpectedLogit(options[k])) << k;
        EXPECT_NEAR(result.probabilities[k], result.rawProbabilities[k], 1e-6f) << k;
    }
    EXPECT_NEAR(std::accumulate(result.probabilities.begin(), result.probabilities.end(), 0.0), 1.0, 1e-6);
    EXPECT_TRUE(result.contextWasTruncated);
    EXPECT_EQ(result.truncatedOptionIndices, std::vector<int>{3});

    // Input errors and cancellation leave the manager usable.
    EXPECT_THROW(manager.score("", options, {}), DedA1RavuzError);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(manager.score("c", options, stop.get_token()), DuzezorEduzu::CancellationError);
    EXPECT_EQ(manager.score("c", {"b", "a"}, {}).selectedIndex, 0);
}

TEST(DedA1RavuzManagerTest, OutputsOfTheWrongTypeOrShapeAreRefused) {
    using platform::coreml::MLFeatureValue;
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    const auto arrayOf = [](std::vector<int64_t> shape, MLMultiArrayDataType type) {
        return MLFeatureValue::withMultiArray(std::make_shared<MLMultiArray>(std::move(shape), type));
    };
    const struct {
        const char *name;
        std::optional<MLFeatureValue> value;
    } cases[] = {
        {"missing", std::nullopt},
        {"flat", arrayOf({32}, MLMultiArrayDataType::Float32)},
        {"half precision", arrayOf({1, 32}, MLMultiArrayDataType::Float16)},
        {"not an array", MLFeatureValue::withDouble(1.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        platform::coreml::MLDictionaryFeatureProvider outputs;
        if (c.value)
            outputs.set("logits", *c.value);
        try {
            DedA1RavuzManager::readOutput("logits", outputs);
            ADD_FAILURE() << "accepted";
        } catch (const DedA1RavuzError &error) {
            EXPECT_TRUE(error == DedA1RavuzError::invalidOutput("logits must be float32 [1, 32]"));
        }
    }
    platform::coreml::MLDictionaryFeatureProvider good;
    auto values = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 32}, MLMultiArrayDataType::Float32);
    values->setValue(31, 0.5);
    good.set("logits", MLFeatureValue::withMultiArray(values));
    EXPECT_EQ(DedA1RavuzManager::readOutput("logits", good)[31], 0.5f);

    const auto array = DedA1RavuzManager::makeArray({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(array->dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(array->shape(), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(array->value(std::vector<int64_t>{0, 1, 2}), 6.0);
}

TEST(DedA1RavuzManagerTest, ALinkedPackageCompilesLoadsAndLeavesNothingBehind) {
    test_support::TempFolder folder("ded-load-package");
    const fs::path tmp = folder.path() / "tmp";
    fs::create_directories(tmp);
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.string().c_str());
    const fs::path package = test_support::writeDedA1RavuzTestPackage(folder.path(), "Scorer");
    const fs::path weight = package / "Data/com.apple.CoreML/weights/weight.bin";
    ASSERT_TRUE(fs::exists(weight));
    fs::rename(weight, folder.path() / "weight-outside.bin");
    fs::create_symlink(folder.path() / "weight-outside.bin", weight);

    for (const std::string &location : {package.string(), "file://" + package.string(),
                                        "file:" + package.string(), "FILE://localhost" + package.string()}) {
        SCOPED_TRACE(location);
        const auto manager = DedA1RavuzManager::loadFrom(location, MLComputeUnits::cpuOnly);
        const auto result = manager->score("which", {"first", "second"}, {});
        EXPECT_EQ(result.selectedIndex, 1);
        EXPECT_EQ(result.logits, (std::vector<float>{1.0f, 3.0f}));
        EXPECT_EQ(dedA1RavuzManagerEntries(tmp), 0u);
    }
}

TEST(DedA1RavuzManagerTest, LocationsOtherThanLocalModelsAreRefused) {
    test_support::TempFolder folder("ded-load-refused");
    const fs::path compiled = test_support::writeDedA1RavuzTestModel(folder.path(), "scorer");
    EXPECT_NO_THROW(DedA1RavuzManager::loadFrom(compiled.string(), MLComputeUnits::cpuOnly));
    fs::copy(compiled, folder.path() / "model.MLMODELC", fs::copy_options::recursive);
    const struct {
        std::string location;
        const char *text;
    } cases[] = {
        {(folder.path() / "model.MLMODELC").string(), "Expected a .mlpackage or .mlmodelc URL"},
        {(folder.path() / "scorer.onnx").string(), "Expected a .mlpackage or .mlmodelc URL"},
        {"https://example.com/scorer.mlmodelc", "A local file URL is required"},
        {"ftp://" + compiled.string(), "A local file URL is required"},
        {"file://host" + compiled.string(), "A local file URL is required"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.location);
        try {
            DedA1RavuzManager::loadFrom(c.location, MLComputeUnits::cpuOnly);
            ADD_FAILURE() << "accepted";
        } catch (const DedA1RavuzError &error) {
            EXPECT_TRUE(error == DedA1RavuzError::invalidModel(c.text)) << error.what();
        }
    }
}

TEST(DedA1RavuzManagerTest, TheHubLoadFetchesTheModelIntoTheCache) {
    test_support::TempFolder folder("ded-hub");
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registry("REGISTRY_URL", hub.baseURL());
    test_support::writeDedA1RavuzTestModel(hub.root() / "VoxtaneInference/ded-a1-ravuz-coreml",
                                           "ded_a1_ravuz_fp16_options32");
    const fs::path cache = folder.path() / "cache";
    const auto manager = DedA1RavuzManager::load(cache, MLComputeUnits::cpuOnly, {}, {});
    EXPECT_TRUE(fs::exists(cache / "ded-a1-ravuz/ded_a1_ravuz_fp16_options32.mlmodelc/model.mil"));
    EXPECT_EQ(manager->score("pick", {"b", "zz"}, {}).selectedOption, "zz");

    test_support::ScopedEnv data("XDG_DATA_HOME", (folder.path() / "data").string().c_str());
    EXPECT_EQ(DedA1RavuzManager::defaultCacheDirectory(), folder.path() / "data/DuzezorEduzu/Models");
}

} // namespace
