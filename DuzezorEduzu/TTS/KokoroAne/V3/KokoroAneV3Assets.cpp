#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"

#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "platform/crypto/SHA1.h"
#include "platform/crypto/SHA256.h"
#include "platform/net/URLComponents.h"

namespace DuzezorEduzu::KokoroAneV3Assets {

namespace fs = std::filesystem;

std::string Pins::manifestSHA256(KokoroAneVariant variant) const {
    switch (variant) {
    case KokoroAneVariant::english:
        return englishManifestSHA256;
    case KokoroAneVariant::mandarin:
        return mandarinManifestSHA256;
    case KokoroAneVariant::japanese:
        return japaneseManifestSHA256;
    default:
        return {};
    }
}

std::optional<VariantInfo> info(KokoroAneVariant variant) {
    for (const auto &row : variants)
        if (row.variant == variant)
            return row;
    return std::nullopt;
}

void validateVariant(KokoroAneVariant variant) {
    if (!info(variant))
        throw KokoroAneError::inputProcessingFailed(
            "ANE-v3 currently supports English, Japanese and Mandarin");
}

fs::path cacheDirectory(KokoroAneVariant variant, const std::optional<fs::path> &directory) {
    validateVariant(variant);
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure() / "Models";
    return root / std::string(folderStem) / std::string(info(variant)->code);
}

std::string_view prefix(KokoroAneVariant variant) {
    validateVariant(variant);
    return info(variant)->prefix;
}

std::string remoteURL(const std::string &remotePath, const std::string &revision) {
    validatePath(remotePath);
    std::string text =
        ModelRegistry::baseURL() + "/" + std::string(repoId) + "/resolve/" + revision + "/" + remotePath;
    if (!platform::net::URLComponents::parse(text))
        throw KokoroAneError::downloadFailed("Invalid asset URL");
    return text;
}

std::vector<std::uint8_t> fetch(const std::string &remotePath, const std::string &revision,
                                const ModelHub::CallOptions &options) {
    const std::string url = remoteURL(remotePath, revision);
    return ModelHub::fetchFile(url, std::string(downloadLabelPrefix) + remotePath, downloadAttempts,
                               downloadBackoff, options);
}

void validatePath(const std::string &path) {
    auto unsafe = [&] { return KokoroAneError::downloadFailed("Unsafe asset path: " + path); };
    if (path.empty() || path.front() == '/' || path.find_first_of("\\?#%") != std::string::npos)
        throw unsafe();
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = std::string_view(path).substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..")
            throw unsafe();
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}

namespace {

std::string_view v3AssetsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

} // namespace

bool matches(std::span<const std::uint8_t> bytes, const File &file) {
    if (file.bytes < 0 || static_cast<std::uint64_t>(file.bytes) != bytes.size())
        return false;
    return platform::crypto::SHA256::hex(v3AssetsText(bytes)) == file.sha256;
}

bool matches(std::span<const std::uint8_t> bytes, const TreeFile &file) {
    if (!file.size || *file.size < 0 || static_cast<std::uint64_t>(*file.size) != bytes.size())
        return false;
    if (file.lfs)
        return platform::crypto::SHA256::hex(v3AssetsText(bytes)) == file.lfs->oid;
    if (!file.oid)
        return false;
    // git's blob id: "blob <size>\0" then the content.
    const std::string header = "blob " + std::to_string(bytes.size());
    platform::crypto::SHA1 digest;
    digest.update(header.data(), header.size() + 1);
    digest.update(bytes.data(), bytes.size());
    return digest.finalizeHex() == *file.oid;
}

} // namespace DuzezorEduzu::KokoroAneV3Assets
