#pragma once
// Entries that stand where a file or a bundle belongs and are neither: each test meets every one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace test_support {

using EntryMaker = std::function<void(const std::filesystem::path &at)>;

inline std::vector<std::pair<const char *, EntryMaker>> entriesInPlaceOfABundle() {
    return {
        {"dangling link",
         [](const std::filesystem::path &at) {
             std::filesystem::create_symlink(at.parent_path() / "gone", at);
         }},
        {"file", [](const std::filesystem::path &at) { std::ofstream(at) << "not a bundle"; }},
        {"pipe", [](const std::filesystem::path &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
}

} // namespace test_support
