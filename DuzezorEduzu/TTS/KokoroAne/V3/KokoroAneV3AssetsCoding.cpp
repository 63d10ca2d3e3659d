// JSON forms of the manifest and of the base listing.
#include "DuzezorEduzu/Shared/Text/JsonFields.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"

#include <nlohmann/json.hpp>

namespace DuzezorEduzu::KokoroAneV3Assets {

using nlohmann::json;

namespace {

std::vector<std::string> v3AssetsReadStrings(const json &value, const char *key) {
    JsonFields::requireArray(value, key);
    std::vector<std::string> out;
    for (const auto &item : value)
        out.push_back(JsonFields::readString(item, key));
    return out;
}

// An optional key: absent and null both mean none.
const json *v3AssetsOptional(const json &object, const char *key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

Manifest Manifest::decode(std::string_view bytes) {
    const json root = json::parse(bytes);
    JsonFields::requireObject(root, "manifest");
    Manifest manifest;
    manifest.schemaVersion =
        JsonFields::readInteger(JsonFields::required(root, "schema_version"), "schema_version");
    manifest.language = JsonFields::readString(JsonFields::required(root, "language"), "language");
    const json &base = JsonFields::required(root, "base");
    JsonFields::requireObject(base, "base");
    manifest.base.repoId = JsonFields::readString(JsonFields::required(base, "repo_id"), "repo_id");
    manifest.base.revision = JsonFields::readString(JsonFields::required(base, "revision"), "revision");
    manifest.base.directory = JsonFields::readString(JsonFields::required(base, "directory"), "directory");
    manifest.base.models = v3AssetsReadStrings(JsonFields::required(base, "models"), "models");
    const json &files = JsonFields::required(root, "files");
    JsonFields::requireArray(files, "files");
    for (const auto &item : files) {
        JsonFields::requireObject(item, "file");
        File file;
        file.path = JsonFields::readString(JsonFields::required(item, "path"), "path");
        file.bytes = JsonFields::readInteger(JsonFields::required(item, "bytes"), "bytes");
        file.sha256 = JsonFields::readString(JsonFields::required(item, "sha256"), "sha256");
        manifest.files.push_back(std::move(file));
    }
    return manifest;
}

TreeFile TreeFile::fromJSON(const json &value) {
    JsonFields::requireObject(value, "tree entry");
    TreeFile file;
    file.type = JsonFields::readString(JsonFields::required(value, "type"), "type");
    file.path = JsonFields::readString(JsonFields::required(value, "path"), "path");
    if (const json *size = v3AssetsOptional(value, "size"))
        file.size = JsonFields::readInteger(*size, "size");
    if (const json *oid = v3AssetsOptional(value, "oid"))
        file.oid = JsonFields::readString(*oid, "oid");
    if (const json *lfs = v3AssetsOptional(value, "lfs")) {
        JsonFields::requireObject(*lfs, "lfs");
        file.lfs = LFS{JsonFields::readString(JsonFields::required(*lfs, "oid"), "oid")};
    }
    return file;
}

json TreeFile::toJSON() const {
    json out = {{"type", type}, {"path", path}};
    if (size)
        out["size"] = *size;
    if (oid)
        out["oid"] = *oid;
    if (lfs)
        out["lfs"] = {{"oid", lfs->oid}};
    return out;
}

std::vector<TreeFile> TreeFile::decodeList(std::string_view bytes) {
    const json root = json::parse(bytes);
    JsonFields::requireArray(root, "tree listing");
    std::vector<TreeFile> out;
    out.reserve(root.size());
    for (const auto &item : root)
        out.push_back(fromJSON(item));
    return out;
}

std::string TreeFile::encodeList(const std::vector<TreeFile> &files) {
    json out = json::array();
    for (const auto &file : files)
        out.push_back(file.toJSON());
    return out.dump();
}

} // namespace DuzezorEduzu::KokoroAneV3Assets
