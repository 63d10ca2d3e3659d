#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "tests/support/CachedCopyFamilyTable.h"
#include "tests/support/OnExit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace test_support {
namespace {

namespace fs = std::filesystem;

std::string wholeFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void overwrite(const fs::path &path, const std::string &content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

struct Damage {
    std::string name;
    std::function<void(const fs::path &)> apply;
    bool serviceUnavailableOnce = false;
};

std::vector<Damage> damagesFor(const CachedCopyFamily &family) {
    std::vector<Damage> damages;
    const auto html = [](const fs::path &path) { overwrite(path, "<html>not found</html>"); };
    if (family.cut)
        damages.push_back({"cut short", [](const fs::path &path) {
                               const std::string whole = wholeFile(path);
                               overwrite(path, whole.substr(0, whole.size() / 2));
                           }});
    if (family.emptied)
        damages.push_back({"emptied", [](const fs::path &path) { overwrite(path, ""); }});
    // The refetch of a page meets one 503 first: a busy hub is waited out, not taken as the end.
    if (family.htmlBody)
        damages.push_back({"a page in place of the file, one 503 on the refetch", html, true});
    return damages;
}

// Offline a damaged copy is refused with both reasons and left alone; online it is fetched once and
// the call works; the call after asks nothing.
TEST_P(CachedCopyFamiliesTest, ADamagedCachedCopyIsFetchedOnceAndOfflineIsLeftAlone) {
    const CachedCopyFamily &family = GetParam();
    for (const auto &damage : damagesFor(family)) {
        SCOPED_TRACE(damage.name);
        TempFolder folder{"cached-copy-" + family.name};
        ScopedEnv home{"HOME", folder.path().c_str()};
        LocalHub hub{folder.path() / "hub"};
        OnExit release{[&] { hub.releaseHeld(); }};
        ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
        CachedCopyWorld world{hub, folder.path() / "cache"};
        fs::create_directories(world.root);
        const auto keep = family.publishAndCache(world);

        const fs::path cached = world.root / family.cachedFile;
        ASSERT_TRUE(fs::is_regular_file(cached)) << cached;
        const std::string good = wholeFile(cached);
        family.use(world); // the good copy works and asks nothing
        ASSERT_TRUE(hub.requestsFor(family.hubFile).empty());

        damage.apply(cached);
        const std::string damaged = wholeFile(cached);
        {
            DuzezorEduzu::ModelHub::setOfflineMode(true);
            OnExit online{[] { DuzezorEduzu::ModelHub::setOfflineMode(false); }};
            try {
                family.use(world);
                ADD_FAILURE() << "a damaged copy was used offline";
            } catch (const std::exception &error) {
                const std::string text = error.what();
                EXPECT_NE(text.find("cannot be used ("), std::string::npos) << text;
                EXPECT_NE(text.find("the hub cannot be reached (offline mode)"), std::string::npos) << text;
            }
        }
        EXPECT_EQ(wholeFile(cached), damaged) << "offline, nothing is touched";
        EXPECT_TRUE(hub.requestsFor(family.hubFile).empty());

        if (damage.serviceUnavailableOnce)
            hub.script(family.hubFile, {LocalHub::Fault{.status = 503, .retryAfter = "0"}});
        family.use(world);
        EXPECT_EQ(hub.requestsFor(family.hubFile).size(), damage.serviceUnavailableOnce ? 2u : 1u);
        EXPECT_EQ(wholeFile(cached), good);

        const auto requests = hub.requests().size();
        family.use(world);
        EXPECT_EQ(hub.requests().size(), requests) << "a sound copy asks nothing";
    }
}

} // namespace
} // namespace test_support
