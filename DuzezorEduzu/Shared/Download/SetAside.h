#pragma once
#include <filesystem>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

class AppLogger;

// Cached items moved out of the way of a fetch that replaces them, beside their places (a rename on
// the same file system), so that nothing is lost when the fetch brings nothing. Items that do not
// exist are skipped. Destroyed without discard(), it puts the items back (see restore()).
class SetAside {
public:
    // Throws when an item cannot be moved; the ones already moved are put back first.
    SetAside(const std::vector<std::filesystem::path> &items, const AppLogger *logger = nullptr);
    ~SetAside();
    SetAside(const SetAside &) = delete;
    SetAside &operator=(const SetAside &) = delete;

    // A place that held nothing before the fetch began and that the fetch's preparation filled (a new
    // revision marker): a restore clears it again, so a failed fetch leaves the folder as it was.
    void clearOnRestore(const std::filesystem::path &place);
    // Puts each item back, in place of whatever the failed fetch left there.
    void restore();
    // New copies are in place: the old ones are deleted, with any left beside them by an earlier run
    // that stopped half way.
    void discard();

    // Deletes copies of `item` that an earlier run set aside and never put back or deleted (its process
    // stopped half way): once a new copy is in place nothing reads them.
    static void removeLeftovers(const std::filesystem::path &item, const AppLogger *logger = nullptr);

private:
    const AppLogger *logger_;
    std::vector<std::filesystem::path> items_;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved_;
    std::vector<std::filesystem::path> cleared_;
};

} // namespace DuzezorEduzu
