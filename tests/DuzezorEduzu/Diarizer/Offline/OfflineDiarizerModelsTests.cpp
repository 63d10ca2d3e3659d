#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/AudioFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::OfflineDiarizerModels;
using platform::coreml::MLComputeUnits;

std::string modelsBundleBase64(const std::vector<std::uint8_t> &bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t a = bytes[i];
        const std::uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const std::uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const std::uint32_t group = (a << 16) | (b << 8) | c;
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return text;
}

std::vector<std::uint8_t> modelsBundleFloatBytes(const std::vector<float> &values) {
    std::vector<std::uint8_t> bytes;
    for (const float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>((bits >> shift) & 0xFFu));
    }
    return bytes;
}

void writeModelsBundleText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string pldaDocumentWith(const std::string &base64) {
    return R"({"tensors":{"psi":{"dtype":"float32","data_base64":")" + base64 + R"("},"other":1}})";
}

struct OfflineHubMode {
    OfflineHubMode() { DuzezorEduzu::HFClient::setOfflineMode(true); }
    ~OfflineHubMode() { DuzezorEduzu::HFClient::setOfflineMode(false); }
};

class OfflineDiarizerModelsTest : public ::testing::Test {
protected:
    testsupport::AudioFixtureFolder folder;
    fs::path models = folder.path() / "Models";

    void writeHubLayout(const std::vector<float> &psi) {
        const fs::path repo = models / "speaker-diarization";
        testsupport::writeOfflineDiarizerModels(repo);
        // The repository is pinned: the hub trusts a folder that names the revision.
        using namespace DuzezorEduzu;
        ModelCache::writeRevisionMarker(
            repo, ModelRegistry::mapRevision(remotePath(Repo::diarizer), revision(Repo::diarizer)));
        writeModelsBundleText(repo / "plda-parameters.json",
                              pldaDocumentWith(modelsBundleBase64(modelsBundleFloatBytes(psi))));
    }
};

