#pragma once
// One table over every family that caches something: each row names a cached file, damages it (cut,
// a page, longer, and in place of the file a dangling link, a folder, a pipe), and the shared tests
// check that offline nothing is touched, that the next call fetches it once and works, that the call
// after asks the hub nothing, and that callers meeting the damage at once fetch it once between them.
#include "tests/support/LocalHub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

struct CachedCopyWorld {
    LocalHub &hub;
    std::filesystem::path root; // an empty folder the family may use as its cache root
};

struct CachedCopyFamily {
    std::string name; // letters, digits and "_" only: it names the test
    // Publishes the family's files on the hub and writes the same complete copy into the cache. What it
    // returns is kept alive for the row (scoped settings such as preset lists).
    std::function<std::shared_ptr<void>(CachedCopyWorld &)> publishAndCache;
    std::string cachedFile; // relative to the world's root
    std::string hubFile;    // the URL path that serves it (LocalHub::resolvePath)
    // Uses the family the way a caller would; throws when the cached copy cannot be used.
    std::function<void(CachedCopyWorld &)> use;
    // What of the file's bytes the refetch must bring back; by default all of them. A listing the family
    // writes itself may come back as other bytes naming the same files.
    std::function<std::string(const std::string &bytes)> meaning = {};
    // Damages that this file's reader must notice; a family may leave out one its format cannot see
    // (a cut tail of a raw weight blob, say).
    bool cut = true;
    bool htmlBody = true;
    // Bytes after the published end.
    bool longer = true;
    // A file left empty (a write that never happened): for readers that might take it as no content.
    bool emptied = false;
    // A dangling link, a folder or a pipe in place of the file.
    bool noFileEntries = true;
    // Whole contents of the right format that the family's reader must still refuse (an empty table, a
    // hub's error document stored as the file...): each is a damage of its own.
    std::vector<std::string> wrongContents = {};
};

inline void PrintTo(const CachedCopyFamily &family, std::ostream *out) {
    *out << family.name;
}

class CachedCopyFamiliesTest : public testing::TestWithParam<CachedCopyFamily> {};

inline std::string cachedCopyFamilyName(const testing::TestParamInfo<CachedCopyFamily> &info) {
    return info.param.name;
}

} // namespace test_support
