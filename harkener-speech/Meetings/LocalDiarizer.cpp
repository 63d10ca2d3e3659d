#include "harkener-speech/Meetings/LocalDiarizer.h"

#include "platform/sys/RegularFile.h"

#include "harkener-speech/Rounding.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/coreml/MLModel.h"
#include "platform/crypto/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace harkener {

namespace fs = std::filesystem;
using DuzezorEduzu::OfflineDiarizationError;
using DuzezorEduzu::OfflineDiarizerModels;

namespace {

struct LocalDiarizerCacheEntry {
    std::string key;
    OfflineDiarizerModels models;
};

std::mutex &localDiarizerCacheMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<LocalDiarizerCacheEntry> &localDiarizerCache() {
    static std::optional<LocalDiarizerCacheEntry> entry;
    return entry;
}

// The folder's path with "." and ".." resolved, so two spellings of one folder share the cache.
std::string localDiarizerCacheKey(const fs::path &folder) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(folder, ignored);
    if (absolute.empty())
        absolute = folder;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return absolute.string();
}

std::string localDiarizerReadFile(const fs::path &path) {
    platform::sys::requireRegularFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open file", path, std::error_code(errno, std::generic_category()));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw fs::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    return content;
}

std::optional<int> localDiarizerCount(std::optional<int64_t> value) {
    if (!value)
        return std::nullopt;
    return static_cast<int>(std::clamp<int64_t>(*value, INT_MIN, INT_MAX));
}

} // namespace

std::vector<std::string> LocalDiarizer::requiredFiles() {
    namespace names = DuzezorEduzu::ModelNames::OfflineDiarizer;
    return {std::string(names::segmentationFile), std::string(names::fbankFile),
            std::string(names::embeddingFile), std::string(names::pldaRhoFile),
            std::string(names::pldaParameters)};
}

std::vector<std::string> LocalDiarizer::missingFiles(const fs::path &folder) {
    std::vector<std::string> missing;
    for (auto &name : LocalDiarizer().requiredFiles()) {
        std::error_code ec;
        if (!fs::exists(folder / name, ec))
            missing.push_back(std::move(name));
    }
    return missing;
}

std::vector<double> LocalDiarizer::pldaPsi(const fs::path &file) {
    const nlohmann::json document = nlohmann::json::parse(localDiarizerReadFile(file));
    const auto unreadable = [&file] {
        return OfflineDiarizationError::processingFailed("cannot read PLDA psi in " + file.string());
    };
    if (!document.is_object() || !document.contains("tensors") || !document["tensors"].is_object())
        throw unreadable();
    const auto &tensors = document["tensors"];
    if (!tensors.contains("psi") || !tensors["psi"].is_object())
        throw unreadable();
    const auto &psi = tensors["psi"];
    if (!psi.contains("data_base64") || !psi["data_base64"].is_string())
        throw unreadable();
    const auto bytes = platform::crypto::base64DecodeSkippingForeign(psi["data_base64"].get<std::string>());
    if (!bytes)
        throw unreadable();
    if (bytes->size() < 4)
        throw OfflineDiarizationError::processingFailed("PLDA psi is empty");
    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const uint32_t bits = static_cast<uint32_t>((*bytes)[4 * i]) |
                              (static_cast<uint32_t>((*bytes)[4 * i + 1]) << 8) |
                              (static_cast<uint32_t>((*bytes)[4 * i + 2]) << 16) |
                              (static_cast<uint32_t>((*bytes)[4 * i + 3]) << 24);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            throw OfflineDiarizationError::processingFailed("PLDA psi value " + std::to_string(i) + " is " +
                                                            (std::isnan(value) ? "nan"
                                                             : value > 0       ? "inf"
                                                                               : "-inf") +
                                                            " in " + file.string() +
                                                            "; the values must be finite numbers");
        values[i] = static_cast<double>(value);
    }
    return values;
}

