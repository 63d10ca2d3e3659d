#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// Replaces Kokoro stage bundles compiled without flexible-shape metadata: each legacy bundle is
// moved aside, the repository downloaded again, the new bundles checked, and only then the backups
// removed. Any failure puts the old bundles back; backups left by a run that died are dealt with
// at the start of the next one.
class KokoroAneModelCacheMigrationCoordinator {
public:
    static constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

    static KokoroAneModelCacheMigrationCoordinator &shared();

    // Repairs of one repository folder run one at a time, across processes too: an overlapping repair
    // would take the first one's backups for an interrupted migration. Repairs of different folders
    // may overlap. A caller waiting for another's repair ends with CancellationError when its stop is
    // requested.
    void repairIfNeeded(Repo repo, const std::filesystem::path &modelsDirectory,
                        const std::filesystem::path &repoDirectory,
                        DownloadProgressHandler progressHandler,
                        const ModelHub::CallOptions &options);

    // Finishes or undoes a migration that was cut short; file errors of the undo pass through.
    void recoverInterruptedMigration(const std::filesystem::path &in,
                                     const std::set<std::string> &modelNames);
    // Puts the moved bundles back, last moved first. Never fails; problems are logged.
    void rollback(const std::vector<std::string> &moved, const std::filesystem::path &in);

    static std::filesystem::path backupPath(const std::filesystem::path &in, const std::string &name);

private:
    KokoroAneModelCacheMigrationCoordinator();

    AppLogger logger_;
};

} // namespace DuzezorEduzu
