#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"

#include "DuzezorEduzu/Shared/Download/CachedFileWrite.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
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

void HubFileCheck::checkBody(std::span<const std::uint8_t> body) const {
    checkBody(std::string_view(reinterpret_cast<const char *>(body.data()), body.size()));
}

void HubFileCheck::checkBody(std::string_view body) const {
    if (ofBytes_) {
        ofBytes_(body);
        return;
    }
    // A name of this call's own: callers receiving the same file at once never check each other's body.
    const fs::path staged = fs::temp_directory_path() / ("." + temporaryName("received"));
    // Gone whether the check passes or throws.
    struct Staged {
        const fs::path &path;
        ~Staged() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removed{staged};
    writeNewFile(staged, body.data(), body.size());
    ofFile_(staged);
}

void HubFileCheck::checkReceived(const std::string &description, const std::string &url,
                                 std::span<const std::uint8_t> body) const {
    try {
        checkBody(body);
    } catch (const std::exception &e) {
        throw UnusableBody(description, url, e.what());
    }
}

UnusableBody::UnusableBody(const std::string &description, const std::string &url, std::string reason)
    : std::runtime_error("The body received for " + description + " from " + url +
                         " cannot be used: " + reason),
      reason_(std::move(reason)) {}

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
