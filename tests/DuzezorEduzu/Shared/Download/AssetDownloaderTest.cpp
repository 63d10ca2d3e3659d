#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include "DownloadTestSupport.h"
#include "tests/support/LocalHub.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <type_traits>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using download_test::readFile;
using download_test::TestFolder;
using test_support::LocalHub;

const std::string voicesRepo = "owner/voices";
// The reader of these test assets takes any text.
const HubFileCheck anyText = HubFileCheck::ofBytes([](std::string_view) {});

// No fetch without its reader's check: a descriptor that leaves it out, a check built from nothing and a
// fetch of data without one do not compile.
static_assert(!std::is_default_constructible_v<HubFileCheck>);
static_assert(!std::is_constructible_v<AssetDownloader::Descriptor, std::string, std::string, fs::path, bool,
                                       AssetDownloader::TransferMode>);
static_assert(!std::is_invocable_v<decltype(&AssetDownloader::fetchData), const std::string &,
                                   const std::string &, const URLSession &, const AppLogger &, std::stop_token>);
static_assert(!std::is_invocable_v<decltype(&AssetDownloader::fetchInto), const std::string &,
                                   const std::string &, const URLSession &, const AppLogger &, const fs::path &,
                                   std::stop_token>);
const AppLogger assetLogger("AssetDownloaderTest");

class AssetDownloaderTest : public testing::Test {
protected:
    TestFolder folder;
    LocalHub hub{folder.path / "hub"};
    URLSession session;

    AssetDownloader::Descriptor descriptor(const std::string &file, fs::path destination, bool skipIfExists,
                                           AssetDownloader::TransferMode mode) {
        return {"voice " + file, hub.baseURL() + LocalHub::resolvePath(voicesRepo, "main", file),
                std::move(destination), skipIfExists, std::move(mode), anyText};
    }
};

TEST_F(AssetDownloaderTest, FetchesIntoNewFoldersInBothModes) {
    hub.addFile(voicesRepo, "af_heart.bin", "voice pack");
    for (auto mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
        const fs::path destination =
            folder.path / "cache" / (mode.value.index() == 0 ? "a" : "b") / "af_heart.bin";
        EXPECT_EQ(AssetDownloader::ensure(descriptor("af_heart.bin", destination, false, mode), session,
                                          assetLogger, {}),
                  destination);
        EXPECT_EQ(readFile(destination), "voice pack");
        // Fetched again and replaced when not told to skip.
        hub.addFile(voicesRepo, "af_heart.bin", "newer pack");
        AssetDownloader::ensure(descriptor("af_heart.bin", destination, false, mode), session, assetLogger, {});
        EXPECT_EQ(readFile(destination), "newer pack");
        hub.addFile(voicesRepo, "af_heart.bin", "voice pack");
        // Nothing but the destination (no stray temporary files) is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()),
                  1);
    }
}

TEST_F(AssetDownloaderTest, SkipsAnExistingFileWithoutTouchingTheNetwork) {
    const fs::path destination = folder.path / "have.bin";
    std::ofstream(destination) << "local";
    const auto before = hub.requests().size();
    AssetDownloader::ensure(
        descriptor("missing.bin", destination, true, AssetDownloader::TransferMode::data()), session,
        assetLogger, {});
    EXPECT_EQ(hub.requests().size(), before);
    EXPECT_EQ(readFile(destination), "local");
}

TEST_F(AssetDownloaderTest, NonSuccessStatusLeavesTheDestinationAlone) {
    hub.addFile(voicesRepo, "ok.bin", "x");
    hub.script(LocalHub::resolvePath(voicesRepo, "main", "ok.bin"), {LocalHub::Fault{.status = 304}});
    for (auto mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
        const fs::path destination = folder.path / "out" / "missing.bin";
        try {
            AssetDownloader::ensure(descriptor("missing.bin", destination, false, mode), session,
                                    assetLogger, {});
            FAIL();
        } catch (const AssetDownloader::Error &error) {
            // The hub's own words from its error document are part of the report.
            EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading voice missing.bin "
                                       "(the hub said: Entry not found)");
            EXPECT_EQ(error.statusCode(), 404);
            EXPECT_EQ(error.hubMessage(), std::optional<std::string>("Entry not found"));
        }
        EXPECT_FALSE(fs::exists(destination));
    }
    try {
        AssetDownloader::fetchData(hub.baseURL() + LocalHub::resolvePath(voicesRepo, "main", "ok.bin"),
                                   "lexicon", session, assetLogger, anyText, {});
        FAIL();
    } catch (const AssetDownloader::Error &error) {
        EXPECT_EQ(error.statusCode(), 304);
    }
    auto bytes = AssetDownloader::fetchData(
        hub.baseURL() + LocalHub::resolvePath(voicesRepo, "main", "ok.bin"), "lexicon", session, assetLogger,
        anyText, {});
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "x");
}

