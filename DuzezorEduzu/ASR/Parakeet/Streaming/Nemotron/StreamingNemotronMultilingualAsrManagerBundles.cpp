#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/Files/RemovedFolder.h"
#include "platform/sys/SiblingName.h"
#include "platform/text/UnicodeText.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLPredictionOptions;

namespace {

bool bundleExists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A compiled model is a folder: a file, a pipe or a dangling link at its place is no compile, and is
// replaced when the package beside it is compiled.
bool compiledBundleAt(const fs::path &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// One lock per cache location, so two loads in this process never compile and publish the same
// package at once; the second one finds the first one's bundle.
std::shared_ptr<std::mutex> bundleCompileLock(const fs::path &cache) {
    static std::mutex registryMutex;
    static std::map<std::string, std::weak_ptr<std::mutex>> registry;
    std::error_code ec;
    fs::path key = fs::weakly_canonical(cache, ec);
    if (ec)
        key = fs::absolute(cache, ec);
    std::lock_guard lock(registryMutex);
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    auto &slot = registry[key.string()];
    auto gate = slot.lock();
    if (!gate) {
        gate = std::make_shared<std::mutex>();
        slot = gate;
    }
    return gate;
}

// Publishes by rename, so a reader in another process sees either no bundle or a whole one. Across file
// systems the bundle is first copied to a hidden sibling of the target.
void publishCompiledBundle(const fs::path &from, const fs::path &to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return;
    if (ec != std::errc::cross_device_link)
        throw fs::filesystem_error("Could not move compiled model", from, to, ec);
    static std::atomic<unsigned> serial{0};
    const fs::path staging = platform::sys::siblingPath(
        to, ".", ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    try {
        fs::copy(from, staging, fs::copy_options::recursive);
        fs::rename(staging, to);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    fs::remove_all(from, ec);
}

} // namespace

fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path &folder,
                                                                    const std::string &compiled,
                                                                    const std::string &uncompiled) {
    const fs::path compiledPath = folder / compiled;
    if (compiledBundleAt(compiledPath))
        return compiledPath;
    const fs::path package = folder / uncompiled;
    if (!bundleExists(package)) {
        // A file at the bundle's place with no package to compile: the load names what is wrong with it.
        if (bundleExists(compiledPath))
            return compiledPath;
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " +
                                         folder.string());
    }
    const fs::path cache = folder / (fs::path(compiled).stem().string() + ".mlmodelc");
    if (compiledBundleAt(cache))
        return cache;
    const auto gate = bundleCompileLock(cache);
    std::lock_guard compiling(*gate);
    if (compiledBundleAt(cache))
        return cache;
    logger.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    const fs::path temporary = MLModel::compileModel(package);
    try {
        // Whatever stands at the place (a compile another process just published, a dangling link) is
        // set aside, never followed, and dropped only once the new compile is in.
        SetAside previous({cache}, &logger);
        if (bundleMove)
            bundleMove(temporary, cache);
        else
            publishCompiledBundle(temporary, cache);
        previous.discard();
    } catch (...) {
        logger.warning("Could not cache compiled model next to .mlpackage (" +
                       ASRError::describe(std::current_exception()) + "); using temp path.");
        return temporary;
    }
    // The compiler's own temporary folder is empty now.
    std::error_code ignored;
    fs::remove(temporary.parent_path(), ignored);
    return cache;
}

bool StreamingNemotronMultilingualAsrManager::modelBundlePresent(const fs::path &folder, const std::string &stem) {
    return bundleExists(folder / (stem + ".mlmodelc")) || bundleExists(folder / (stem + ".mlpackage"));
}

StreamingNemotronMultilingualAsrManager::ModelPtr
StreamingNemotronMultilingualAsrManager::loadModelBundle(const fs::path &folder, const std::string &compiled,
                                                         const std::string &uncompiled,
                                                         const MLModelConfiguration &configuration) {
    const fs::path bundle = locateModelBundle(folder, compiled, uncompiled);
    // Compared as files, so a folder named with a trailing slash or through a link is never taken for
    // the temporary one.
    std::error_code ec;
    const bool temporary = !fs::equivalent(bundle.parent_path(), folder, ec) && !ec;
    const RemovedFolder cleanup(temporary ? bundle.parent_path() : fs::path());
    return MLModel::load(bundle, configuration);
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string &name,
                                                                                   const MLModelConfiguration &base,
                                                                                   const AppLogger &logger) {
    const char *raw = std::getenv(name.c_str());
    if (!raw)
        return base;
    const std::string value = platform::text::UnicodeText::uppercased(std::string_view(raw));
    static const std::map<std::string, MLComputeUnits> units{{"CPU", MLComputeUnits::cpuOnly},
                                                            {"CPU_ONLY", MLComputeUnits::cpuOnly},
                                                            {"CPU_AND_GPU", MLComputeUnits::cpuAndGPU},
                                                            {"ALL", MLComputeUnits::all},
                                                            {"CPU_AND_NE", MLComputeUnits::cpuAndNeuralEngine}};
    const auto found = units.find(value);
    if (found == units.end()) {
        logger.warning("Unknown value for " + name + ": " + value + "; ignoring");
        return base;
    }
    MLModelConfiguration configuration;
    configuration.computeUnits = found->second;
    logger.info(name + "=" + value + " → MLComputeUnits." + std::to_string(platform::coreml::rawValue(found->second)));
    return configuration;
}

const std::set<std::string> &StreamingNemotronMultilingualAsrManager::loopbackOutputNames() {
    static const std::set<std::string> names{"h_out",          "c_out",         "cache_channel_out",
                                             "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

StreamingNemotronMultilingualAsrManager::OptionsPtr
StreamingNemotronMultilingualAsrManager::makePredictionOptions(const ModelPtr &model) {
    if (!model)
        return nullptr;
    auto options = std::make_shared<MLPredictionOptions>();
    for (const auto &[name, output] : model->modelDescription().outputDescriptionsByName) {
        if (loopbackOutputNames().count(name) || !output.multiArrayConstraint)
            continue;
        const auto &constraint = *output.multiArrayConstraint;
        // Flexible outputs change shape from call to call; a fixed buffer would not fit.
        if (constraint.shape.empty() ||
            constraint.shapeConstraint.type != platform::coreml::MLMultiArrayShapeConstraint::Type::unspecified)
            continue;
        bool fixed = true;
        for (const std::int64_t dimension : constraint.shape)
            fixed = fixed && dimension > 0;
        if (!fixed)
            continue;
        try {
            options->outputBackings[name] = std::make_shared<MLMultiArray>(constraint.shape, constraint.dataType);
        } catch (...) {
        }
    }
    return options->outputBackings.empty() ? nullptr : options;
}

} // namespace DuzezorEduzu
