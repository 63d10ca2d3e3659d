#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace DuzezorEduzu {

// A model package ready to compile: the caller's own package, or a link-free copy of it in a new
// temporary folder when it holds symbolic links.
struct DedA1RavuzPackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;

    // Fails with the file system's errors or DedA1RavuzError::invalidModel (a link cycle); a failed
    // copy leaves no temporary folder behind.
    static DedA1RavuzPackage prepare(const std::filesystem::path &package);
    // Removes the temporary folder, if any; never fails.
    void cleanup() const;

    // Copies `from` to `to`, following every link: a link to a file becomes that file's contents, a
    // link to a folder a copy of the folder. A folder met again below itself is a cycle; one reached a
    // second time through another link is refused too (invalidModel), since such links double the copy
    // at every level.
    static void copyResolvingLinks(const std::filesystem::path &from, const std::filesystem::path &to,
                                   std::set<std::string> ancestors);
};

} // namespace DuzezorEduzu
