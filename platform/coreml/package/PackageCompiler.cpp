#include "platform/coreml/package/PackageCompiler.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/LoadedProgram.h"
#include "platform/coreml/package/MetadataWriter.h"
#include "platform/coreml/package/MilTextWriter.h"
#include "platform/coreml/package/ModelFormat.pb.h"
#include "platform/coreml/package/PackageManifest.h"
#include "platform/sys/RegularFile.h"
#include "platform/sys/SiblingName.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <unistd.h>

namespace platform::coreml::package {

namespace fs = std::filesystem;
namespace pb = coreml_format;

namespace {

const std::string kModelPathPrefix = "@model_path/";

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw MLModelError(MLModelError::Code::io, "cannot write " + path.string());
}

template <typename T> void appendLE(std::string &out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The container the compiler writes next to the program: model type 502, a "generic" tag, the
// serialised model description, and a footer. Nothing here reads it back; it marks the folder as
// a compiled ML program for tools that look for it.
std::string containerBytes(const pb::ModelDescription &description) {
    std::string out;
    appendLE<uint32_t>(out, 502);
    appendLE<uint32_t>(out, 1);
    const std::string tag = "generic";
    appendLE<uint64_t>(out, tag.size());
    out += tag;
    const std::string serialized = description.SerializeAsString();
    appendLE<uint64_t>(out, serialized.size());
    out += serialized;
    appendLE<uint32_t>(out, 502);
    out.append(12, '\0');
    return out;
}

// A blob storage file holding no blobs: the 64-byte header with a count of 0 and version 2.
std::string emptyBlobStorage() {
    std::string out(64, '\0');
    out[4] = 2;
    return out;
}

std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(random());
}

// The weight file a program reference names, relative to the model folder.
fs::path weightRelativePath(const std::string &reference, const fs::path &package) {
    if (reference.rfind(kModelPathPrefix, 0) != 0)
        throw MLModelError(MLModelError::Code::io, "model package " + package.string() +
                                                       " references weight file \"" + reference +
                                                       "\" outside the model");
    const fs::path relative = fs::path(reference.substr(kModelPathPrefix.size())).lexically_normal();
    bool contained = !relative.empty() && relative.is_relative() && !relative.has_root_name();
    for (const auto &part : relative)
        contained = contained && part != "..";
    if (!contained)
        throw MLModelError(MLModelError::Code::io, "model package " + package.string() +
                                                       " references weight file \"" + reference +
                                                       "\" outside the model");
    return relative;
}

// Links inside a package must not pull in files from elsewhere.
bool insideFolder(const fs::path &path, const fs::path &folder) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path, ec);
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    auto b = base.begin();
    auto r = real.begin();
    for (; b != base.end(); ++b, ++r)
        if (r == real.end() || *r != *b)
            return false;
    return true;
}

pb::Model readModelFile(const fs::path &file) {
    if (!platform::sys::isRegularFile(file))
        throw MLModelError(MLModelError::Code::io, "cannot read " + file.string() + ": not a regular file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw MLModelError(MLModelError::Code::io, "cannot read " + file.string());
    pb::Model model;
    if (!model.ParseFromIstream(&in))
        throw MLModelError(MLModelError::Code::io,
                           "model file " + file.string() + " is damaged (not a valid protobuf model)");
    return model;
}

// Loader messages name the staging folder, which is gone once the error surfaces.
std::string relabel(std::string message, const fs::path &staging, const fs::path &target) {
    const std::string from = staging.string(), to = target.string();
    for (std::size_t at = message.find(from); at != std::string::npos;
         at = message.find(from, at + to.size()))
        message.replace(at, from.size(), to);
    return message;
}

// Loads every function of the compiled folder, as a prediction would.
void validate(const fs::path &folder, const pb::Model &model) {
    for (const auto &[name, function] : model.mlprogram().functions()) {
        MLModelDescription description;
        mil::LoadedProgram::load(folder, name, description);
    }
}

} // namespace

