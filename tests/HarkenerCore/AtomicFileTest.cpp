#include "HarkenerCore/AtomicFile.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> atomicFileNames(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(AtomicFileTest, BothWritesReplaceTheWholeFileKeepItsModeAndLeaveNoTemporaryFile) {
    using Write = bool (*)(const fs::path &, std::string_view);
    for (Write write : {&HarkenerCore::AtomicFile::write, &HarkenerCore::AtomicFile::writeUnflushed}) {
        test_support::TempFolder folder("atomic-file");
        const fs::path file = folder.path() / "sub" / "entry.json";
        ASSERT_TRUE(write(file, "a much longer first text"));
        ::chmod(file.c_str(), 0640);
        ASSERT_TRUE(write(file, "short"));
        EXPECT_EQ(HarkenerCore::AtomicFile::read(file), "short");
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(atomicFileNames(file.parent_path()), std::vector<std::string>{"entry.json"});
        EXPECT_TRUE(HarkenerCore::AtomicFile::flush(file));
    }
}

TEST(AtomicFileTest, FlushOfAMissingFileFails) {
    test_support::TempFolder folder("atomic-file");
    EXPECT_FALSE(HarkenerCore::AtomicFile::flush(folder.path() / "none.json"));
}

TEST(AtomicFileTest, ReadGivesNothingForWhatIsNotARegularFileWithoutWaitingOnIt) {
    test_support::TempFolder folder;
    const fs::path pipe = folder.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path huge = folder.path() / "huge";
    std::ofstream(huge).put('x');
    fs::resize_file(huge, HarkenerCore::AtomicFile::largestRead + 1); // sparse: takes no disk
    // Opened for reading, the pipe would wait for a writer, and /dev/zero would never end.
    for (const fs::path &path : {folder.path(), pipe, fs::path("/dev/zero"), folder.path() / "absent", huge})
        EXPECT_EQ(HarkenerCore::AtomicFile::read(path), std::nullopt) << path;
    // Nor is a file written in the pipe's place.
    EXPECT_FALSE(HarkenerCore::AtomicFile::write(pipe, "text"));
    EXPECT_TRUE(fs::is_fifo(pipe));
    const fs::path link = folder.path() / "link";
    ASSERT_TRUE(HarkenerCore::AtomicFile::write(folder.path() / "file", "text"));
    fs::create_symlink(folder.path() / "file", link);
    EXPECT_EQ(HarkenerCore::AtomicFile::read(link), "text");
}
