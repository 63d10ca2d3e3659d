#include "DuzezorEduzu/Shared/Download/ModelCache.h"

#include "ModelCacheTestSupport.h"
#include "ModelHubTestSupport.h"

#include <gtest/gtest.h>

#include <tuple>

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
    const auto aside = ModelCache::adoptLegacyCache(cache, "rev", listing(), std::nullopt);
    EXPECT_EQ(readFile(cache / "Enc.mlmodelc" / "weights" / "weight.bin"), weight);
    EXPECT_EQ(readFile(cache / "vocab.json"), vocab);
    EXPECT_FALSE(fs::exists(cache / "vocab.json.partial"));
    EXPECT_FALSE(fs::exists(cache / "vocab.json.partial.etag"));
    EXPECT_EQ(readFile(cache / ".duzezoreduzu-revision"), "rev\n");
}

// What the listing names and the folder holds otherwise is set aside until the new revision is in: put
// back, marker cleared, when the fetch fails; deleted once it succeeds. What the listing does not name is
// the user's and stays either way.
TEST_F(LegacyAdoptionTest, MismatchesAreSetAsideUntilTheFetchAndUnlistedItemsStay) {
    for (const bool fetched : {false, true}) {
        SCOPED_TRACE(fetched ? "the fetch succeeds" : "the fetch fails");
        fs::remove_all(cache);
        writeLegacy();
        writeFile(cache / "Enc.mlmodelc" / "model.mil", "stale program"); // one mismatch: the whole bundle
        writeFile(cache / "Old.mlmodelc" / "coremldata.bin", "c");        // a bundle nobody lists
        writeFile(cache / "notes.txt", "s");                              // a loose file nobody lists
        writeFile(cache / "notes.txt.partial", "p");
        writeFile(cache / "vocab.json", "{\"a\":2}"); // same size, other content
        writeFile(cache / "vocab.json.partial", "p");
        {
            const auto aside = ModelCache::adoptLegacyCache(cache, "rev", listing(), std::nullopt);
            ASSERT_TRUE(aside);
            EXPECT_FALSE(fs::exists(cache / "Enc.mlmodelc"));
            EXPECT_FALSE(fs::exists(cache / "vocab.json"));
            EXPECT_FALSE(fs::exists(cache / "vocab.json.partial"));
            EXPECT_EQ(readFile(cache / ".duzezoreduzu-revision"), "rev\n");
            if (fetched) {
                writeFile(cache / "Enc.mlmodelc" / "model.mil", mil);
                aside->discard();
            } else {
                writeFile(cache / "Enc.mlmodelc" / "model.mil", "half a fetch");
            }
        }
        EXPECT_EQ(readFile(cache / "Enc.mlmodelc" / "model.mil"), fetched ? mil : "stale program");
        EXPECT_EQ(fs::exists(cache / "vocab.json"), !fetched);
        EXPECT_EQ(fs::exists(cache / ".duzezoreduzu-revision"), fetched);
        EXPECT_EQ(readFile(cache / "Old.mlmodelc" / "coremldata.bin"), "c");
        EXPECT_EQ(readFile(cache / "notes.txt"), "s");
        EXPECT_EQ(readFile(cache / "notes.txt.partial"), "p");
        for (const auto &entry : fs::recursive_directory_iterator(cache))
            EXPECT_EQ(entry.path().filename().string().find(".unusable"), std::string::npos) << entry.path();
    }
}

TEST_F(LegacyAdoptionTest, SubPathAndBundleFolder) {
    writeLegacy();
    std::vector<RemoteFile> listed;
    for (auto file : listing()) {
        file.path = "160ms/" + file.path;
        listed.push_back(file);
    }
    const auto adopted = ModelCache::adoptLegacyCache(cache, "rev", listed, std::string("160ms"));
    EXPECT_TRUE(fs::exists(cache / "Enc.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(cache / "vocab.json"));

    // A cache folder that is itself a bundle: one mismatch sets it aside whole, then it is marked again;
    // a failed fetch puts the old bundle back as it was.
    const fs::path bundle = folder.path / "Models" / "Solo.mlmodelc";
    writeFile(bundle / "model.mil", "stale");
    writeFile(bundle / "coremldata.bin", "c");
    {
        const auto aside = ModelCache::adoptLegacyCache(
            bundle, "rev", {blob("model.mil", mil), blob("coremldata.bin", "c")}, std::nullopt);
        EXPECT_FALSE(fs::exists(bundle / "coremldata.bin"));
        EXPECT_EQ(readFile(bundle / ".duzezoreduzu-revision"), "rev\n");
    }
    EXPECT_EQ(readFile(bundle / "model.mil"), "stale");
    EXPECT_FALSE(fs::exists(bundle / ".duzezoreduzu-revision"));
}

// A model package is one model as a compiled one is: a mismatch in it sets it aside whole, inside the cache
// folder or as the folder itself, and a failed fetch puts it back as it was.
TEST_F(LegacyAdoptionTest, ModelPackagesGoAsideWhole) {
    const fs::path itself = folder.path / "Models" / "Solo.mlpackage";
    for (const auto &[at, package, prefix] : {std::tuple{cache, cache / "Enc.mlpackage", std::string("Enc.mlpackage/")},
                                              std::tuple{itself, itself, std::string()}}) {
        SCOPED_TRACE(at.filename().string());
        writeFile(package / "Manifest.json", "manifest");
        writeFile(package / "Data" / "weights.bin", "stale");
        {
            const auto aside = ModelCache::adoptLegacyCache(
                at, "rev", {blob(prefix + "Manifest.json", "manifest"), blob(prefix + "Data/weights.bin", "fresh!")},
                std::nullopt);
            ASSERT_TRUE(aside);
            EXPECT_FALSE(fs::exists(package / "Manifest.json")) << "the matching file stays without its bundle";
            EXPECT_EQ(readFile(at / ".duzezoreduzu-revision"), "rev\n");
        }
        EXPECT_EQ(readFile(package / "Manifest.json"), "manifest");
        EXPECT_EQ(readFile(package / "Data" / "weights.bin"), "stale");
        EXPECT_FALSE(fs::exists(at / ".duzezoreduzu-revision"));
    }
}

TEST_F(LegacyAdoptionTest, LinksInsideTheCacheAreNotFollowed) {
    writeLegacy();
    const fs::path outside = folder.path / "outside";
    writeFile(outside / "precious.txt", "user data");
    fs::create_directory_symlink(outside, cache / "linked");
    fs::create_directory_symlink(outside, cache / "Linked.mlmodelc");
    const auto aside = ModelCache::adoptLegacyCache(cache, "rev", listing(), std::nullopt);
    EXPECT_EQ(readFile(outside / "precious.txt"), "user data");
    // A bundle the listing does not name, linked by the user: theirs, left in place.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(cache / "Linked.mlmodelc")));
}

} // namespace
