#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

class AppLogger;

// One family's files in its repository folder under the models root.
struct ModelFolderRequest {
    ModelFolderRequest(Repo repo, std::filesystem::path root) : repo(repo), root(std::move(root)) {}

    Repo repo;
    std::filesystem::path root;
    std::optional<std::string> variant;
    // Every name the load reads, relative to the folder.
    ModelHub::NameSet requiredFiles;
    // Names the catalogue does not list for the variant but the load needs.
    ModelHub::NameSet additionalFiles;
    DownloadConfig config = DownloadConfig::defaultConfig();
    // "Canary models": the log's name for them, and an optional detail for the download line.
    std::string what;
    std::string detail;
    const AppLogger *logger = nullptr;

    std::filesystem::path folder() const;
};

// The download-then-load every family with its own folder shares. Completeness looks inside bundles, so
// an interrupted transfer is resumed by the next call; `force` and the repair after a failed load
// replace this request's files only, never another variant's.
class ModelFolderDownload {
public:
    // The folder, with every required file complete. Makes no request when it already is.
    static std::filesystem::path ensure(const ModelFolderRequest &request, bool force,
                                        DownloadProgressHandler progressHandler,
                                        const ModelHub::CallOptions &options);

    // ensure, then load(folder). A failed load that may be a damaged file (not a stop, offline mode or a
    // model this runtime cannot run) fetches this request's files once more and loads again.
    template <class Result>
    static Result ensureAndLoad(const ModelFolderRequest &request, DownloadProgressHandler progressHandler,
                                const std::function<Result(const std::filesystem::path &)> &load,
                                const ModelHub::CallOptions &options) {
        std::optional<Result> result;
        run(
            request, std::move(progressHandler),
            [&](const std::filesystem::path &at) { result.emplace(load(at)); }, options);
        return std::move(*result);
    }

private:
    static void run(const ModelFolderRequest &request, DownloadProgressHandler progressHandler,
                    const std::function<void(const std::filesystem::path &)> &load,
                    const ModelHub::CallOptions &options);
    static std::vector<std::filesystem::path> requestItems(const ModelFolderRequest &request);
};

} // namespace DuzezorEduzu
