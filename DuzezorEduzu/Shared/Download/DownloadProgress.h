#pragma once
#include <functional>
#include <string>
#include <variant>

namespace DuzezorEduzu {

// What a download or load is doing: listing, downloading N of M files, or compiling a model.
struct DownloadPhase {
    struct Listing {
        bool operator==(const Listing &) const = default;
    };
    struct Downloading {
        int completedFiles = 0;
        int totalFiles = 0;
        bool operator==(const Downloading &) const = default;
    };
    struct Compiling {
        std::string modelName;
        bool operator==(const Compiling &) const = default;
    };

    std::variant<Listing, Downloading, Compiling> value;

    static DownloadPhase listing() { return {Listing{}}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Downloading{completedFiles, totalFiles}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Compiling{std::move(modelName)}}; }
    bool operator==(const DownloadPhase &) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;
    bool operator==(const DownloadProgress &) const = default;
};

// May be called from any thread.
using DownloadProgressHandler = std::function<void(const DownloadProgress &)>;

} // namespace DuzezorEduzu
