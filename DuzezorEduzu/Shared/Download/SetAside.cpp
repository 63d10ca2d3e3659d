#include "DuzezorEduzu/Shared/Download/SetAside.h"

#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/SiblingName.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

bool setAsidePresent(const fs::path &item) {
    std::error_code error;
    return fs::exists(fs::symlink_status(item, error));
}

} // namespace

SetAside::SetAside(const std::vector<fs::path> &items, const AppLogger *logger)
    : logger_(logger ? logger : &ModelHub::logger()) {
    for (const auto &item : items) {
        if (!setAsidePresent(item))
            continue;
        // A link is moved, never what it names.
        const fs::path aside = platform::sys::siblingPath(item, ".", "." + temporaryName("unusable"));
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

void SetAside::restore() {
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
    for (const auto &[item, aside] : moved_) {
        std::error_code error;
        fs::remove_all(aside, error);
        if (error)
            logger_->warning("Could not delete " + aside.string() + ": " + error.message());
    }
    moved_.clear();
}

} // namespace DuzezorEduzu
