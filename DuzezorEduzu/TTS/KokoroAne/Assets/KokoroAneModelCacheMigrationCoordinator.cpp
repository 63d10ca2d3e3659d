#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include <exception>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

std::string migrationJoined(const std::vector<std::string> &names) {
    std::string text;
    for (const auto &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool migrationItemExists(const fs::path &path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void migrationRemove(const fs::path &path) {
    fs::remove_all(path);
}

// A migrated bundle replaces its backup only once it is whole: its program alone may have landed.
bool migrationFinished(const fs::path &bundle) {
    return KokoroAneModelCompatibility::isCompatibleBundle(bundle) &&
           ModelCompleteness::isCompleteBundle(bundle);
}

// The repair's own lock beside the repository folder (a linked folder counts as the folder it leads
// to): no download takes it, so a repair never waits on the locks its download takes.
fs::path migrationLockPlace(const fs::path &repoDirectory) {
    std::error_code error;
    fs::path folder = fs::weakly_canonical(repoDirectory, error);
    if (error)
        folder = fs::absolute(repoDirectory).lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path();
    return folder.string() + std::string(KokoroAneModelCacheMigrationCoordinator::backupSuffix);
}

} // namespace

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator()
    : logger_(AppLogger::defaultSubsystem(), "KokoroAneModelCacheMigration") {}

KokoroAneModelCacheMigrationCoordinator &KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator coordinator;
    return coordinator;
}

fs::path KokoroAneModelCacheMigrationCoordinator::backupPath(const fs::path &in, const std::string &name) {
    return in / (name + std::string(backupSuffix));
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path &modelsDirectory,
                                                             const fs::path &repoDirectory,
                                                             DownloadProgressHandler progressHandler,
                                                             const ModelHub::CallOptions &options) {
    const DestinationLock lock(migrationLockPlace(repoDirectory), options.stop);

    const auto &names = ModelNames::KokoroAne::requiredCoreMLModels();
    recoverInterruptedMigration(repoDirectory, names);
    const auto legacy = KokoroAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
    if (legacy.empty())
        return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " +
                    migrationJoined(legacy));

    std::vector<std::string> moved;
    for (const auto &name : legacy) {
        try {
            fs::rename(repoDirectory / name, backupPath(repoDirectory, name));
        } catch (...) {
            rollback(moved, repoDirectory);
            throw;
        }
        moved.push_back(name);
    }

    try {
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::defaultConfig(),
                           progressHandler, std::nullopt, options);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }

    std::vector<std::string> stillLegacy;
    for (const auto &name : moved)
        if (!migrationFinished(repoDirectory / name))
            stillLegacy.push_back(name);
    if (!stillLegacy.empty()) {
        rollback(moved, repoDirectory);
        throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             migrationJoined(stillLegacy));
    }

    for (const auto &name : moved) {
        const auto backup = backupPath(repoDirectory, name);
        std::error_code error;
        fs::remove_all(backup, error);
        if (error)
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " +
                            error.message());
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(
    const fs::path &in, const std::set<std::string> &modelNames) {
    for (const auto &name : modelNames) {
        const auto backup = backupPath(in, name);
        std::error_code probe;
        if (!fs::is_directory(backup, probe))
            continue;
        const auto bundle = in / name;
        if (migrationFinished(bundle)) {
            // The migration had finished; only its clean-up was cut short.
            std::error_code error;
            fs::remove_all(backup, error);
            if (error)
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() +
                                ": " + error.message());
            continue;
        }
        if (migrationItemExists(bundle))
            migrationRemove(bundle);
        fs::rename(backup, bundle);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string> &moved,
                                                       const fs::path &in) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const auto bundle = in / *it;
        const auto backup = backupPath(in, *it);
        std::error_code error;
        if (migrationItemExists(bundle)) {
            fs::remove_all(bundle, error);
            if (error) {
                logger_.error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " +
                              error.message());
                continue;
            }
        }
        if (migrationItemExists(backup)) {
            fs::rename(backup, bundle, error);
            if (error)
                logger_.error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " +
                              error.message());
        }
    }
}

} // namespace DuzezorEduzu
