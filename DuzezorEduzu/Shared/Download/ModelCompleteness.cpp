#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"

#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view modelPathPrefix = "@model_path/";

bool isRegularFile(const fs::path &at) {
    std::error_code error;
    return fs::is_regular_file(at, error);
}

bool isFolder(const fs::path &at) {
    std::error_code error;
    return fs::is_directory(at, error);
}

// The files a program names through "@model_path/...", relative to the model's own folder. The
// program's text and a package's serialized model description both carry these paths as plain bytes.
std::optional<std::set<std::string>> referencedFiles(const fs::path &program) {
    if (!platform::sys::isRegularFile(program))
        return std::nullopt;
    std::ifstream in(program, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    std::set<std::string> files;
    for (auto at = text.find(modelPathPrefix); at != std::string::npos;
         at = text.find(modelPathPrefix, at + 1)) {
        const auto start = at + modelPathPrefix.size();
        auto end = start;
        while (end < text.size() && text[end] != '"' && text[end] != ')' &&
               static_cast<unsigned char>(text[end]) > ' ')
            ++end;
        if (end > start)
            files.insert(text.substr(start, end - start));
    }
    return files;
}

bool holdsPartialTransfer(const fs::path &bundle) {
    std::error_code error;
    fs::recursive_directory_iterator it(bundle, error), end;
    if (error)
        return true;
    for (; it != end; it.increment(error)) {
        if (error)
            return true;
        if (it->path().extension() == ".partial")
            return true;
    }
    return false;
}

// `programFolder` holds the program; every file it references must be inside that folder too.
bool programAndWeightsPresent(const fs::path &program, const fs::path &programFolder) {
    if (!isRegularFile(program))
        return false;
    const auto files = referencedFiles(program);
    if (!files)
        return false;
    return std::all_of(files->begin(), files->end(), [&](const std::string &relative) {
        const fs::path path = fs::path(relative).lexically_normal();
        if (path.empty() || path.is_absolute() || *path.begin() == "..")
            return false;
        return isRegularFile(programFolder / path);
    });
}

} // namespace

bool ModelCompleteness::isCompleteBundle(const fs::path &bundle) {
    if (!isFolder(bundle))
        return false;
    if (bundle.extension() == ".mlpackage") {
        const fs::path data = bundle / "Data" / "com.apple.CoreML";
        return isRegularFile(bundle / "Manifest.json") &&
               programAndWeightsPresent(data / "model.mlmodel", data) && !holdsPartialTransfer(bundle);
    }
    return isRegularFile(bundle / "coremldata.bin") &&
           programAndWeightsPresent(bundle / "model.mil", bundle) && !holdsPartialTransfer(bundle);
}

std::vector<std::string> ModelCompleteness::incompleteItems(const fs::path &folder, const NameSet &items) {
    std::vector<std::string> incomplete;
    for (const auto &name : items) {
        const fs::path item = folder / name;
        const bool isBundle = name.ends_with(".mlmodelc") || name.ends_with(".mlpackage");
        const bool present = isBundle ? isCompleteBundle(item) : isRegularFile(item) || isFolder(item);
        if (!present)
            incomplete.push_back(name);
    }
    std::sort(incomplete.begin(), incomplete.end());
    return incomplete;
}

bool ModelCompleteness::isComplete(const fs::path &folder, const NameSet &items) {
    return incompleteItems(folder, items).empty();
}

bool ModelCompleteness::hasCompleteModel(const fs::path &folder, const std::string &name) {
    const fs::path compiled = folder / (name + ".mlmodelc");
    std::error_code error;
    if (fs::exists(fs::symlink_status(compiled, error)))
        return isCompleteBundle(compiled);
    return isCompleteBundle(folder / (name + ".mlpackage"));
}

} // namespace DuzezorEduzu