// A portal or an error page answered with 200 would be stored and trusted by every later existence test.
TEST_F(AssetDownloaderTest, AnEmptyBodyOrAWebPageIsRefusedLikeAnErrorStatus) {
    const struct {
        const char *what;
        LocalHub::Fault fault;
    } cases[] = {
        {"empty", {.status = 200, .body = ""}},
        {"declared as a page", {.status = 200, .body = "{}", .contentType = "text/html; charset=utf-8"}},
        {"a page by its start", {.status = 200, .body = "\n  <!DOCTYPE HTML><html><body>Sign in</body>"}},
    };
    hub.addFile(voicesRepo, "af_heart.bin", "voice pack");
    const std::string path = LocalHub::resolvePath(voicesRepo, "main", "af_heart.bin");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (auto mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
            hub.script(path, {c.fault});
            const fs::path destination = folder.path / "out" / "af_heart.bin";
            EXPECT_THROW(AssetDownloader::ensure(descriptor("af_heart.bin", destination, false, mode),
                                                 session, assetLogger, {}),
                         AssetDownloader::Error);
            EXPECT_FALSE(fs::exists(destination));
        }
        hub.script(path, {c.fault});
        EXPECT_THROW(AssetDownloader::fetchData(hub.baseURL() + path, "voice", session, assetLogger, anyText, {}),
                     AssetDownloader::Error);
    }
    // The same answer without the fault is a voice pack.
    auto bytes = AssetDownloader::fetchData(hub.baseURL() + path, "voice", session, assetLogger, anyText, {});
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "voice pack");
}

TEST_F(AssetDownloaderTest, HandlerFailuresAreReported) {
    hub.addFile(voicesRepo, "v.bin", "v");
    auto failing =
        AssetDownloader::TransferMode::data([](const std::vector<std::uint8_t> &, const fs::path &) {
            throw std::runtime_error("writer failed");
        });
    EXPECT_THROW(AssetDownloader::ensure(descriptor("v.bin", folder.path / "v.bin", false, failing), session,
                                         assetLogger, {}),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(folder.path / "v.bin"));
}

} // namespace

namespace {

TEST_F(AssetDownloaderTest, SkipIfExistsCountsOnlyARegularFile) {
    hub.addFile(voicesRepo, "af_heart.bin", "voice pack");
    // A folder or a pipe at the destination is no asset: it is fetched, never returned as one.
    const std::function<void(const fs::path &)> makers[] = {
        [](const fs::path &at) { fs::create_directories(at); },
        [](const fs::path &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
    };
    for (const auto &make : makers) {
        const fs::path destination = folder.path / "skip" / "af_heart.bin";
        fs::remove_all(destination.parent_path());
        fs::create_directories(destination.parent_path());
        make(destination);
        AssetDownloader::ensure(
            descriptor("af_heart.bin", destination, true, AssetDownloader::TransferMode::file()), session,
            assetLogger, {});
        EXPECT_TRUE(fs::is_regular_file(destination));
        EXPECT_EQ(readFile(destination), "voice pack");
    }
}

TEST_F(AssetDownloaderTest, ABodyItsReaderRefusesIsNeverStored) {
    hub.addFile(voicesRepo, "af_heart.bin", "not a voice");
    const HubFileCheck check = HubFileCheck::ofFile([](const fs::path &file) {
        if (readFile(file).rfind("VOICE", 0) != 0)
            throw std::runtime_error("no voice header");
    });
    for (auto mode : {AssetDownloader::TransferMode::data(), AssetDownloader::TransferMode::file()}) {
        const fs::path destination = folder.path / "checked" / "af_heart.bin";
        fs::create_directories(destination.parent_path());
        download_test::writeFile(destination, "VOICE old");
        auto wanted = descriptor("af_heart.bin", destination, false, mode);
        wanted.check = check;
        try {
            AssetDownloader::ensure(wanted, session, assetLogger, {});
            FAIL();
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find("no voice header"), std::string::npos) << error.what();
        }
        EXPECT_EQ(readFile(destination), "VOICE old");
        EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()),
                  1);
    }
    // A fetch of data runs the same check, naming the file and its address.
    const std::string url = hub.baseURL() + LocalHub::resolvePath(voicesRepo, "main", "af_heart.bin");
    try {
        AssetDownloader::fetchData(url, "voice af_heart", session, assetLogger, check, {});
        FAIL();
    } catch (const UnusableBody &error) {
        EXPECT_STREQ(error.what(), ("The body received for voice af_heart from " + url +
                                    " cannot be used: no voice header").c_str());
    }
}