OfflineDiarizerModels LocalDiarizer::models(const fs::path &folder, std::stop_token stop) {
    const std::string key = localDiarizerCacheKey(folder);
    std::optional<LocalDiarizerCacheEntry> cached;
    {
        std::lock_guard lock(localDiarizerCacheMutex());
        cached = localDiarizerCache();
    }
    if (cached && cached->key == key)
        return cached->models;

    const auto missing = missingFiles(folder);
    if (!missing.empty()) {
        std::string names;
        for (const auto &name : missing)
            names += (names.empty() ? "" : ", ") + name;
        throw OfflineDiarizationError::processingFailed("diarizer models missing in " + folder.string() +
                                                        ": " + names);
    }
    // Loading happens outside the lock: two first loads of one folder both load, the later one is kept.
    namespace names = DuzezorEduzu::ModelNames::OfflineDiarizer;
    using platform::coreml::MLComputeUnits;
    const auto loadAt = [&folder, &stop](std::string_view name, MLComputeUnits units) {
        if (stop.stop_requested())
            throw DuzezorEduzu::CancellationError();
        platform::coreml::MLModelConfiguration configuration;
        configuration.computeUnits = units;
        return platform::coreml::MLModel::load(folder / std::string(name), configuration);
    };
    const auto started = std::chrono::steady_clock::now();
    OfflineDiarizerModels bundle;
    bundle.segmentationModel = loadAt(names::segmentationFile, MLComputeUnits::all);
    bundle.fbankModel = loadAt(names::fbankFile, MLComputeUnits::cpuOnly);
    bundle.embeddingModel = loadAt(names::embeddingFile, MLComputeUnits::all);
    bundle.pldaRhoModel = loadAt(names::pldaRhoFile, MLComputeUnits::all);
    bundle.pldaPsi = pldaPsi(folder / std::string(names::pldaParameters));
    if (stop.stop_requested())
        throw DuzezorEduzu::CancellationError();
    bundle.compilationDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
        std::lock_guard lock(localDiarizerCacheMutex());
        localDiarizerCache() = LocalDiarizerCacheEntry{key, bundle};
    }
    return bundle;
}

DuzezorEduzu::OfflineDiarizerConfig LocalDiarizer::configFor(std::optional<int64_t> speakers,
                                                             std::optional<int64_t> minSpeakers,
                                                             std::optional<int64_t> maxSpeakers,
                                                             std::optional<double> threshold) {
    auto config = DuzezorEduzu::OfflineDiarizerConfig::defaultConfig();
    if (threshold)
        config.clustering.threshold = *threshold;
    if (speakers) {
        config.clustering.numSpeakers = localDiarizerCount(speakers);
    } else {
        if (minSpeakers)
            config.clustering.minSpeakers = localDiarizerCount(minSpeakers);
        if (maxSpeakers)
            config.clustering.maxSpeakers = localDiarizerCount(maxSpeakers);
    }
    return config;
}

Diarizer::Result
LocalDiarizer::labelledTurns(const std::vector<DuzezorEduzu::TimedSpeakerSegment> &segments) {
    std::vector<const DuzezorEduzu::TimedSpeakerSegment *> sorted;
    sorted.reserve(segments.size());
    for (const auto &segment : segments)
        sorted.push_back(&segment);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto *a, const auto *b) {
        return a->startTimeSeconds() < b->startTimeSeconds();
    });
    Result result;
    std::map<std::string, std::string> labels;
    for (const auto *segment : sorted) {
        auto [label, added] = labels.try_emplace(segment->speakerId());
        if (added)
            label->second = "S" + std::to_string(labels.size());
        result.segments.push_back({roundToMilliseconds(segment->startTimeSeconds()),
                                   roundToMilliseconds(segment->endTimeSeconds()), label->second});
    }
    result.speakers = static_cast<int>(labels.size());
    return result;
}

double LocalDiarizer::audioSeconds(const fs::path &file) {
    try {
        platform::audio::AudioFileReader reader(file);
        const double rate = reader.processingFormat().sampleRate;
        uint64_t frames = reader.estimatedLength();
        if (frames == 0) { // the container does not say: count them
            auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 65536);
            if (!buffer)
                return 0;
            while (const uint32_t read = reader.read(*buffer, buffer->frameCapacity()))
                frames += read;
        }
        return rate > 0 ? static_cast<double>(frames) / rate : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

Diarizer::Result LocalDiarizer::run(const fs::path &file, const fs::path &modelDir,
                                    std::optional<int64_t> speakers, std::optional<int64_t> minSpeakers,
                                    std::optional<int64_t> maxSpeakers, std::optional<double> threshold,
                                    std::function<void(int, int)> progress, std::stop_token stop) {
    auto bundle = models(modelDir, stop);
    const auto config = configFor(speakers, minSpeakers, maxSpeakers, threshold);
    config.validate();
    DuzezorEduzu::OfflineDiarizerManager manager(config);
    manager.initialize(std::move(bundle));
    const auto diarized = manager.process(file, std::move(progress), stop);
    Result result = labelledTurns(diarized.segments);
    result.audioSeconds = audioSeconds(file);
    return result;
}

} // namespace harkener
