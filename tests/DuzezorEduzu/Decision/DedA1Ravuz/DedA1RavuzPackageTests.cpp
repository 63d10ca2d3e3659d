#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzPackage.h"

#include <gtest/gtest.h>

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::DedA1RavuzError;
using DuzezorEduzu::DedA1RavuzPackage;

// A package folder with a manifest and a weight file.
fs::path dedA1RavuzPackageFolder(const fs::path &parent) {
    const fs::path package = parent / "Scorer.mlpackage";
    fs::create_directories(package / "Data/weights");
    testsupport::writeBytes(package / "Manifest.json", {'{', '}'});
    testsupport::writeBytes(package / "Data/weights/weight.bin", {1, 2, 3});
    return package;
}

std::size_t dedA1RavuzEntries(const fs::path &folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(DedA1RavuzPackageTest, APackageWithoutLinksIsUsedWhereItIs) {
    test_support::TempFolder folder("ded-package-plain");
    test_support::ScopedEnv tmp("TMPDIR", (folder.path() / "tmp").string().c_str());
    fs::create_directories(folder.path() / "tmp");
    const fs::path package = dedA1RavuzPackageFolder(folder.path());
    // Reached through a linked parent folder: the resolved location comes back.
    fs::create_directory_symlink(folder.path(), folder.path() / "via");

    const DedA1RavuzPackage prepared = DedA1RavuzPackage::prepare(folder.path() / "via/Scorer.mlpackage");
    EXPECT_EQ(prepared.url, fs::canonical(package));
    EXPECT_FALSE(prepared.temporaryDirectory.has_value());
    prepared.cleanup();
    EXPECT_TRUE(fs::exists(package / "Data/weights/weight.bin"));
    EXPECT_EQ(dedA1RavuzEntries(folder.path() / "tmp"), 0u);
}

TEST(DedA1RavuzPackageTest, LinksAreResolvedIntoACopyThatCleanupRemoves) {
    test_support::TempFolder folder("ded-package-linked");
    test_support::ScopedEnv tmp("TMPDIR", (folder.path() / "tmp").string().c_str());
    fs::create_directories(folder.path() / "tmp");
    const fs::path package = dedA1RavuzPackageFolder(folder.path());
    testsupport::writeBytes(folder.path() / "outside.bin", {9, 8, 7, 6});
    fs::remove(package / "Data/weights/weight.bin");
    fs::create_symlink(folder.path() / "outside.bin", package / "Data/weights/weight.bin");
    fs::create_directories(folder.path() / "extra");
    testsupport::writeBytes(folder.path() / "extra/notes.txt", {'n'});
    fs::create_directory_symlink(folder.path() / "extra", package / "Data/extra");

    const DedA1RavuzPackage prepared = DedA1RavuzPackage::prepare(package);
    ASSERT_TRUE(prepared.temporaryDirectory.has_value());
    EXPECT_EQ(prepared.temporaryDirectory->parent_path(), folder.path() / "tmp");
    EXPECT_EQ(prepared.url, *prepared.temporaryDirectory / "Scorer.mlpackage");
    const fs::path weight = prepared.url / "Data/weights/weight.bin";
    EXPECT_FALSE(fs::is_symlink(weight));
    EXPECT_EQ(testsupport::readBytes(weight), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_FALSE(fs::is_symlink(prepared.url / "Data/extra"));
    EXPECT_EQ(testsupport::readBytes(prepared.url / "Data/extra/notes.txt"), std::vector<uint8_t>{'n'});
    EXPECT_EQ(testsupport::readBytes(prepared.url / "Manifest.json"), (std::vector<uint8_t>{'{', '}'}));

    prepared.cleanup();
    EXPECT_FALSE(fs::exists(*prepared.temporaryDirectory));
    EXPECT_TRUE(fs::is_symlink(package / "Data/weights/weight.bin"));
    prepared.cleanup(); // a second call is harmless
}

// A location that ends in "." or ".." names the package by its folder, not by that last part: joined
// to the temporary folder, ".." would put the copy in the system's temporary folder itself, where
// cleanup never reaches it.
TEST(DedA1RavuzPackageTest, ADotOrDotDotLocationIsCopiedUnderThePackagesName) {
    test_support::TempFolder folder("ded-package-dots");
    const fs::path tmp = folder.path() / "tmp";
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.string().c_str());
    fs::create_directories(tmp);
    const fs::path package = dedA1RavuzPackageFolder(folder.path());
    testsupport::writeBytes(folder.path() / "outside.bin", {9, 8, 7, 6});
    fs::remove(package / "Data/weights/weight.bin");
    fs::create_symlink(folder.path() / "outside.bin", package / "Data/weights/weight.bin");
    fs::create_directory_symlink(package, folder.path() / "Linked.mlpackage");

    const struct {
        std::string given;
        std::string copyName;
    } rows[] = {
        {package.string() + "/Data/..", "Scorer.mlpackage"},
        {package.string() + "/.", "Scorer.mlpackage"},
        {package.string() + "/Data/../", "Scorer.mlpackage"},
        {package.string() + "/", "Scorer.mlpackage"},
        {(folder.path() / "Linked.mlpackage").string(), "Linked.mlpackage"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.given);
        const DedA1RavuzPackage prepared = DedA1RavuzPackage::prepare(row.given);
        ASSERT_TRUE(prepared.temporaryDirectory.has_value());
        EXPECT_EQ(prepared.url, *prepared.temporaryDirectory / row.copyName);
        EXPECT_EQ(testsupport::readBytes(prepared.url / "Data/weights/weight.bin"),
                  (std::vector<uint8_t>{9, 8, 7, 6}));
        EXPECT_EQ(dedA1RavuzEntries(tmp), 1u);
        prepared.cleanup();
        EXPECT_EQ(dedA1RavuzEntries(tmp), 0u);
        for (const auto &left : fs::directory_iterator(tmp))
            fs::remove_all(left.path());
    }
}

TEST(DedA1RavuzPackageTest, ALinkCycleIsRefusedAndLeavesNoFolder) {
    test_support::TempFolder folder("ded-package-cycle");
    test_support::ScopedEnv tmp("TMPDIR", (folder.path() / "tmp").string().c_str());
    fs::create_directories(folder.path() / "tmp");
    const fs::path package = dedA1RavuzPackageFolder(folder.path());
    fs::create_directory_symlink(package, package / "Data/loop");
    try {
        DedA1RavuzPackage::prepare(package);
        FAIL() << "no error";
    } catch (const DedA1RavuzError &error) {
        EXPECT_TRUE(error == DedA1RavuzError::invalidModel("Package contains a symbolic-link cycle"));
        EXPECT_STREQ(error.what(), "Invalid DED-A1-RAVUZ model: Package contains a symbolic-link cycle");
    }
    EXPECT_EQ(dedA1RavuzEntries(folder.path() / "tmp"), 0u);
}

// Each level links twice to the next one: no cycle, but a copy that doubles at every level.
TEST(DedA1RavuzPackageTest, AFolderReachedTwiceThroughLinksIsRefusedAndLeavesNoFolder) {
    test_support::TempFolder folder("ded-package-doubling");
    test_support::ScopedEnv tmp("TMPDIR", (folder.path() / "tmp").string().c_str());
    fs::create_directories(folder.path() / "tmp");
    const fs::path package = dedA1RavuzPackageFolder(folder.path());
    const fs::path levels = folder.path() / "levels";
    const int depth = 4;
    for (int level = depth; level >= 0; --level) {
        const fs::path here = levels / std::to_string(level);
        fs::create_directories(here);
        testsupport::writeBytes(here / "leaf.bin", {7});
        if (level < depth) {
            fs::create_directory_symlink(levels / std::to_string(level + 1), here / "a");
            fs::create_directory_symlink(levels / std::to_string(level + 1), here / "b");
        }
    }
    fs::create_directory_symlink(levels / "0", package / "Data/levels");
    try {
        DedA1RavuzPackage::prepare(package);
        FAIL() << "copied";
    } catch (const DedA1RavuzError &error) {
        EXPECT_STREQ(error.what(), ("Invalid DED-A1-RAVUZ model: Package reaches the folder " +
                                    fs::canonical(levels / std::to_string(depth)).string() +
                                    " more than once through symbolic links")
                                       .c_str());
    }
    EXPECT_EQ(dedA1RavuzEntries(folder.path() / "tmp"), 0u);

    // One link to each folder is a plain package: copied.
    for (int level = 0; level < depth; ++level)
        fs::remove(levels / std::to_string(level) / "b");
    const auto prepared = DedA1RavuzPackage::prepare(package);
    EXPECT_TRUE(fs::exists(prepared.url / "Data/levels/a/a/a/a/leaf.bin"));
    prepared.cleanup();
}

} // namespace
