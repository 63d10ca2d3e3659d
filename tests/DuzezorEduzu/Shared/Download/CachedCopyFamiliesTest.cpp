#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "tests/support/CachedCopyFamilyTable.h"
#include "tests/support/OnExit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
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

// What stands at a place, told without opening it (a pipe would wait for a writer).
std::string entryState(const fs::path &path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (fs::is_symlink(status))
        return "link to " + fs::read_symlink(path).string();
    if (fs::is_directory(status)) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string text = "folder:";
        for (const auto &name : names)
            text += " " + name;
        return text;
    }
    if (fs::is_fifo(status))
        return "pipe";
    if (fs::is_regular_file(status))
        return "file of " + wholeFile(path);
    return "nothing";
}

// Entries beside the cached file that carry its name (set-aside copies, temporary files, locks).
std::vector<std::string> namesakes(const fs::path &cached) {
    const std::string name = cached.filename().string();
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(cached.parent_path())) {
        const std::string other = entry.path().filename().string();
        if (other != name && (other.starts_with("." + name) || other.starts_with(name + ".")))
            found.push_back(other);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The damaged place as a whole: the entry and whatever lies beside it under its name.
std::string placeState(const fs::path &cached) {
    std::string state = entryState(cached);
    for (const auto &name : namesakes(cached))
        state += "; " + name + ": " + entryState(cached.parent_path() / name);
    return state;
}

void replaceEntry(const fs::path &path) {
    fs::remove_all(path);
}

struct Damage {
    std::string name;
    // The cached file, and an empty folder a link may lead into.
    std::function<void(const fs::path &cached, const fs::path &elsewhere)> apply;
    bool serviceUnavailableOnce = false;
    // An entry that is no file: a family may take it for a missing file, whose download offline
    // refuses in its own words; either way nothing is touched.
    bool noFile = false;
};

std::vector<Damage> damagesFor(const CachedCopyFamily &family) {
    std::vector<Damage> damages;
    const auto cutShort = [](const fs::path &path, const fs::path &) {
        const std::string whole = wholeFile(path);
        overwrite(path, whole.substr(0, whole.size() / 2));
    };
    const auto html = [](const fs::path &path, const fs::path &) { overwrite(path, "<html>not found</html>"); };
    if (family.cut)
        damages.push_back({"cut short", cutShort});
    if (family.emptied)
        damages.push_back({"emptied", [](const fs::path &path, const fs::path &) { overwrite(path, ""); }});
    // The refetch of a page meets one 503 first: a busy hub is waited out, not taken as the end.
    if (family.htmlBody)
        damages.push_back({"a page in place of the file, one 503 on the refetch", html, true});
    if (family.longer)
        damages.push_back({"longer than published", [](const fs::path &path, const fs::path &) {
                               overwrite(path, wholeFile(path) + std::string(5000, '\x7f'));
                           }});
    for (const auto &contents : family.wrongContents)
        damages.push_back({"holding " + contents, [contents](const fs::path &path, const fs::path &) {
                               overwrite(path, contents);
                           }});
    // Entries that are no file: each one is the cache's own, replaced and never followed.
    if (family.noFileEntries) {
    damages.push_back({"a dangling link", [](const fs::path &path, const fs::path &elsewhere) {
                           replaceEntry(path);
                           fs::create_symlink(elsewhere / path.filename(), path);
                       },
                       false, true});
    damages.push_back({"an empty folder", [](const fs::path &path, const fs::path &) {
                           replaceEntry(path);
                           fs::create_directory(path);
                       },
                       false, true});
    damages.push_back({"a folder with a file", [](const fs::path &path, const fs::path &) {
                           replaceEntry(path);
                           fs::create_directory(path);
                           overwrite(path / "inside", "kept until the new copy is in");
                       },
                       false, true});
    damages.push_back({"a pipe", [](const fs::path &path, const fs::path &) {
                           replaceEntry(path);
                           ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                       },
                       false, true});
    }
    // A copy an earlier recovery set aside and never deleted (its process stopped), beside a cut copy.
    if (family.cut)
        damages.push_back({"cut short, beside a leftover set-aside copy",
                           [cutShort](const fs::path &path, const fs::path &elsewhere) {
                               const fs::path leftover =
                                   path.parent_path() / ("." + path.filename().string() + "." +
                                                         DuzezorEduzu::temporaryName("unusable"));
                               fs::create_directory(leftover);
                               overwrite(leftover / "inside", "an old copy");
                               cutShort(path, elsewhere);
                           }});
    return damages;
}

// One family row, published, cached and used once, with the table's hub as the registry. The family's
// files are kept as they are then, and put back before each damage: every damage of the row starts from
// the same cache without writing the family's models again.
struct FamilyRun {
    explicit FamilyRun(const CachedCopyFamily &family)
        : folder("cached-copy-" + family.name), home("HOME", folder.path().c_str()),
          hub(folder.path() / "hub"), release{[this] { hub.releaseHeld(); }},
          registryURL("REGISTRY_URL", hub.baseURL()), world{hub, folder.path() / "cache"},
          elsewhere(folder.path() / "elsewhere"), pristine(folder.path() / "pristine") {
        fs::create_directories(world.root);
        fs::create_directories(elsewhere);
        keep = family.publishAndCache(world);
        cached = world.root / family.cachedFile;
        if (!fs::is_regular_file(cached))
            throw std::runtime_error("the family cached no file at " + cached.string());
        good = wholeFile(cached);
        family.use(world); // the good copy works and asks nothing
        if (!hub.requestsFor(family.hubFile).empty())
            throw std::runtime_error("a good copy asked the hub for it");
        fs::create_directories(pristine);
        for (const auto &entry : familyEntries())
            fs::copy(entry, pristine / entry.filename(),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // The cache as the family left it, in place of whatever the damage before left.
    void restore() const {
        for (const auto &entry : familyEntries())
            fs::remove_all(entry);
        for (const auto &entry : fs::directory_iterator(pristine))
            fs::copy(entry.path(), folder.path() / entry.path().filename(),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const auto &entry : fs::directory_iterator(elsewhere))
            fs::remove_all(entry.path());
    }

    // What the family keeps in the run's folder: all but the hub's files and the run's own places.
    std::vector<fs::path> familyEntries() const {
        std::vector<fs::path> entries;
        for (const auto &entry : fs::directory_iterator(folder.path()))
            if (entry.path() != hub.root() && entry.path() != elsewhere && entry.path() != pristine)
                entries.push_back(entry.path());
        return entries;
    }

    std::size_t requestsForFile(const CachedCopyFamily &family) const {
        return hub.requestsFor(family.hubFile).size();
    }

    TempFolder folder;
    ScopedEnv home;
    LocalHub hub;
    OnExit release;
    ScopedEnv registryURL;
    CachedCopyWorld world;
    fs::path elsewhere;
    fs::path pristine;
    std::shared_ptr<void> keep;
    fs::path cached;
    std::string good;
};

// What every recovery leaves: the published file in place of the damaged entry, nothing written
// through a link, nothing left beside it.
void expectRecovered(const CachedCopyFamily &family, const FamilyRun &run, const std::string &good) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run.cached))) << entryState(run.cached);
    if (family.meaning)
        EXPECT_EQ(family.meaning(wholeFile(run.cached)), family.meaning(good));
    else
        EXPECT_EQ(wholeFile(run.cached), good);
    EXPECT_TRUE(fs::is_empty(run.elsewhere)) << "a link was followed";
    EXPECT_EQ(namesakes(run.cached), std::vector<std::string>{}) << "left beside the copy";
}

