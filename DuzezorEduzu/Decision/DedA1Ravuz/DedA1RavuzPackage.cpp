#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzPackage.h"

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <utility>
#include <vector>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

DedA1RavuzPackage DedA1RavuzPackage::prepare(const fs::path &package) {
    const fs::path resolved = fs::canonical(package);
    std::error_code walkError;
    fs::recursive_directory_iterator walk(resolved, walkError);
    if (walkError)
        return {resolved, std::nullopt};
    bool hasLink = false;
    for (auto entry = fs::begin(walk); entry != fs::end(walk); entry.increment(walkError)) {
        if (walkError)
            throw fs::filesystem_error("Cannot walk the package", resolved, walkError);
        if (entry->is_symlink()) {
            hasLink = true;
            break;
        }
    }
    if (walkError)
        throw fs::filesystem_error("Cannot walk the package", resolved, walkError);
    if (!hasLink)
        return {resolved, std::nullopt};

    const fs::path temporary = fs::temp_directory_path() / UUID::random().uuidString();
    // Named like the package as the caller gave it, before links were resolved; a location that ends in
    // "." or ".." takes the resolved folder's name, since joined to the temporary folder those would
    // put the copy beside it, where cleanup never reaches.
    const fs::path given = (package.filename().empty() ? package.parent_path() : package).filename();
    const fs::path destination = temporary / (given == "." || given == ".." ? resolved.filename() : given);
    fs::create_directories(temporary);
    try {
        copyResolvingLinks(resolved, destination, {});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        throw;
    }
    return {destination, temporary};
}

void DedA1RavuzPackage::cleanup() const {
    if (!temporaryDirectory)
        return;
    std::error_code ignored;
    fs::remove_all(*temporaryDirectory, ignored);
}

namespace {

// `copied`: every folder copied so far. Links that reach one folder twice, level after level, would
// double the copy at each level (a few kilobytes of links become millions of files): refused.
void copyResolvingLinksOnce(const fs::path &from, const fs::path &to, std::set<std::string> ancestors,
                            std::set<std::string> &copied) {
    const fs::path source = fs::canonical(from);
    if (!fs::is_directory(source)) {
        fs::copy_file(source, to);
        return;
    }
    if (!ancestors.insert(source.string()).second)
        throw DedA1RavuzError::invalidModel("Package contains a symbolic-link cycle");
    if (!copied.insert(source.string()).second)
        throw DedA1RavuzError::invalidModel("Package reaches the folder " + source.string() +
                                            " more than once through symbolic links");
    fs::create_directory(to);
    std::vector<fs::path> children;
    for (const fs::directory_entry &child : fs::directory_iterator(source))
        children.push_back(child.path());
    for (const fs::path &child : children)
        copyResolvingLinksOnce(child, to / child.filename(), ancestors, copied);
}

} // namespace

void DedA1RavuzPackage::copyResolvingLinks(const fs::path &from, const fs::path &to,
                                           std::set<std::string> ancestors) {
    std::set<std::string> copied;
    copyResolvingLinksOnce(from, to, std::move(ancestors), copied);
}

} // namespace DuzezorEduzu
