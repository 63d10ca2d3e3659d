#pragma once
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// One writer per cache destination (a file, a model bundle or a repository folder) at a time, across
// threads and processes: an advisory lock on a file beside the destination. Whoever changes a
// destination (transfers it, moves it into place, deletes or renames it) holds its lock, so a second
// caller waits and then finds the destination complete instead of overwriting or deleting it.
//
// A thread that already holds the lock of a destination takes it again at once, so nested steps of
// one download do not wait for themselves. Locks of several destinations are taken from the outside
// in (repository folder, then bundle, then file).
class DestinationLock {
public:
    // "<destination>.partial.lock": beside the partial data, in the name space the hub never lists.
    static constexpr std::string_view suffix = ".partial.lock";
    static std::filesystem::path lockFile(const std::filesystem::path &destination);

    // Waits until the lock is free; throws CancellationError when `stop` is requested first. Where
    // no lock file can be made (a read-only folder), nothing is locked: nothing can be written there.
    DestinationLock(const std::filesystem::path &destination, std::stop_token stop);
    ~DestinationLock();
    DestinationLock(const DestinationLock &) = delete;
    DestinationLock &operator=(const DestinationLock &) = delete;

private:
    std::string key_;
    bool held_ = false;
};

} // namespace DuzezorEduzu