fs::path compilePackage(const fs::path &package, const fs::path &destinationDirectory) {
    std::error_code ec;
    if (!fs::is_directory(package, ec))
        throw MLModelError(MLModelError::Code::io, "model package " + package.string() + " does not exist");
    const PackageManifest manifest = PackageManifest::read(package);
    const fs::path modelFolder = manifest.rootModelFile.parent_path();
    const pb::Model model = readModelFile(manifest.rootModelFile);
    if (!model.has_mlprogram()) {
        throw MLUnsupportedModelError("model package " + package.string() +
                                      " does not hold an ML program (other model types are not supported)");
    }

    std::set<std::string> weightReferences;
    std::string programText, metadataText;
    try {
        programText = writeMilText(model.mlprogram(), weightReferences);
        metadataText = writeModelMetadata(model.description(), model.formatversion());
    } catch (const MLModelError &e) {
        throw MLModelError(e.code(), "model package " + package.string() + ": " + e.what());
    } catch (const MLUnsupportedModelError &e) {
        throw MLUnsupportedModelError("model package " + package.string() + ": " + e.what());
    }
    std::set<fs::path> weightFiles;
    for (const auto &reference : weightReferences) {
        const fs::path relative = weightRelativePath(reference, package);
        if (!insideFolder(modelFolder / relative, modelFolder)) {
            throw MLModelError(MLModelError::Code::io, "model package " + package.string() +
                                                           " references weight file \"" + reference +
                                                           "\" outside the model");
        }
        if (!fs::is_regular_file(modelFolder / relative, ec)) {
            throw MLModelError(MLModelError::Code::io, "model package " + package.string() +
                                                           " lacks weight file " +
                                                           (modelFolder / relative).string());
        }
        weightFiles.insert(relative);
    }

    fs::create_directories(destinationDirectory, ec);
    if (!fs::is_directory(destinationDirectory, ec))
        throw MLModelError(MLModelError::Code::io, "cannot create " + destinationDirectory.string());
    // "Foo.mlpackage/" and "Foo.mlpackage" both name Foo.
    fs::path clean = fs::absolute(package).lexically_normal();
    if (clean.filename().empty())
        clean = clean.parent_path();
    const std::string name = clean.filename().replace_extension().string();
    const fs::path target = destinationDirectory / (name + ".mlmodelc");
    // Built under a temporary name and renamed once complete, so no half-written model is visible.
    const fs::path staging =
        destinationDirectory / platform::sys::siblingName(".", name, ".mlmodelc.partial-" + uniqueSuffix());
    try {
        fs::create_directories(staging);
        writeFile(staging / "model.mil", programText);
        writeFile(staging / "metadata.json", metadataText);
        writeFile(staging / "coremldata.bin", containerBytes(model.description()));
        fs::create_directories(staging / "analytics");
        writeFile(staging / "analytics" / "coremldata.bin", containerBytes(model.description()));
        for (const auto &relative : weightFiles) {
            fs::create_directories((staging / relative).parent_path());
            fs::copy_file(modelFolder / relative, staging / relative, fs::copy_options::overwrite_existing);
        }
        // The compiler always writes the blob file, even for a program without stored weights, and
        // cache checks count it among the files of a complete model.
        if (!fs::exists(staging / "weights" / "weight.bin")) {
            fs::create_directories(staging / "weights");
            writeFile(staging / "weights" / "weight.bin", emptyBlobStorage());
        }
        validate(staging, model);
        fs::remove_all(target);
        fs::rename(staging, target);
    } catch (const MLModelError &e) {
        fs::remove_all(staging, ec);
        throw MLModelError(e.code(),
                           "cannot compile " + package.string() + ": " + relabel(e.what(), staging, target));
    } catch (const MLUnsupportedModelError &e) {
        fs::remove_all(staging, ec);
        throw MLUnsupportedModelError("cannot compile " + package.string() + ": " +
                                      relabel(e.what(), staging, target));
    } catch (const fs::filesystem_error &e) {
        fs::remove_all(staging, ec);
        throw MLModelError(MLModelError::Code::io, "cannot compile " + package.string() + ": " + e.what());
    } catch (...) {
        fs::remove_all(staging, ec);
        throw;
    }
    return target;
}

} // namespace platform::coreml::package
