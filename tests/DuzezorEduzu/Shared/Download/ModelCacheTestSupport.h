#pragma once
#include "DuzezorEduzu/Shared/Download/RemoteFile.h"
#include "platform/crypto/SHA1.h"
#include "platform/crypto/SHA256.h"

#include "DownloadTestSupport.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace model_cache_test {

inline std::string gitBlob(const std::string &content) {
    platform::crypto::SHA1 digest;
    const std::string header = "blob " + std::to_string(content.size());
    digest.update(header.data(), header.size() + 1);
    digest.update(content);
    return digest.finalizeHex();
}

// A listed file identified by the SHA-256 of its content, as large files are.
inline DuzezorEduzu::RemoteFile lfs(const std::string &path, const std::string &content) {
    return {path, static_cast<std::int64_t>(content.size()),
            DuzezorEduzu::RemoteFile::ContentID::lfsSHA256(platform::crypto::SHA256::hex(content))};
}

// A listed file identified by its git blob hash, as small files are.
inline DuzezorEduzu::RemoteFile blob(const std::string &path, const std::string &content) {
    return {path, static_cast<std::int64_t>(content.size()),
            DuzezorEduzu::RemoteFile::ContentID::gitBlobSHA1(gitBlob(content))};
}

// The cache folder of one repository inside the test's own folder.
class CacheFolderTest : public testing::Test {
protected:
    download_test::TestFolder folder;
    std::filesystem::path cache = folder.path / "Models" / "repo";
};

} // namespace model_cache_test