// The refusal carries the reader's own error, so a family hands its caller that error as it is.
TEST_F(AssetDownloaderTest, ARefusedBodyCarriesTheReadersOwnError) {
    struct ReaderError : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    hub.addFile(voicesRepo, "af_heart.bin", "not a voice");
    const std::string url = hub.baseURL() + LocalHub::resolvePath(voicesRepo, "main", "af_heart.bin");
    const HubFileCheck checks[] = {
        HubFileCheck::ofBytes([](std::string_view) { throw ReaderError("voice: no header"); }),
        HubFileCheck::ofFile([](const fs::path &) { throw ReaderError("voice: no header"); }),
    };
    for (const auto &check : checks) {
        try {
            AssetDownloader::fetchData(url, "voice af_heart", session, assetLogger, check, {});
            ADD_FAILURE() << "fetched";
        } catch (const UnusableBody &refused) {
            EXPECT_EQ(refused.reason(), "voice: no header");
            EXPECT_THROW(refused.rethrowRefusal(), ReaderError);
        }
    }
}

// Checked and stored by one write: a check of files reads the very file that is then put in place, under
// the file's own name (so what the reader says names it), beside the destination.
TEST_F(AssetDownloaderTest, TheCheckedCopyIsTheStoredOne) {
    hub.addFile(voicesRepo, "af_heart.bin", "VOICE new");
    const fs::path destination = folder.path / "stored" / "af_heart.bin";
    fs::create_directories(destination.parent_path());
    struct Seen {
        fs::path path;
        ino_t inode = 0;
    } seen;
    const HubFileCheck check = HubFileCheck::ofFile([&](const fs::path &file) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        seen = {file, info.st_ino};
    });
    const auto storedInode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(destination.c_str(), &info), 0);
        return info.st_ino;
    };
    const std::string url = hub.baseURL() + LocalHub::resolvePath(voicesRepo, "main", "af_heart.bin");
    const std::function<void()> fetches[] = {
        [&] {
            auto wanted = descriptor("af_heart.bin", destination, false, AssetDownloader::TransferMode::data());
            wanted.check = check;
            AssetDownloader::ensure(wanted, session, assetLogger, {});
        },
        [&] {
            EXPECT_EQ(AssetDownloader::fetchInto(url, "voice af_heart", session, assetLogger, check, destination, {}),
                      9u);
        },
    };
    for (const auto &fetch : fetches) {
        fs::remove(destination);
        seen = {};
        fetch();
        EXPECT_EQ(readFile(destination), "VOICE new");
        EXPECT_EQ(seen.path.filename(), "af_heart.bin");
        EXPECT_EQ(seen.path.parent_path().parent_path(), destination.parent_path());
        EXPECT_EQ(seen.inode, storedInode()) << "the body was written again after its check";
        EXPECT_EQ(std::distance(fs::directory_iterator(destination.parent_path()), fs::directory_iterator()), 1)
            << "the staged copy's folder is left behind";
    }
}

TEST_F(AssetDownloaderTest, ACheckBuiltFromAnEmptyFunctionIsRefused) {
    EXPECT_THROW(HubFileCheck::ofFile({}), std::invalid_argument);
    EXPECT_THROW(HubFileCheck::ofBytes({}), std::invalid_argument);
    EXPECT_THROW(HubFileCheck::ofFile(HubFileCheck::OfFile(nullptr)), std::invalid_argument);
}

} // namespace

namespace {

// A refusal reaches the caller of a checked fetch as the hub's answer (status and its own words), never
// as a body the check refused: the check runs only on a body the hub handed out.
TEST_F(AssetDownloaderTest, ARefusalThroughACheckedFetchNamesTheHubsAnswer) {
    hub.addFile(voicesRepo, "af_heart.bin", "voice pack");
    const std::string path = LocalHub::resolvePath(voicesRepo, "main", "af_heart.bin");
    const HubFileCheck refusesAll =
        HubFileCheck::ofBytes([](std::string_view) { throw std::runtime_error("the check ran"); });
    for (const int status : {401, 403, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        const LocalHub::Fault refusal{.status = status,
                                      .body = R"({"error":"Access to model owner/voices is restricted."})",
                                      .contentType = "application/json"};
        hub.script(path, {refusal});
        try {
            AssetDownloader::fetchData(hub.baseURL() + path, "voice af_heart", session, assetLogger, refusesAll, {});
            ADD_FAILURE() << "no refusal";
        } catch (const AssetDownloader::Error &error) {
            EXPECT_EQ(error.statusCode(), status);
            EXPECT_EQ(error.hubMessage(), std::optional<std::string>("Access to model owner/voices is restricted."));
        }
        hub.script(path, {refusal});
        try {
            ModelHub::fetchFile(hub.baseURL() + path, "af_heart.bin", 1, 1.0, refusesAll, {});
            ADD_FAILURE() << "no refusal";
        } catch (const std::exception &error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(std::to_string(status)), std::string::npos) << text;
            EXPECT_EQ(text.find("the check ran"), std::string::npos) << text;
        }
    }
}

} // namespace
