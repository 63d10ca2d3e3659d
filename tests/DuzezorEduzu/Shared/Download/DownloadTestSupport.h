#pragma once
#include "tests/support/ScopedEnv.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>

namespace download_test {

// A fresh folder per test, removed afterwards.
struct TestFolder {
    std::filesystem::path path;
    TestFolder() {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() / ("harkener-download-" + std::to_string(getpid()) +
                                                         "-" + info->test_suite_name() + "-" + info->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path, ignored);
    }
};

using EnvVar = test_support::ScopedEnv;

inline std::string readFile(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the file whole, creating its folder.
inline void writeFile(const std::filesystem::path &file, const std::string &content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace download_test
