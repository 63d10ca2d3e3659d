#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/FileError.h"
#include "platform/crypto/SHA1.h"
#include "platform/crypto/SHA256.h"

#include "DownloadTestSupport.h"
#include "ModelCacheTestSupport.h"
#include "ModelHubTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using download_test::EnvVar;
using model_cache_test::blob;
using model_cache_test::gitBlob;
using model_cache_test::lfs;
using model_hub_test::readFile;
using model_hub_test::writeFile;

std::string upper(std::string text) {
    for (auto &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class ModelCacheTest : public model_cache_test::CacheFolderTest {};

TEST_F(ModelCacheTest, ContentMatchingChecksSizeAndHash) {
    const std::string content = "weights of the model";
    writeFile(cache / "w.bin", content);
    writeFile(cache / "empty", "");
    fs::create_directories(cache / "dir");
    const auto sha256 = platform::crypto::SHA256::hex(content);
    const std::string wrong63 = sha256.substr(1);
    std::string withG = sha256;
    withG[0] = 'g';

    struct Case {
        const char *what;
        RemoteFile file;
        fs::path local;
        bool matches;
    } cases[] = {
        {"lfs digest", lfs("w.bin", content), cache / "w.bin", true},
        {"git blob", blob("w.bin", content), cache / "w.bin", true},
        {"upper-case digest",
         {"w.bin", 20, RemoteFile::ContentID::lfsSHA256(upper(sha256))},
         cache / "w.bin",
         true},
        {"no size listed", {"w.bin", -1, RemoteFile::ContentID::lfsSHA256(sha256)}, cache / "w.bin", true},
        {"no content id", {"w.bin", 20, std::nullopt}, cache / "w.bin", false},
        {"other size", {"w.bin", 21, RemoteFile::ContentID::lfsSHA256(sha256)}, cache / "w.bin", false},
        {"63 digits", {"w.bin", 20, RemoteFile::ContentID::lfsSHA256(wrong63)}, cache / "w.bin", false},
        {"not hex", {"w.bin", 20, RemoteFile::ContentID::lfsSHA256(withG)}, cache / "w.bin", false},
        {"sha1 length for lfs",
         {"w.bin", 20, RemoteFile::ContentID::lfsSHA256(gitBlob(content))},
         cache / "w.bin",
         false},
        {"other content", lfs("w.bin", "weights of the modeL"), cache / "w.bin", false},
        {"empty git blob", blob("empty", ""), cache / "empty", true},
        {"directory", {"dir", -1, RemoteFile::ContentID::lfsSHA256(sha256)}, cache / "dir", false},
        {"missing file", lfs("gone.bin", content), cache / "gone.bin", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ModelCache::hasMatchingContent(c.file, c.local), c.matches) << c.what;
    EXPECT_EQ(gitBlob(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"); // git's own empty blob id
}

TEST_F(ModelCacheTest, PrepareKeepsOrResetsByMarker) {
    const std::vector<std::string> published{"old.bin", "new.bin", "A.mlmodelc/weights/weight.bin"};
    // main, no marker: kept.
    writeFile(cache / "keep.bin", "x");
    EXPECT_EQ(ModelCache::prepareForDownload(cache, "main", published), nullptr);
    EXPECT_TRUE(fs::exists(cache / "keep.bin"));
    EXPECT_FALSE(fs::exists(cache / ".duzezoreduzu-revision"));

    // main with a marker of an earlier pin: reset, no marker.
    writeFile(cache / ".duzezoreduzu-revision", "abc\n");
    writeFile(cache / "old.bin", "x");
    ModelCache::prepareForDownload(cache, "main", published)->discard();
    EXPECT_FALSE(fs::exists(cache / "old.bin"));
    EXPECT_FALSE(fs::exists(cache / ".duzezoreduzu-revision"));
    EXPECT_TRUE(fs::exists(cache / "keep.bin")) << "not published: the user's";

    // A pin: reset and marked; the same pin with blanks around the marker text: kept.
    writeFile(cache / "old.bin", "x");
    ModelCache::prepareForDownload(cache, "rev1", published)->discard();
    EXPECT_FALSE(fs::exists(cache / "old.bin"));
    EXPECT_EQ(readFile(cache / ".duzezoreduzu-revision"), "rev1\n");
    writeFile(cache / ".duzezoreduzu-revision", "  rev1 \n\n");
    writeFile(cache / "new.bin", "x");
    EXPECT_EQ(ModelCache::prepareForDownload(cache, "rev1", published), nullptr);
    EXPECT_TRUE(fs::exists(cache / "new.bin"));

    // A marker that is not UTF-8 is stale.
    writeFile(cache / ".duzezoreduzu-revision", std::string("rev1\xff", 5));
    ModelCache::prepareForDownload(cache, "rev1", published)->discard();
    EXPECT_FALSE(fs::exists(cache / "new.bin"));
    EXPECT_TRUE(ModelCache::isRevisionTrusted(cache, "rev1"));
    EXPECT_FALSE(ModelCache::isRevisionTrusted(cache, "main"));
    EXPECT_TRUE(ModelCache::isRevisionTrusted(folder.path / "absent", "main"));
    EXPECT_FALSE(ModelCache::isRevisionTrusted(folder.path / "absent", "rev1"));
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 2)
        << "the marker and keep.bin, nothing set aside left";
}

// Until the new revision is in, the old one stays usable: what a reset set aside comes back whole (its
// marker too) unless the caller discards it; only what the listing names moves at all.
TEST_F(ModelCacheTest, AResetPutsTheOldRevisionBackUnlessTheNewOneIsIn) {
    const std::vector<std::string> published{"config.json", "A.mlmodelc/coremldata.bin",
                                             "A.mlmodelc/weights/weight.bin", "linked/vocab.txt"};
    const auto fill = [&] {
        fs::remove_all(folder.path / "Models");
        writeFile(cache / ".duzezoreduzu-revision", "rev0\n");
        writeFile(cache / "config.json", "old config");
        writeFile(cache / "A.mlmodelc" / "coremldata.bin", "old bundle");
        writeFile(cache / "A.mlmodelc" / "extra.bin", "old bundle part the new one lacks");
        writeFile(cache / "notes.txt", "user data");
        writeFile(cache / "Mine.mlmodelc" / "coremldata.bin", "hand-installed");
        writeFile(folder.path / "elsewhere" / "vocab.txt", "the user's own vocabulary");
        fs::create_directory_symlink(folder.path / "elsewhere", cache / "linked");
    };
    const auto userFilesKept = [&] {
        EXPECT_EQ(readFile(cache / "notes.txt"), "user data");
        EXPECT_EQ(readFile(cache / "Mine.mlmodelc" / "coremldata.bin"), "hand-installed");
        EXPECT_EQ(readFile(cache / "linked" / "vocab.txt"), "the user's own vocabulary");
    };
    for (const bool newRevisionIn : {false, true}) {
        SCOPED_TRACE(newRevisionIn ? "new revision in" : "fetch failed");
        fill();
        {
            const auto aside = ModelCache::prepareForDownload(cache, "rev1", published);
            ASSERT_NE(aside, nullptr);
            EXPECT_FALSE(fs::exists(cache / "config.json"));
            EXPECT_FALSE(fs::exists(cache / "A.mlmodelc")) << "a bundle goes whole";
            EXPECT_EQ(readFile(cache / ".duzezoreduzu-revision"), "rev1\n");
            userFilesKept();
            writeFile(cache / "config.json", "new config");
            writeFile(cache / "A.mlmodelc" / "coremldata.bin", "half a new bundle");
            if (newRevisionIn)
                aside->discard();
        }
        userFilesKept();
        if (newRevisionIn) {
            EXPECT_EQ(readFile(cache / "config.json"), "new config");
            EXPECT_FALSE(fs::exists(cache / "A.mlmodelc" / "extra.bin"));
            EXPECT_EQ(readFile(cache / ".duzezoreduzu-revision"), "rev1\n");
        } else {
            EXPECT_EQ(readFile(cache / "config.json"), "old config");
            EXPECT_EQ(readFile(cache / "A.mlmodelc" / "coremldata.bin"), "old bundle");
            EXPECT_EQ(readFile(cache / "A.mlmodelc" / "extra.bin"), "old bundle part the new one lacks");
            EXPECT_TRUE(ModelCache::isRevisionTrusted(cache, "rev0"));
        }
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(cache))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{".duzezoreduzu-revision", "A.mlmodelc", "Mine.mlmodelc",
                                                "config.json", "linked", "notes.txt"}));
    }

    // A folder that is itself a bundle goes aside whole: no old file stays mixed with the new ones.
    const fs::path bundle = folder.path / "Models" / "B.mlmodelc";
    for (const bool newRevisionIn : {false, true}) {
        SCOPED_TRACE(newRevisionIn ? "bundle, new revision in" : "bundle, fetch failed");
        fs::remove_all(bundle);
        writeFile(bundle / ".duzezoreduzu-revision", "rev0\n");
        writeFile(bundle / "coremldata.bin", "old");
        writeFile(bundle / "old-only.bin", "old");
        {
            const auto aside = ModelCache::prepareForDownload(bundle, "rev1", {"coremldata.bin"});
            ASSERT_NE(aside, nullptr);
            EXPECT_FALSE(fs::exists(bundle / "old-only.bin"));
            writeFile(bundle / "coremldata.bin", "new");
            if (newRevisionIn)
                aside->discard();
        }
        EXPECT_EQ(readFile(bundle / "coremldata.bin"), newRevisionIn ? "new" : "old");
        EXPECT_EQ(fs::exists(bundle / "old-only.bin"), !newRevisionIn);
        EXPECT_EQ(readFile(bundle / ".duzezoreduzu-revision"), newRevisionIn ? "rev1\n" : "rev0\n");
        for (const auto &entry : fs::directory_iterator(bundle.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find("unusable"), std::string::npos) << entry.path();
    }
}

TEST_F(ModelCacheTest, AResetKeepsACacheFolderLinkedToAnotherDiskAndEmptiesWhatItNames) {
    // The two resets: a pin whose marker names another revision, and "main" with a marker left; and the
    // purge of a damaged copy, which must free the files too or the next load finds them again.
    struct Case {
        const char *marker;
        const char *revision;
        bool purge;
    } cases[] = {{"rev0\n", "rev1", false}, {"rev0\n", "main", false}, {"rev0\n", "rev0", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.purge ? "purge" : c.revision);
        const fs::path disk = folder.path / "other-disk" / "silero-vad";
        fs::remove_all(folder.path / "other-disk");
        fs::remove_all(cache);
        fs::create_directories(disk / "old.mlmodelc");
        writeFile(disk / "old.mlmodelc" / "coremldata.bin", "x");
        writeFile(disk / ".duzezoreduzu-revision", c.marker);
        fs::create_directories(cache.parent_path());
        fs::create_directory_symlink(disk, cache);

        if (c.purge)
            ModelCache::purgeCorruptedCache(cache);
        else
            ModelCache::prepareForDownload(cache, c.revision, {"old.mlmodelc/coremldata.bin"})->discard();
        EXPECT_TRUE(fs::is_symlink(cache)) << "the link is the user's choice of disk";
        EXPECT_FALSE(fs::exists(disk / "old.mlmodelc")) << "the old files are freed where they lie";
        EXPECT_EQ(fs::exists(disk / ".duzezoreduzu-revision"), !c.purge && std::string(c.revision) != "main");
    }
    // A link to the home folder is no cache on another disk: a purge empties nothing there.
    EnvVar home("HOME", (folder.path / "home").string());
    writeFile(folder.path / "home" / "notes.txt", "user data");
    fs::remove(cache);
    fs::create_directory_symlink(folder.path / "home", cache);
    ModelCache::purgeCorruptedCache(cache);
    EXPECT_EQ(readFile(folder.path / "home" / "notes.txt"), "user data");
}

TEST_F(ModelCacheTest, MarkersPaddedWithUnicodeWhiteSpaceStillMatch) {
    // No-break space after, line separator after, ideographic space before.
    for (const std::string marker : {"rev1\u00A0\n", "rev1\u2028", "\u3000rev1\n"}) {
        SCOPED_TRACE(marker);
        fs::create_directories(cache);
        writeFile(cache / ".duzezoreduzu-revision", marker);
        writeFile(cache / "kept.bin", "x");
        EXPECT_TRUE(ModelCache::isRevisionTrusted(cache, "rev1"));
        EXPECT_TRUE(ModelCache::isRevisionTrusted(cache, "\u00A0rev1"));
        EXPECT_EQ(ModelCache::prepareForDownload(cache, "rev1", {"kept.bin"}), nullptr);
        EXPECT_TRUE(fs::exists(cache / "kept.bin"));
    }
}

TEST_F(ModelCacheTest, AMarkerThatIsNotAFileCountsAsUnreadable) {
    // A folder in the marker's place once failed every download with the stream's read error; a FIFO
    // would wait for a writer for good.
    const std::function<void(const fs::path &)> makers[] = {
        [](const fs::path &at) { fs::create_directories(at / "inside"); },
        [](const fs::path &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
    };
    for (const auto &make : makers) {
        fs::remove_all(cache);
        fs::create_directories(cache);
        writeFile(cache / "kept.bin", "x");
        make(cache / ".duzezoreduzu-revision");
        EXPECT_TRUE(ModelCache::isRevisionTrusted(cache, "main"));
        EXPECT_FALSE(ModelCache::isRevisionTrusted(cache, "rev1"));
        EXPECT_EQ(ModelCache::prepareForDownload(cache, "main", {"kept.bin"}), nullptr)
            << "main keeps a folder it cannot read a marker of";
        EXPECT_TRUE(fs::exists(cache / "kept.bin"));
        ModelCache::prepareForDownload(cache, "rev1", {"kept.bin"})->discard();
        EXPECT_FALSE(fs::exists(cache / "kept.bin")) << "a pin resets it";
        EXPECT_EQ(readFile(cache / ".duzezoreduzu-revision"), "rev1\n");
    }
}

TEST_F(ModelCacheTest, PrepareRefusesAPlainFileAtTheCacheFolder) {
    for (const std::string revision : {"main", "pinned"}) {
        writeFile(cache, "not a folder");
        EXPECT_THROW(ModelCache::prepareForDownload(cache, revision, {}), FileError) << revision;
        EXPECT_EQ(readFile(cache), "not a folder");
    }
}

TEST_F(ModelCacheTest, CreateDirectoryRobustlyReplacesFilesOnlyInsideTheCacheFolder) {
    writeFile(cache / "a", "blocking file");
    model_hub_test::LogCapture log;
    ModelCache::createDirectoryRobustly(cache / "a" / "b" / "c", cache);
    EXPECT_TRUE(fs::is_directory(cache / "a" / "b" / "c"));
    EXPECT_TRUE(log.has("Removing file blocking directory creation: " + (cache / "a").string()));

    // A file at the cache folder itself, or above it, is the user's: an error, left in place.
    const fs::path other = folder.path / "other";
    writeFile(other, "user file");
    EXPECT_THROW(ModelCache::createDirectoryRobustly(other / "repo" / "x", other / "repo"), FileError);
    EXPECT_EQ(readFile(other), "user file");
    const fs::path repoFile = folder.path / "Models" / "repo2";
    writeFile(repoFile, "user file");
    EXPECT_THROW(ModelCache::createDirectoryRobustly(repoFile / "x", repoFile), FileError);
    EXPECT_EQ(readFile(repoFile), "user file");
    EXPECT_NO_THROW(ModelCache::createDirectoryRobustly(cache / "a", cache)); // exists: nothing to do

    // A link inside the cache folder leads to the user's own folder: a file there is never deleted.
    const fs::path outside = folder.path / "outside";
    writeFile(outside / "blocker", "user file");
    fs::create_directory_symlink(outside, cache / "linked");
    EXPECT_THROW(ModelCache::createDirectoryRobustly(cache / "linked" / "blocker" / "x", cache), FileError);
    EXPECT_EQ(readFile(outside / "blocker"), "user file");
}

TEST_F(ModelCacheTest, IncompleteMissingAndUndersized) {
    writeFile(cache / "Good.mlmodelc" / "coremldata.bin", "c");
    writeFile(cache / "Good.mlmodelc" / "model.mil", "m");
    writeFile(cache / "Partial.mlmodelc" / "coremldata.bin", "c");
    writeFile(cache / "Partial.mlmodelc" / "weights" / "weight.bin.partial", "p");
    writeFile(cache / "NoMarker.mlmodelc" / "model.mil", "m");
    writeFile(cache / "vocab.json", "{}");
    const ModelCache::NameSet names{"Good.mlmodelc",   "Partial.mlmodelc", "NoMarker.mlmodelc",
                                    "Absent.mlmodelc", "vocab.json",       "merges.txt"};
    EXPECT_EQ(
        ModelCache::incompleteFiles(cache, names),
        (std::vector<std::string>{"Absent.mlmodelc", "NoMarker.mlmodelc", "Partial.mlmodelc", "merges.txt"}));
    // Presence alone proves nothing for a bundle: its folder appears before its files.
    EXPECT_EQ(ModelCache::missingModels(cache, names), ModelCache::incompleteFiles(cache, names));

    writeFile(cache / "Good.mlmodelc" / "weights" / "weight.bin", std::string(100, 'w'));
    const std::vector<RemoteFile> remote{
        {"sub/Good.mlmodelc/weights/weight.bin", 1000, std::nullopt},
        {"sub/Good.mlmodelc/coremldata.bin", 1, std::nullopt}, // as large as listed
        {"sub/vocab.json", 0, std::nullopt},                   // size 0: never reported
        {"sub/merges.txt", -1, std::nullopt},                  // no size: never reported
        {"sub/Absent.mlmodelc/coremldata.bin", 1000, std::nullopt},
        {"root.json", 5, std::nullopt},
    };
    EXPECT_EQ(ModelCache::undersizedFiles(remote, cache, std::string("sub")),
              (std::vector<std::string>{"Absent.mlmodelc/coremldata.bin (0/1000 bytes)",
                                        "Good.mlmodelc/weights/weight.bin (100/1000 bytes)",
                                        "root.json (0/5 bytes)"}));
}

TEST_F(ModelCacheTest, LayoutErrorsAreFileErrors) {
    writeFile(cache / "File.mlmodelc", "x");
    fs::create_directories(cache / "Empty.mlmodelc");
    struct Case {
        std::string name;
        FileError::Code code;
        std::string message;
        fs::path path;
    } cases[] = {
        {"Absent.mlmodelc", FileError::Code::noSuchFile, "Model file not found: Absent.mlmodelc",
         cache / "Absent.mlmodelc"},
        {"File.mlmodelc", FileError::Code::fileReadCorruptFile,
         "Model path is not a directory: File.mlmodelc", cache / "File.mlmodelc"},
        {"Empty.mlmodelc", FileError::Code::fileReadCorruptFile,
         "Missing coremldata.bin in model: Empty.mlmodelc", cache / "Empty.mlmodelc" / "coremldata.bin"},
    };
    model_hub_test::LogCapture log;
    for (const auto &c : cases) {
        try {
            ModelCache::validateCompiledModelLayout(cache / c.name, c.name);
            ADD_FAILURE() << c.name;
        } catch (const FileError &error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.what(), c.message);
            EXPECT_EQ(error.filePath(), c.path);
        }
    }
    EXPECT_TRUE(log.has("Missing coremldata.bin in Empty.mlmodelc"));
}

TEST_F(ModelCacheTest, MissingFileRecognition) {
    const auto thrown = [](auto &&make) {
        try {
            make();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    EXPECT_TRUE(ModelCache::isMissingFile(thrown([&] { (void)fs::file_size(cache / "nope"); })));
    EXPECT_TRUE(ModelCache::isMissingFile(
        std::make_exception_ptr(FileError(FileError::Code::fileReadNoSuchFile, "x", "gone"))));
    EXPECT_FALSE(ModelCache::isMissingFile(
        std::make_exception_ptr(FileError(FileError::Code::fileReadCorruptFile, "x", "bad"))));
    const auto posix = std::make_exception_ptr(DomainError("NSPOSIXErrorDomain", 2));
    EXPECT_TRUE(ModelCache::isMissingFile(std::make_exception_ptr(DomainError("Outer", 1, posix))));
    EXPECT_FALSE(ModelCache::isMissingFile(std::make_exception_ptr(DomainError("Outer", 1))));
    EXPECT_FALSE(ModelCache::isMissingFile(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_FALSE(ModelCache::attributesIfPresent(cache / "nope"));
    writeFile(cache / "f", "abc");
    EXPECT_EQ(ModelCache::attributesIfPresent(cache / "f")->size, 3u);
}

TEST_F(ModelCacheTest, PurgeDeletesTheFolderAndLogs) {
    model_hub_test::LogCapture log;
    ModelCache::purgeCorruptedCache(cache); // nothing there: silent
    EXPECT_TRUE(log.lines().empty());
    writeFile(cache / "a" / "b.bin", "x");
    ModelCache::purgeCorruptedCache(cache);
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(log.has("Successfully deleted corrupted cache at " + cache.string()));
}

TEST_F(ModelCacheTest, PurgeRefusesFoldersThatCannotBeACache) {
    EnvVar home("HOME", (folder.path / "home").string());
    EnvVar data("XDG_DATA_HOME", std::nullopt);
    writeFile(folder.path / "home" / "notes.txt", "user data");
    model_hub_test::LogCapture log;
    ModelCache::purgeCorruptedCache(folder.path / "home");
    ModelCache::purgeCorruptedCache(folder.path);                     // above the home folder
    ModelCache::purgeCorruptedCache(folder.path / "home" / ".local"); // above Application Support
    ModelCache::purgeCorruptedCache("relative/folder");
    writeFile(cache, "a file where the cache folder should be");
    ModelCache::purgeCorruptedCache(cache);
    EXPECT_EQ(readFile(cache), "a file where the cache folder should be");
    EXPECT_EQ(readFile(folder.path / "home" / "notes.txt"), "user data");
    EXPECT_EQ(log.startingWith("Refusing to delete").size(), 5u);
}

} // namespace
