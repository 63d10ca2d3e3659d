#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"

#include "ModelHubTestSupport.h"

namespace model_completeness_test {

using DuzezorEduzu::ModelCompleteness;
namespace fs = std::filesystem;
using model_hub_test::writeFile;
using model_hub_test::writeTinyModel;

class ModelCompletenessTest : public testing::Test {
protected:
    download_test::TestFolder folder;
};

// A transfer lands a bundle file by file, in listing order; only the whole bundle counts.
TEST_F(ModelCompletenessTest, ABundleCountsOnceItsProgramAndEveryReferencedWeightFileAreThere) {
    const struct {
        const char *what;
        std::function<void(const fs::path &bundle)> damage;
        bool complete;
    } cases[] = {
        {"whole", [](const fs::path &) {}, true},
        {"no weights yet", [](const fs::path &b) { fs::remove(b / "weights" / "weight.bin"); }, false},
        {"no program yet", [](const fs::path &b) { fs::remove(b / "model.mil"); }, false},
        {"no marker", [](const fs::path &b) { fs::remove(b / "coremldata.bin"); }, false},
        {"a transfer still open inside",
         [](const fs::path &b) { writeFile(b / "weights" / "weight.bin.partial", "x"); }, false},
        {"only the folder", [](const fs::path &b) { fs::remove_all(b), fs::create_directories(b); }, false},
        {"a weight file named outside the bundle",
         [](const fs::path &b) {
             writeFile(b / "model.mil", "BLOBFILE(path = string(\"@model_path/../other/weight.bin\"))");
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path bundle = writeTinyModel(folder.path / c.what, "Model.mlmodelc");
        c.damage(bundle);
        EXPECT_EQ(ModelCompleteness::isCompleteBundle(bundle), c.complete);
        EXPECT_EQ(ModelCompleteness::incompleteItems(bundle.parent_path(), {"Model.mlmodelc"}).empty(),
                  c.complete);
    }
}

TEST_F(ModelCompletenessTest, OtherNamesCountByPresenceAndTheListIsSorted) {
    writeTinyModel(folder.path, "B.mlmodelc");
    writeFile(folder.path / "vocab.json", "{}");
    fs::create_directories(folder.path / "A.mlmodelc");
    EXPECT_EQ(ModelCompleteness::incompleteItems(folder.path,
                                                 {"vocab.json", "B.mlmodelc", "A.mlmodelc", "tokens.txt"}),
              (std::vector<std::string>{"A.mlmodelc", "tokens.txt"}));
    EXPECT_TRUE(ModelCompleteness::isComplete(folder.path, {"vocab.json", "B.mlmodelc"}));
    EXPECT_TRUE(ModelCompleteness::hasCompleteModel(folder.path, "B"));
    EXPECT_FALSE(ModelCompleteness::hasCompleteModel(folder.path, "A"));
}

} // namespace model_completeness_test
