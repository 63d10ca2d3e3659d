#include "DuzezorEduzu/Shared/Download/ModelCache.h"

#include "ModelCacheTestSupport.h"
#include "ModelHubTestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using model_cache_test::blob;
using model_cache_test::lfs;
using model_hub_test::readFile;
using model_hub_test::writeFile;

class LegacyAdoptionTest : public model_cache_test::CacheFolderTest {
protected:
    const std::string weight = "weight bytes";
    const std::string mil = "program";
    const std::string vocab = "{\"a\":1}";

    void writeLegacy() {
        writeFile(cache / "Enc.mlmodelc" / "weights" / "weight.bin", weight);
        writeFile(cache / "Enc.mlmodelc" / "model.mil", mil);
        writeFile(cache / "vocab.json", vocab);
    }
    std::vector<RemoteFile> listing() const {
        return {lfs("Enc.mlmodelc/weights/weight.bin", weight), blob("Enc.mlmodelc/model.mil", mil),
                blob("vocab.json", vocab)};
    }
};

TEST_F(LegacyAdoptionTest, ContentsSkipMainMarkedAndPartialFiles) {
    writeLegacy();
    writeFile(cache / "vocab.json.partial", "p");
    writeFile(cache / "vocab.json.partial.etag", "e");
    EXPECT_FALSE(ModelCache::legacyCacheContents(cache, "main"));
    auto contents = ModelCache::legacyCacheContents(cache, "rev");
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->bundles, (ModelCache::NameSet{"Enc.mlmodelc"}));
    EXPECT_EQ(contents->files, (ModelCache::NameSet{"vocab.json"}));
    writeFile(cache / ".duzezoreduzu-revision", "rev\n");
    EXPECT_FALSE(ModelCache::legacyCacheContents(cache, "rev"));
}

TEST_F(LegacyAdoptionTest, MatchingFolderIsKeptAndMarked) {
    writeLegacy();
    writeFile(cache / "vocab.json.partial", "p");
    writeFile(cache / "vocab.json.partial.etag", "e");
    ModelCache::adoptLegacyCache(cache, "rev", listing(), std::nullopt);
    EXPECT_EQ(readFile(cache / "Enc.mlmodelc" / "weights" / "weight.bin"), weight);
    EXPECT_EQ(readFile(cache / "vocab.json"), vocab);
    EXPECT_FALSE(fs::exists(cache / "vocab.json.partial"));
    EXPECT_FALSE(fs::exists(cache / "vocab.json.partial.etag"));
    EXPECT_EQ(readFile(cache / ".duzezoreduzu-revision"), "rev\n");
}

TEST_F(LegacyAdoptionTest, MismatchesAndUnlistedItemsAreDeleted) {
    writeLegacy();
    writeFile(cache / "Enc.mlmodelc" / "model.mil", "stale program"); // one mismatch: the whole bundle goes
    writeFile(cache / "Old.mlmodelc" / "coremldata.bin", "c");        // a bundle nobody lists
    writeFile(cache / "stale.txt", "s");                              // a loose file nobody lists
    writeFile(cache / "stale.txt.partial", "p");
    writeFile(cache / "vocab.json", "{\"a\":2}"); // same size, other content
    ModelCache::adoptLegacyCache(cache, "rev", listing(), std::nullopt);
    EXPECT_FALSE(fs::exists(cache / "Enc.mlmodelc"));
    EXPECT_FALSE(fs::exists(cache / "Old.mlmodelc"));
    EXPECT_FALSE(fs::exists(cache / "stale.txt"));
    EXPECT_FALSE(fs::exists(cache / "stale.txt.partial"));
    EXPECT_FALSE(fs::exists(cache / "vocab.json"));
    EXPECT_EQ(readFile(cache / ".duzezoreduzu-revision"), "rev\n");
}

TEST_F(LegacyAdoptionTest, SubPathAndBundleFolder) {
    writeLegacy();
    std::vector<RemoteFile> listed;
    for (auto file : listing()) {
        file.path = "160ms/" + file.path;
        listed.push_back(file);
    }
    ModelCache::adoptLegacyCache(cache, "rev", listed, std::string("160ms"));
    EXPECT_TRUE(fs::exists(cache / "Enc.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(cache / "vocab.json"));

    // A cache folder that is itself a bundle: one mismatch empties it, then it is marked again.
    const fs::path bundle = folder.path / "Models" / "Solo.mlmodelc";
    writeFile(bundle / "model.mil", "stale");
    writeFile(bundle / "coremldata.bin", "c");
    ModelCache::adoptLegacyCache(bundle, "rev", {blob("model.mil", mil), blob("coremldata.bin", "c")},
                                 std::nullopt);
    EXPECT_FALSE(fs::exists(bundle / "coremldata.bin"));
    EXPECT_EQ(readFile(bundle / ".duzezoreduzu-revision"), "rev\n");
}

TEST_F(LegacyAdoptionTest, LinksInsideTheCacheAreNotFollowed) {
    writeLegacy();
    const fs::path outside = folder.path / "outside";
    writeFile(outside / "precious.txt", "user data");
    fs::create_directory_symlink(outside, cache / "linked");
    fs::create_directory_symlink(outside, cache / "Linked.mlmodelc");
    ModelCache::adoptLegacyCache(cache, "rev", listing(), std::nullopt);
    EXPECT_EQ(readFile(outside / "precious.txt"), "user data");
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "Linked.mlmodelc"))); // the link itself was stale
}

} // namespace