// Offline a damaged copy is refused with both reasons and left alone; online it is fetched once and
// the call works; the call after asks nothing.
TEST_P(CachedCopyFamiliesTest, ADamagedCachedCopyIsFetchedOnceAndOfflineIsLeftAlone) {
    const CachedCopyFamily &family = GetParam();
    FamilyRun run(family);
    for (const auto &damage : damagesFor(family)) {
        SCOPED_TRACE(damage.name);
        run.restore();
        const std::size_t before = run.requestsForFile(family);
        damage.apply(run.cached, run.elsewhere);
        const std::string damaged = placeState(run.cached);
        {
            DuzezorEduzu::ModelHub::setOfflineMode(true);
            OnExit online{[] { DuzezorEduzu::ModelHub::setOfflineMode(false); }};
            try {
                family.use(run.world);
                ADD_FAILURE() << "a damaged copy was used offline";
            } catch (const std::exception &error) {
                const std::string text = error.what();
                EXPECT_NE(text.find("offline"), std::string::npos) << text;
                if (!damage.noFile) {
                    EXPECT_NE(text.find("cannot be used ("), std::string::npos) << text;
                    EXPECT_NE(text.find("the hub cannot be reached (offline mode)"), std::string::npos) << text;
                }
            }
        }
        EXPECT_EQ(placeState(run.cached), damaged) << "offline, nothing is touched";
        EXPECT_EQ(run.requestsForFile(family), before);

        if (damage.serviceUnavailableOnce)
            run.hub.script(family.hubFile, {LocalHub::Fault{.status = 503, .retryAfter = "0"}});
        family.use(run.world);
        EXPECT_EQ(run.requestsForFile(family) - before, damage.serviceUnavailableOnce ? 2u : 1u);
        expectRecovered(family, run, run.good);

        const auto requests = run.hub.requests().size();
        family.use(run.world);
        EXPECT_EQ(run.hub.requests().size(), requests) << "a sound copy asks nothing";
    }
}

// Callers that meet one damaged copy at once recover it once between them: each one waits for the
// recovery under way and uses its result. A damage to the content and two entries that are no file
// keep the table's time small.
TEST_P(CachedCopyFamiliesTest, CallersMeetingOneDamagedCopyFetchItOnce) {
    const CachedCopyFamily &family = GetParam();
    constexpr int callers = 8;
    FamilyRun run(family);
    const auto damages = damagesFor(family);
    for (const auto &damage : damages) {
        if (damage.serviceUnavailableOnce ||
            (damage.name != damages.front().name && damage.name != "a dangling link" && damage.name != "a pipe"))
            continue;
        SCOPED_TRACE(damage.name);
        run.restore();
        const std::size_t before = run.requestsForFile(family);
        damage.apply(run.cached, run.elsewhere);

        std::vector<std::string> failures(callers);
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < callers; ++i)
                threads.emplace_back([&, i] {
                    try {
                        family.use(run.world);
                    } catch (const std::exception &error) {
                        failures[static_cast<std::size_t>(i)] = error.what();
                    }
                });
        }
        EXPECT_EQ(failures, std::vector<std::string>(callers));
        EXPECT_EQ(run.requestsForFile(family) - before, 1u);
        expectRecovered(family, run, run.good);
    }
}

} // namespace
} // namespace test_support
