#include "DuzezorEduzu/Shared/Download/SetAside.h"

#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/SiblingName.h"

#include <string>
#include <string_view>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view setAsideExtension = "unusable";

bool setAsidePresent(const fs::path &item) {
    std::error_code error;
    return fs::exists(fs::symlink_status(item, error));
}

fs::path setAsidePlace(const fs::path &item) {
    // Bounded like every name of our own: a copy of a file whose name is near the limit can still be
    // set aside.
    return platform::sys::siblingPath(item, ".", "." + temporaryName(std::string(setAsideExtension)));
}

// A copy set aside by a run that never finished (the process stopped before the fetch ended): same
// form as setAsidePlace, any identifier.
bool isSetAsideLeftover(const fs::path &item, const std::string &name) {
    const std::string start = "." + item.filename().string() + ".";
    const std::string end = "." + std::string(setAsideExtension);
    const std::size_t identifier = temporaryName(std::string(setAsideExtension)).size() - end.size();
    return name.size() == start.size() + identifier + end.size() && name.starts_with(start) &&
           name.ends_with(end);
}

} // namespace

SetAside::SetAside(const std::vector<fs::path> &items, const AppLogger *logger)
    : logger_(logger ? logger : &ModelHub::logger()), items_(items) {
    for (const auto &item : items) {
        if (!setAsidePresent(item))
            continue;
        // A link is moved, never what it names.
        const fs::path aside = setAsidePlace(item);
        std::error_code error;
        fs::rename(item, aside, error);
        if (error) {
            restore();
            throw fs::filesystem_error("cannot move the cached copy aside", item, aside, error);
        }
        moved_.emplace_back(item, aside);
    }
}

SetAside::~SetAside() {
    restore();
}

void SetAside::clearOnRestore(const fs::path &place) {
    cleared_.push_back(place);
}

void SetAside::restore() {
    for (const auto &place : cleared_) {
        std::error_code error;
        fs::remove_all(place, error);
        if (error)
            logger_->warning("Could not delete " + place.string() + ": " + error.message());
    }
    cleared_.clear();
    for (const auto &[item, aside] : moved_) {
        // Whatever the failed fetch left there (a half-filled bundle) gives way to the old copy.
        std::error_code error;
        if (setAsidePresent(item))
            fs::remove_all(item, error);
        if (!error)
            fs::rename(aside, item, error);
        if (error)
            logger_->warning("Could not put back " + item.string() + ": " + error.message());
    }
    moved_.clear();
}

void SetAside::discard() {
    cleared_.clear();
    for (const auto &[item, aside] : moved_) {
        std::error_code error;
        fs::remove_all(aside, error);
        if (error)
            logger_->warning("Could not delete " + aside.string() + ": " + error.message());
    }
    moved_.clear();
    for (const auto &item : items_)
        removeLeftovers(item, logger_);
}

void SetAside::removeLeftovers(const fs::path &item, const AppLogger *logger) {
    std::error_code error;
    fs::directory_iterator entries(item.parent_path(), error);
    if (error)
        return;
    std::vector<fs::path> leftovers;
    for (const auto &entry : entries)
        if (isSetAsideLeftover(item, entry.path().filename().string()))
            leftovers.push_back(entry.path());
    for (const auto &leftover : leftovers) {
        fs::remove_all(leftover, error);
        if (error)
            (logger ? *logger : ModelHub::logger())
                .warning("Could not delete " + leftover.string() + ": " + error.message());
    }
}

} // namespace DuzezorEduzu
