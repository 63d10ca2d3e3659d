#pragma once
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace HarkenerCoreTest {

// A fresh temporary folder for one test, with helpers to write and read its files.
class TextTestFolder {
public:
    const std::filesystem::path &path() const { return folder_.path(); }
    std::filesystem::path write(const std::string &name, std::string_view contents) const {
        std::filesystem::path p = path() / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
    static std::string read(const std::filesystem::path &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    test_support::TempFolder folder_{"harkener-text"};
};

} // namespace HarkenerCoreTest
