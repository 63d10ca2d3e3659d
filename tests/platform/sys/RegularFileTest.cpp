#include "platform/sys/RegularFile.h"
#include "platform/sys/ReplacingWrite.h"
#include "platform/sys/SiblingName.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::sys::ReplacingWriteOptions;

std::string contentsOf(const fs::path &path) {
    std::stringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

mode_t modeOf(const fs::path &path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Names in the folder other than `kept`: a leftover temporary file would show here.
std::vector<std::string> othersIn(const fs::path &folder, const std::set<std::string> &kept) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        if (!kept.count(entry.path().filename().string()))
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(RegularFile, OnlyARegularFileOpensAndAPipeIsRefusedWithoutWaitingForAWriter) {
    test_support::TempFolder folder("regular-file");
    const fs::path file = folder.path() / "vocab.json";
    std::ofstream(file) << "[]";
    const fs::path link = folder.path() / "link.json";
    fs::create_symlink("vocab.json", link);
    const fs::path pipe = folder.path() / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Row {
        fs::path path;
        bool regular;
        std::errc refusal;
    };
    const Row rows[] = {
        {file, true, {}},
        {link, true, {}},
        {pipe, false, std::errc::invalid_argument},
        {"/dev/zero", false, std::errc::invalid_argument},
        {folder.path(), false, std::errc::is_a_directory},
        {folder.path() / "absent.json", false, std::errc::no_such_file_or_directory},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(platform::sys::isRegularFile(row.path), row.regular);
        if (row.regular) {
            EXPECT_NO_THROW(platform::sys::requireRegularFile(row.path));
            const int fd = platform::sys::openRegularFile(row.path);
            char bytes[4] = {};
            EXPECT_EQ(::read(fd, bytes, sizeof bytes), 2) << "the descriptor reads as usual";
            ::close(fd);
            continue;
        }
        for (const auto &check : {+[](const fs::path &p) { platform::sys::requireRegularFile(p); },
                                  +[](const fs::path &p) { ::close(platform::sys::openRegularFile(p)); }}) {
            try {
                check(row.path);
                ADD_FAILURE() << "accepted";
            } catch (const fs::filesystem_error &e) {
                EXPECT_EQ(e.code(), std::make_error_code(row.refusal)) << e.what();
                EXPECT_EQ(e.path1(), row.path);
            }
        }
    }
}

TEST(ReplacingWrite, ALinkStaysALinkAndTheFileItLeadsToKeepsItsMode) {
    for (const bool flush : {true, false}) {
        test_support::TempFolder folder("replacing-write");
        const fs::path synced = folder.path() / "synced";
        fs::create_directories(synced);
        const fs::path target = synced / "corrections.json";
        std::ofstream(target) << "old contents, longer than the new";
        ::chmod(target.c_str(), 0600);
        // A relative link, a chain of two links, an absolute link, and a link to a file not there yet.
        fs::create_symlink("synced/corrections.json", folder.path() / "relative.json");
        fs::create_symlink("relative.json", folder.path() / "chain.json");
        fs::create_symlink(target, folder.path() / "absolute.json");
        fs::create_symlink("synced/new.json", folder.path() / "dangling.json");
        const ReplacingWriteOptions options{.flushToDisk = flush};
        for (const char *name : {"relative.json", "chain.json", "absolute.json"}) {
            SCOPED_TRACE(std::string(name) + (flush ? " flushed" : ""));
            const fs::path link = folder.path() / name;
            platform::sys::replaceFileContents(link, name, options);
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(contentsOf(target), name);
            EXPECT_EQ(modeOf(target), 0600u);
        }
        platform::sys::replaceFileContents(folder.path() / "dangling.json", "new", options);
        EXPECT_TRUE(fs::is_symlink(folder.path() / "dangling.json"));
        EXPECT_EQ(contentsOf(synced / "new.json"), "new");
        const fs::path plain = folder.path() / "plain.json";
        platform::sys::replaceFileContents(plain, "first", options);
        ::chmod(plain.c_str(), 0640);
        platform::sys::replaceFileContents(plain, "second", options);
        EXPECT_EQ(contentsOf(plain), "second");
        EXPECT_EQ(modeOf(plain), 0640u);
        EXPECT_EQ(othersIn(synced, {"corrections.json", "new.json"}), std::vector<std::string>{});
        EXPECT_EQ(othersIn(folder.path(), {"synced", "relative.json", "chain.json", "absolute.json",
                                           "dangling.json", "plain.json"}),
                  std::vector<std::string>{});
    }
}

TEST(ReplacingWrite, APipeOrADeviceIsWrittenInPlaceOrRefusedAndNeverReplaced) {
    test_support::TempFolder folder("replacing-write");
    const fs::path pipe = folder.path() / "export.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const ReplacingWriteOptions inPlace{.flushToDisk = false, .writeSpecialFilesInPlace = true};

    std::string received;
    std::thread reader([&] { received = contentsOf(pipe); });
    // The reader may not have opened its end yet: a pipe nobody reads is refused, so try until it has.
    for (bool written = false; !written;) {
        try {
            platform::sys::replaceFileContents(pipe, "[1,2,3]", inPlace);
            written = true;
        } catch (const fs::filesystem_error &e) {
            ASSERT_EQ(e.code(), std::make_error_code(std::errc::no_such_device_or_address)) << e.what();
            std::this_thread::yield();
        }
    }
    reader.join();
    EXPECT_EQ(received, "[1,2,3]");

    // Nobody reads the pipe now: refused at once rather than waiting for a reader.
    EXPECT_THROW(platform::sys::replaceFileContents(pipe, "x", inPlace), fs::filesystem_error);
    EXPECT_NO_THROW(platform::sys::replaceFileContents("/dev/null", "x", inPlace));
    for (const fs::path &path : {pipe, fs::path("/dev/null"), folder.path()})
        EXPECT_THROW(platform::sys::replaceFileContents(path, "x"), fs::filesystem_error) << path;
    EXPECT_THROW(platform::sys::replaceFileContents(folder.path(), "x", inPlace), fs::filesystem_error);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(othersIn(folder.path(), {"export.json"}), std::vector<std::string>{});
}

TEST(ReplacingWrite, APathHoldingANulByteIsRefused) {
    // The system would stop reading the name at the NUL and write "cut" instead.
    test_support::TempFolder folder("replacing-write");
    const fs::path named = (folder.path() / "cut").string() + std::string(1, '\0') + ".json";
    for (const ReplacingWriteOptions &options : {ReplacingWriteOptions{}, ReplacingWriteOptions{false, true}})
        EXPECT_THROW(platform::sys::replaceFileContents(named, "x", options), fs::filesystem_error);
    EXPECT_EQ(othersIn(folder.path(), {}), std::vector<std::string>{});
}

// The temporary name is bounded: a name at the file system's limit saves like any other, and leaves nothing.
TEST(ReplacingWrite, ANameUpToTheFileSystemLimitIsSaved) {
    test_support::TempFolder folder("replacing-write");
    std::string accented;
    while (accented.size() + 2 <= 254)
        accented += "\u00e9"; // two bytes each: the cut must not split one
    const std::vector<std::string> names = {std::string(233, 'a'), std::string(234, 'b'),
                                            std::string(255, 'c'), accented + "x"};
    for (const auto &name : names) {
        const fs::path target = folder.path() / name;
        for (const std::string contents : {"first", "second"}) {
            EXPECT_NO_THROW(platform::sys::replaceFileContents(target, contents)) << name.size();
            EXPECT_EQ(contentsOf(target), contents) << name.size();
        }
    }
    EXPECT_EQ(othersIn(folder.path(), {names.begin(), names.end()}), std::vector<std::string>{});

    // Every name of our own beside a file is bounded the same way, stays apart from its neighbours' and
    // is found again.
    using platform::sys::siblingName;
    const std::string longA = std::string(254, 'n') + "a", longB = std::string(254, 'n') + "b";
    EXPECT_NE(siblingName(".", longA, ".partial"), siblingName(".", longB, ".partial"));
    EXPECT_EQ(siblingName(".", longA, ".partial"), siblingName(".", longA, ".partial"));
    EXPECT_EQ(siblingName(".", "short", ".partial"), ".short.partial");
    for (const auto &name : {longA, accented + "x"}) {
        const std::string sibling = siblingName(".", name, ".unusable-0123456789abcdef");
        EXPECT_EQ(sibling.size(), platform::sys::maxFileNameBytes - (name == longA ? 0 : 1));
        EXPECT_TRUE(sibling.ends_with(".unusable-0123456789abcdef"));
    }
}

} // namespace
