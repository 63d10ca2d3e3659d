#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelFolderDownload.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include "ModelCacheTestSupport.h"
#include "ModelHubTestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace cache_deletion_test {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using model_cache_test::blob;
using model_hub_test::readFile;
using model_hub_test::writeFile;

// A repository folder holding ordinary items beside links: one on the way to the user's own folder, one
// that is itself a listed item, and one that names nothing.
class CacheDeletionTest : public model_hub_test::HubTest {
protected:
    fs::path root = folder.path / "models";
    fs::path cache = root / std::string(folderName(Repo::fsmnVad));
    fs::path outside = folder.path / "outside";

    const ModelHub::NameSet names{"linked/precious.txt", "linked/Kept.mlmodelc", "itemlink", "dangling",
                                  "ordinary.txt",        "Ordinary.mlmodelc"};

    void build() {
        std::error_code ignored;
        fs::remove_all(cache, ignored);
        fs::remove_all(outside, ignored);
        writeFile(outside / "precious.txt", "user data");
        writeFile(outside / "precious.txt.partial", "user partial");
        writeFile(outside / "Kept.mlmodelc" / "coremldata.bin", "user model");
        writeFile(cache / "ordinary.txt", "stale");
        writeFile(cache / "Ordinary.mlmodelc" / "coremldata.bin", "stale");
        fs::create_directory_symlink(outside, cache / "linked");
        fs::create_directory_symlink(outside, cache / "itemlink");
        fs::create_directory_symlink(folder.path / "nowhere", cache / "dangling");
    }
    // Every name listed with content other than what lies there.
    std::vector<RemoteFile> staleListing() const {
        return {blob("linked/precious.txt", "hub"),
                blob("linked/Kept.mlmodelc/coremldata.bin", "hub"),
                blob("itemlink", "hub"),
                blob("dangling", "hub"),
                blob("ordinary.txt", "hub"),
                blob("Ordinary.mlmodelc/coremldata.bin", "hub")};
    }
};

TEST_F(CacheDeletionTest, DeletionsNeverReachPastALinkInTheCacheFolder) {
    const struct {
        const char *what;
        std::function<void()> remove;
        bool removesItems;
        // The item past the link whose deletion is refused, with a line in the log.
        std::string refused = "linked/precious.txt";
    } cases[] = {
        {"purge after a failed load", [&] { ModelHub::purgeCachedItems(cache, names, {}); }, true},
        // Adoption sets the stale items aside until the fetch is in (here: it succeeded), and drops the
        // listed files' transfer leftovers: the one past the link is refused.
        {"legacy adoption",
         [&] {
             if (const auto aside = ModelCache::adoptLegacyCache(cache, "rev", staleListing(), std::nullopt))
                 aside->discard();
         },
         true, "linked/precious.txt.partial"},
        {"forced re-fetch",
         [&] {
             ModelFolderRequest request(Repo::fsmnVad, root);
             request.requiredFiles = names;
             // The hub has no such repository: the fetch fails, and what it would have replaced stays.
             EXPECT_ANY_THROW(ModelFolderDownload::ensure(request, true, {}, options));
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        build();
        model_hub_test::LogCapture log;
        c.remove();

        EXPECT_EQ(readFile(outside / "precious.txt"), "user data");
        EXPECT_EQ(readFile(outside / "precious.txt.partial"), "user partial");
        EXPECT_EQ(readFile(outside / "Kept.mlmodelc" / "coremldata.bin"), "user model");
        EXPECT_TRUE(log.has("Refusing to delete " + (cache / c.refused).string() + ": " +
                            (cache / "linked").string() + " is a symbolic link"));
        EXPECT_TRUE(fs::is_symlink(cache / "linked"));
        // A listed link goes as a link; ordinary items go as before.
        for (const char *gone : {"itemlink", "dangling", "ordinary.txt", "Ordinary.mlmodelc"})
            EXPECT_EQ(fs::exists(fs::symlink_status(cache / gone)), !c.removesItems) << gone;
    }
}

} // namespace cache_deletion_test
