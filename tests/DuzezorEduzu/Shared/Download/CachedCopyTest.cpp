#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "platform/coreml/MLModelError.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using download_test::readFile;
using download_test::TestFolder;
using download_test::writeFile;
using model_hub_test::OfflineScope;

// A cached file whose reader wants "good"; the hub hands out `served` (or fails).
struct CachedVoiceStandIn {
    fs::path file;
    std::string served = "good";
    bool fetchFails = false;
    int fetches = 0;
    int uses = 0;

    CachedCopy copy() {
        return {"test voice",
                {file},
                [this] {
                    ++fetches;
                    if (fetchFails)
                        throw std::runtime_error("hub unreachable");
                    writeFile(file, served);
                },
                nullptr,
                {}};
    }
    std::string use() {
        ++uses;
        const std::string text = readFile(file);
        if (text != "good")
            throw std::runtime_error("bad voice header");
        return text;
    }
};

std::string cachedCopyThrownText(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "";
}

TEST(CachedCopyTest, AnUnusableCopyIsFetchedOnceAndTheReasonsAreKept) {
    TestFolder folder;
    struct Case {
        const char *what;
        std::string cached;
        std::string served;
        bool fetchFails;
        bool offline;
        int fetches;
        std::string fileAfter;
        std::vector<std::string> inError; // empty: the call works
    } cases[] = {
        {"damaged copy, good hub", "go", "good", false, false, 1, "good", {}},
        {"good copy", "good", "good", false, false, 0, "good", {}},
        {"offline",
         "go",
         "good",
         false,
         true,
         0,
         "go",
         {"bad voice header", "the hub cannot be reached (offline mode)"}},
        {"refetch fails", "go", "good", true, false, 1, "go", {"bad voice header", "hub unreachable"}},
        // The fresh copy's own failure, as its reader raised it.
        {"refetched copy bad too", "go", "<html>", false, false, 1, "<html>", {"bad voice header"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CachedVoiceStandIn cached{folder.path / "voices" / "af_heart.bin", c.served, c.fetchFails};
        writeFile(cached.file, c.cached);
        OfflineScope offline(c.offline);
        const std::string error =
            cachedCopyThrownText([&] { cached.copy().use<std::string>([&] { return cached.use(); }); });
        EXPECT_EQ(cached.fetches, c.fetches);
        EXPECT_EQ(readFile(cached.file), c.fileAfter);
        for (const auto &part : c.inError)
            EXPECT_NE(error.find(part), std::string::npos) << error;
        if (c.inError.empty()) {
            EXPECT_EQ(error, "");
        }
        // Nothing set aside is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(cached.file.parent_path()), fs::directory_iterator()),
                  1);
    }
}

TEST(CachedCopyTest, AStopOrAModelThisRuntimeCannotRunCostsNoCachedFile) {
    TestFolder folder;
    const std::exception_ptr failures[] = {
        std::make_exception_ptr(CancellationError()),
        std::make_exception_ptr(platform::coreml::MLUnsupportedModelError("no_such_operation")),
    };
    for (const auto &failure : failures) {
        CachedVoiceStandIn cached{folder.path / "model.bin"};
        writeFile(cached.file, "kept");
        EXPECT_ANY_THROW(cached.copy().use<void>([&] { std::rethrow_exception(failure); }));
        EXPECT_EQ(cached.fetches, 0);
        EXPECT_EQ(readFile(cached.file), "kept");
    }
}

TEST(CachedCopyTest, SetAsideCopiesComeBackUnlessDiscarded) {
    TestFolder folder;
    const fs::path bundle = folder.path / "Encoder.mlmodelc";
    writeFile(bundle / "coremldata.bin", "old");
    {
        SetAside aside({bundle, folder.path / "absent.json"});
        EXPECT_FALSE(fs::exists(bundle));
        writeFile(bundle / "coremldata.bin.partial", "half"); // what a failed fetch leaves
    }
    EXPECT_EQ(readFile(bundle / "coremldata.bin"), "old");
    EXPECT_FALSE(fs::exists(bundle / "coremldata.bin.partial"));
    {
        SetAside aside({bundle});
        writeFile(bundle / "coremldata.bin", "new");
        aside.discard();
    }
    EXPECT_EQ(readFile(bundle / "coremldata.bin"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

TEST(CallerFolderTest, FoldersMeanWhatAShellUserMeans) {
    const fs::path here = fs::current_path();
    struct Case {
        fs::path given;
        fs::path meant;
    } cases[] = {
        {"/data/models/", "/data/models"},
        {"/data/models//", "/data/models"},
        {"/data/./models", "/data/models"},
        {"models", here / "models"},
        {"./models/", here / "models"},
        {"a/../models", here / "a" / ".." / "models"}, // past a link ".." is the file system's
        {"/", "/"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(callerFolder(c.given), c.meant) << c.given;
}

} // namespace
