#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

class AppLogger;

// A cached copy that cannot be used (damaged, cut short, a bad body stored with a success status) is
// fetched once more instead of failing every later call until the user deletes it. The one way back
// every family takes: set the copy aside, fetch it again, use the new copy; the old one goes only once a
// new one is in place, and comes back when none could be fetched. Offline nothing is touched.
struct CachedCopy {
    // "Kokoro voice af_heart": the copy in log lines and errors.
    std::string description;
    // The cached files or folders the use reads; a missing item is fine (the fetch brings it).
    std::vector<std::filesystem::path> items;
    // Fetches the items again into their places (which are empty then). A failure is reported with the
    // first one; the set-aside copies come back.
    std::function<void()> refetch;
    const AppLogger *logger = nullptr;
    std::stop_token stop;

    // Runs `use`; a failure that may be the copy's fault (not a stop, nor a model this runtime cannot
    // run) recovers as above and runs `use` once more. When the fetched copy fails too, that failure is
    // thrown as `use` raised it, after a line naming both.
    template <class Result> Result use(const std::function<Result()> &use) const {
        if constexpr (std::is_void_v<Result>) {
            run(use);
        } else {
            std::optional<Result> result;
            run([&] { result.emplace(use()); });
            return std::move(*result);
        }
    }

    // Fetches the items when `present` says they are not there, under the lock a recovery of them
    // takes: a caller that finds them missing while another caller fetches them, or has set them aside,
    // waits for that fetch and finds them in place.
    void fetchMissing(const std::function<bool()> &present) const;

    // Whether a failed use may be the cached copy's fault.
    static bool mayBeDamaged(const std::exception_ptr &failure);

    // "The cached <description> (<items>) cannot be used (<failure>)": how every report of a copy that
    // failed its use begins.
    static std::string cannotBeUsed(const std::string &description,
                                    const std::vector<std::filesystem::path> &items,
                                    const std::exception_ptr &failure);
    // Offline: logs and throws the refusal of a copy that failed its use, with nothing touched.
    [[noreturn]] static void refuseOffline(const std::string &description,
                                           const std::vector<std::filesystem::path> &items,
                                           const std::exception_ptr &failure, const AppLogger &logger);

private:
    void run(const std::function<void()> &use) const;
};

// The copy could not be used and no other copy could be had: offline, or the refetch failed. Holds both
// failures; the text names the copy and both reasons.
class CachedCopyError : public std::runtime_error {
public:
    CachedCopyError(const std::string &text, std::exception_ptr first, std::exception_ptr second)
        : std::runtime_error(text), first_(std::move(first)), second_(std::move(second)) {}
    const std::exception_ptr &first() const { return first_; }
    // The refetch's failure; null offline.
    const std::exception_ptr &second() const { return second_; }

private:
    std::exception_ptr first_;
    std::exception_ptr second_;
};

} // namespace DuzezorEduzu
