#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"

#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "DuzezorEduzu/Shared/Errors/ErrorDescription.h"
#include "platform/sys/RegularFile.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

HubFileCheck::HubFileCheck(OfFile ofFile, OfBytes ofBytes)
    : ofFile_(std::move(ofFile)), ofBytes_(std::move(ofBytes)) {}

HubFileCheck HubFileCheck::ofFile(OfFile check) {
    if (!check)
        throw std::invalid_argument("a hub file check needs the reader's check");
    return {std::move(check), {}};
}

HubFileCheck HubFileCheck::ofBytes(OfBytes check) {
    if (!check)
        throw std::invalid_argument("a hub file check needs the reader's check");
    return {{}, std::move(check)};
}

namespace {

std::string_view bodyText(std::span<const std::uint8_t> body) {
    return {reinterpret_cast<const char *>(body.data()), body.size()};
}

// A folder of this call's own holding the body under the file's name; gone whether the check passes,
// throws, or the file was moved out of it.
struct StagingFolder {
    fs::path folder;
    fs::path file;
    StagingFolder(fs::path where, const std::string &name) : folder(std::move(where)), file(folder / name) {
        fs::create_directory(folder);
    }
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;
};

// The last piece of an address's path: the name the hub publishes the file under.
std::string publishedName(const std::string &url) {
    std::string_view path = url;
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.empty() || name == "." || name == ".." ? std::string("received") : std::string(name);
}

} // namespace

void HubFileCheck::checkBody(std::span<const std::uint8_t> body, const std::string &name) const {
    checkBody(bodyText(body), name);
}

void HubFileCheck::checkBody(std::string_view body, const std::string &name) const {
    if (ofBytes_) {
        ofBytes_(body);
        return;
    }
    // A folder of this call's own: callers receiving the same file at once never check each other's body.
    const StagingFolder staged(fs::temp_directory_path() / ("." + temporaryName("received")), name);
    writeNewFile(staged.file, body.data(), body.size());
    ofFile_(staged.file);
}

void HubFileCheck::checkReceived(const std::string &description, const std::string &url,
                                 std::span<const std::uint8_t> body) const {
    try {
        checkBody(body, publishedName(url));
    } catch (const std::exception &) {
        throw UnusableBody(description, url, std::current_exception());
    }
}

void HubFileCheck::storeReceived(const std::string &description, const std::string &url,
                                 std::span<const std::uint8_t> body, const fs::path &destination) const {
    if (ofBytes_) {
        checkReceived(description, url, body);
        writeCachedFile(destination, bodyText(body));
        return;
    }
    // Staged beside the destination, so the checked copy is the one moved into place.
    const StagingFolder staged(cachedFileTemporary(destination), destination.filename().string());
    writeNewFile(staged.file, body.data(), body.size());
    try {
        ofFile_(staged.file);
    } catch (const std::exception &) {
        throw UnusableBody(description, url, std::current_exception());
    }
    placeCachedFile(staged.file, destination);
}

UnusableBody::UnusableBody(const std::string &description, const std::string &url, std::exception_ptr refusal)
    : std::runtime_error("The body received for " + description + " from " + url +
                         " cannot be used: " + describeError(refusal)),
      reason_(describeError(refusal)), refusal_(std::move(refusal)) {}

void HubFileCheck::checkFile(const fs::path &file) const {
    if (ofFile_) {
        ofFile_(file);
        return;
    }
    platform::sys::requireRegularFile(file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad())
        throw std::system_error(EIO, std::generic_category(), "cannot read " + file.string());
    ofBytes_(bytes);
}

} // namespace DuzezorEduzu