TEST_F(OfflineDiarizerModelsTest, HubLayoutLoadsOfflineWithTheReadyLine) {
    writeHubLayout({0.5f, -1.25f, 3.0f});
    OfflineHubMode offline;
    test_support::LogCapture log("OfflineDiarizerModels");

    const OfflineDiarizerModels loaded = OfflineDiarizerModels::load(models, std::nullopt, {}, {});
    ASSERT_TRUE(loaded.segmentationModel && loaded.fbankModel && loaded.embeddingModel &&
                loaded.pldaRhoModel);
    EXPECT_EQ(loaded.pldaPsi, (std::vector<double>{0.5, -1.25, 3.0}));
    EXPECT_GE(loaded.compilationDuration, 0.0);
    EXPECT_EQ(loaded.segmentationModel->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(loaded.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.has("Loading offline diarization models from " + models.string()));
    const auto ready = log.startingWith("Offline diarization models ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(ready[0], std::regex(R"(Offline diarization models ready \(compile: \d+\.\d\ds, )"
                                              R"(computeUnits: segmentation/embedding/plda=\.all, )"
                                              R"(fbank=\.cpuOnly\))")))
        << ready[0];

    // Copies share the loaded models.
    const OfflineDiarizerModels copy = loaded;
    EXPECT_EQ(copy.embeddingModel.get(), loaded.embeddingModel.get());

    log.clear();
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndGPU;
    const OfflineDiarizerModels again = OfflineDiarizerModels::load(models, configuration, {}, {});
    EXPECT_EQ(again.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    ASSERT_EQ(log.startingWith("Offline diarization models ready").size(), 1u);
    EXPECT_NE(log.startingWith("Offline diarization models ready")[0].find(
                  "segmentation/embedding/plda=.cpuAndGPU, fbank=.cpuOnly)"),
              std::string::npos);
}

TEST_F(OfflineDiarizerModelsTest, RootPldaFileWinsOverTheRepositoryOne) {
    writeHubLayout({1.0f});
    writeModelsBundleText(models / "plda-parameters.json",
                          pldaDocumentWith(modelsBundleBase64(modelsBundleFloatBytes({7.0f, 8.0f}))));
    OfflineHubMode offline;
    EXPECT_EQ(OfflineDiarizerModels::load(models, std::nullopt, {}, {}).pldaPsi,
              (std::vector<double>{7.0, 8.0}));
}

TEST_F(OfflineDiarizerModelsTest, MissingRepositoryDownloadsOnce) {
    test_support::LocalHub hub(folder.path() / "hub");
    test_support::ScopedEnv registryURL("REGISTRY_URL", hub.baseURL());
    const fs::path published = hub.root() / "VoxtaneInference/speaker-diarization-coreml";
    testsupport::writeOfflineDiarizerModels(published);
    writeModelsBundleText(published / "plda-parameters.json",
                          pldaDocumentWith(modelsBundleBase64(modelsBundleFloatBytes({2.5f}))));

    const OfflineDiarizerModels loaded = OfflineDiarizerModels::load(models, std::nullopt, {}, {});
    EXPECT_EQ(loaded.pldaPsi, (std::vector<double>{2.5}));
    EXPECT_TRUE(fs::exists(models / "speaker-diarization" / "PldaRho.mlmodelc"));
    const std::size_t afterFirst = hub.requests().size();
    EXPECT_GT(afterFirst, 0u);
    OfflineDiarizerModels::load(models, std::nullopt, {}, {});
    EXPECT_EQ(hub.requests().size(), afterFirst);
}

struct PldaPsiCase {
    const char *name;
    std::string document;
    std::vector<double> values;
    std::string error; // empty: succeeds
};

TEST_F(OfflineDiarizerModelsTest, PldaParametersFileCases) {
    const std::string twoAndAHalf = modelsBundleBase64([] {
        auto bytes = modelsBundleFloatBytes({1.5f, -2.0f});
        bytes.push_back(0x7f);
        bytes.push_back(0x01);
        return bytes;
    }());
    std::string wrapped = modelsBundleBase64(modelsBundleFloatBytes({0.25f, 4.0f, -8.5f}));
    wrapped.insert(8, "\\n");
    wrapped.insert(4, "\\r\\n  ");
    const std::vector<PldaPsiCase> cases = {
        {"ten bytes", pldaDocumentWith(twoAndAHalf), {1.5, -2.0}, ""},
        {"three bytes", pldaDocumentWith(modelsBundleBase64({1, 2, 3})), {}, "PLDA psi tensor is empty"},
        {"wrapped", pldaDocumentWith(wrapped), {0.25, 4.0, -8.5}, ""},
        {"no data_base64",
         R"({"tensors":{"psi":{"shape":[3]}}})",
         {},
         "Failed to decode PLDA psi parameters"},
        {"psi not object", R"({"tensors":{"psi":[1,2]}})", {}, "Failed to decode PLDA psi parameters"},
        {"root array", R"([1])", {}, "Failed to decode PLDA psi parameters"},
        {"number value",
         R"({"tensors":{"psi":{"data_base64":12}}})",
         {},
         "Failed to decode PLDA psi parameters"},
        {"not base64", pldaDocumentWith("AAA"), {}, "Failed to decode PLDA psi parameters"},
    };
    for (const PldaPsiCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeModelsBundleText(models / "speaker-diarization-offline" / "plda-parameters.json",
                              testCase.document);
        if (testCase.error.empty()) {
            EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(models), testCase.values);
            continue;
        }
        try {
            OfflineDiarizerModels::loadPLDAPsi(models);
            ADD_FAILURE() << "expected " << testCase.error;
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::processingFailed);
            EXPECT_EQ(error.message(), testCase.error);
        }
    }
}

// A psi value that is not a number makes every VBx score NaN, which merges all speakers into one:
// the file is refused where it is read.
TEST_F(OfflineDiarizerModelsTest, NonFinitePsiValuesAreRefusedWithTheFile) {
    struct NonFinitePsiCase {
        const char *name;
        float value;
        std::string shown;
    };
    const std::vector<NonFinitePsiCase> cases = {
        {"nan", std::numeric_limits<float>::quiet_NaN(), "nan"},
        {"infinity", std::numeric_limits<float>::infinity(), "inf"},
        {"minus infinity", -std::numeric_limits<float>::infinity(), "-inf"},
    };
    const fs::path file = models / "plda-parameters.json";
    for (const NonFinitePsiCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeModelsBundleText(file, pldaDocumentWith(modelsBundleBase64(
                                        modelsBundleFloatBytes({0.5f, 2.0f, testCase.value, 1.0f}))));
        try {
            OfflineDiarizerModels::loadPLDAPsi(models);
            ADD_FAILURE() << "accepted";
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::processingFailed);
            EXPECT_EQ(error.message(), "PLDA psi value 2 is " + testCase.shown + " in " + file.string() +
                                           "; the values must be finite numbers");
        }
    }
}

TEST_F(OfflineDiarizerModelsTest, PldaFileMissingOrBrokenJson) {
    try {
        OfflineDiarizerModels::loadPLDAPsi(models);
        ADD_FAILURE();
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.message(), "PLDA parameters file not found in " + models.string());
    }
    writeModelsBundleText(models / "speaker-diarization-coreml" / "plda-parameters.json", "{not json");
    EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(models), nlohmann::json::parse_error);
}

} // namespace
