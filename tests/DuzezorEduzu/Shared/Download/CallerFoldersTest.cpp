// A folder as the caller wrote it, with a trailing "/" or as a bare name below the working folder, means
// what a shell user means, in every family that takes a folder.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include "tests/support/CtcModelFixture.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;

// The working folder for one scope.
class CallerWorkingFolder {
public:
    explicit CallerWorkingFolder(const fs::path &folder) : old_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CallerWorkingFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

class CallerFoldersTest : public testing::Test {
protected:
    test_support::TempFolder folder{"caller-folders"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    fs::path work = folder.path() / "work";

    void SetUp() override {
        fs::create_directories(work);
        test_support::publishCtcModelFolder(hub.root());
        const auto diarizer = hub.root() / "VoxtaneInference/speaker-diarization-coreml";
        testsupport::writeOnlineLevelSegmentationModel(diarizer);
        testsupport::writeOnlineLevelEmbeddingModel(diarizer);
        test_support::lseendTestModel(hub.root() / "VoxtaneInference/ls-eend-coreml/optimized/ami/100ms");
    }
};

TEST_F(CallerFoldersTest, ATrailingSeparatorOrABareNameMeansTheFolderAShellUserMeans) {
    platform::coreml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    struct Case {
        const char *family;
        std::string given; // relative to the working folder, or "/" first for a path below it
        std::function<void(const fs::path &given)> call;
        fs::path expected; // relative to the working folder: what must exist afterwards
        fs::path absent;   // what must not (a second copy below the folder itself)
    } cases[] = {
        {"CTC model set, trailing /", "/models/parakeet-ctc-110m-coreml/",
         [](const fs::path &given) {
             CtcModels::load(CtcModels::download(given, CtcModelVariant::ctc110m), CtcModelVariant::ctc110m);
         },
         "models/parakeet-ctc-110m-coreml/vocab.json",
         "models/parakeet-ctc-110m-coreml/parakeet-ctc-110m-coreml"},
        {"CTC model set, bare name", "parakeet-ctc-110m-coreml",
         [](const fs::path &given) {
             CtcModels::load(CtcModels::download(given, CtcModelVariant::ctc110m), CtcModelVariant::ctc110m);
         },
         "parakeet-ctc-110m-coreml/vocab.json", "parakeet-ctc-110m-coreml/parakeet-ctc-110m-coreml"},
        {"online diarizer, trailing /", "/cache/speaker-diarization/",
         [&](const fs::path &given) { DiarizerModels::download(given, cpuOnly); },
         "cache/speaker-diarization/wespeaker_v2.mlmodelc/model.mil",
         "cache/speaker-diarization/speaker-diarization"},
        {"online diarizer, bare name", "speaker-diarization",
         [&](const fs::path &given) { DiarizerModels::download(given, cpuOnly); },
         "speaker-diarization/wespeaker_v2.mlmodelc/model.mil", "speaker-diarization/speaker-diarization"},
        {"LS-EEND, bare name", "lseend-models",
         [](const fs::path &given) {
             LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami,
                                              ModelNames::LSEEND::StepSize::step100ms, given);
         },
         "lseend-models/ls-eend/ami/optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc/model.mil", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.family);
        fs::remove_all(work);
        fs::create_directories(work);
        const CallerWorkingFolder inside(work);
        const fs::path given =
            c.given.starts_with("/") ? fs::path(work.string() + c.given) : fs::path(c.given);
        EXPECT_NO_THROW(c.call(given));
        EXPECT_TRUE(fs::exists(work / c.expected)) << (work / c.expected);
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(work / c.absent)) << "a second copy below the folder given";
        }
    }

    // Offline, the folder given with a trailing "/" is the one the download filled: it loads.
    fs::remove_all(work);
    DiarizerModels::download(work / "speaker-diarization", cpuOnly);
    ModelHub::setOfflineMode(true);
    EXPECT_NO_THROW(DiarizerModels::load(fs::path(work.string() + "/speaker-diarization/"), cpuOnly));
    ModelHub::setOfflineMode(false);
}

// "Compiled folder or package" is decided on the folder as meant: "X.mlmodelc/" is a compiled folder.
TEST_F(CallerFoldersTest, ACompiledFolderWithATrailingSeparatorLoadsAsACompiledFolder) {
    const fs::path model = test_support::sortformerTestModel(folder.path());
    EXPECT_NO_THROW(SortformerModels::load(SortformerConfig::defaultConfig(), fs::path(model.string() + "/"),
                                           platform::coreml::MLComputeUnits::cpuOnly));
}

} // namespace
