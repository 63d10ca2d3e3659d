#pragma once
#include <filesystem>
#include <system_error>
#include <utility>

namespace DuzezorEduzu {

// Removes a folder and everything in it on every way out of a scope, ignoring failures; an empty path
// removes nothing.
class RemovedFolder {
public:
    explicit RemovedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~RemovedFolder() {
        if (folder_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    RemovedFolder(const RemovedFolder &) = delete;
    RemovedFolder &operator=(const RemovedFolder &) = delete;

private:
    std::filesystem::path folder_;
};

} // namespace DuzezorEduzu
