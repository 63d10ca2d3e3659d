#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"

#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Logging/OperatingSystemVersion.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/coreml/MLComputeUnitsName.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/RegularFile.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {

// A base-10 integer with an optional sign and nothing else; keys outside the id range do not read.
std::optional<int> readTokenId(const std::string &key) {
    const auto value = StringUtils::parseSignedDecimal(key);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// The document's entries, or nothing when it has neither accepted shape.
std::optional<Vocabulary> vocabularyFromDocument(const nlohmann::json &document) {
    Vocabulary vocabulary;
    if (document.is_array()) {
        int index = 0;
        for (const auto &element : document) {
            if (!element.is_string())
                return std::nullopt;
            vocabulary.emplace(index++, element.get<std::string>());
        }
        return vocabulary;
    }
    if (document.is_object()) {
        for (const auto &[key, value] : document.items()) {
            if (!value.is_string())
                return std::nullopt;
            if (const auto id = readTokenId(key))
                vocabulary.emplace(*id, value.get<std::string>()); // the first key of an id wins
        }
        return vocabulary;
    }
    return std::nullopt;
}

std::string readWholeFile(const fs::path &path) {
    if (!platform::sys::isRegularFile(path))
        throw std::runtime_error("The file couldn't be opened.");
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::runtime_error("The file couldn't be opened.");
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad())
        throw std::runtime_error("The file couldn't be read.");
    return std::move(bytes).str();
}

} // namespace

AsrModels::AsrModels(MLModelPtr encoder, MLModelPtr preprocessor, MLModelPtr decoder, MLModelPtr joint,
                     MLModelPtr ctcHead, MLModelConfiguration configuration, Vocabulary vocabulary,
                     AsrModelVersion version)
    : encoder_(std::move(encoder)), preprocessor_(std::move(preprocessor)), decoder_(std::move(decoder)),
      joint_(std::move(joint)), ctcHead_(std::move(ctcHead)), configuration_(std::move(configuration)),
      vocabulary_(std::move(vocabulary)), version_(version) {}

const AppLogger &AsrModels::logger() {
    static const AppLogger logger(AppLogger::defaultSubsystem(), "AsrModels");
    return logger;
}

const AsrModels::NameSet &AsrModels::requiredModelNames() {
    return ModelNames::ASR::requiredModels();
}

AsrModels::ModelFileNames AsrModels::getModelFileNames(AsrModelVersion version,
                                                       ParakeetEncoderPrecision encoderPrecision) {
    const std::string vocabulary(ModelNames::ASR::vocabularyFile);
    const std::string encoder(ModelNames::ASR::encoderFile);
    const std::string decoder(ModelNames::ASR::decoderFile);
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        return {encoder, decoder, std::string(ModelNames::ASR::jointFile), vocabulary};
    case AsrModelVersion::v3:
        return {std::string(encoderFileName(encoderPrecision)), decoder,
                std::string(ModelNames::ASR::jointV3File), vocabulary};
    case AsrModelVersion::dador:
    case AsrModelVersion::deruv:
    case AsrModelVersion::davevi2:
        return {encoder, decoder, std::string(ModelNames::ASR::jointV3File), vocabulary};
    case AsrModelVersion::tdtJa:
        break;
    }
    return {std::string(ModelNames::TDTJa::encoderFile), std::string(ModelNames::TDTJa::decoderFile),
            std::string(ModelNames::TDTJa::jointFile), std::string(ModelNames::TDTJa::vocabularyFile)};
}

AsrModels::NameSet AsrModels::getRequiredModels(AsrModelVersion version,
                                                ParakeetEncoderPrecision encoderPrecision) {
    switch (version) {
    case AsrModelVersion::v2:
        return ModelNames::ASR::requiredModels();
    case AsrModelVersion::v3:
        return ModelNames::ASR::requiredModelsV3(encoderPrecision);
    case AsrModelVersion::dador:
    case AsrModelVersion::deruv:
    case AsrModelVersion::davevi2:
        return {std::string(ModelNames::ASR::preprocessorFile), std::string(ModelNames::ASR::encoderFile),
                std::string(ModelNames::ASR::decoderFile), std::string(ModelNames::ASR::jointV3File)};
    case AsrModelVersion::tdtCtc110m:
        return ModelNames::ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa:
        break;
    }
    return ModelNames::TDTJa::requiredModels();
}

fs::path AsrModels::repoPath(const fs::path &from, AsrModelVersion version) {
    // The folder as the caller meant it, as the hub reads it: "a/b/" and "a/b/." are "a/b", and a bare
    // name is below the working folder. Otherwise the vocabulary would be looked for in a folder the hub
    // never fills.
    return callerFolder(from).parent_path() / std::string(folderName(repo(version)));
}

std::optional<std::string> AsrModels::hubVariant(AsrModelVersion version,
                                                 ParakeetEncoderPrecision encoderPrecision) {
    if (version == AsrModelVersion::v3)
        return std::string(rawValue(encoderPrecision));
    return std::nullopt;
}

std::string AsrModels::computeUnitsName(MLComputeUnits units) {
    if (const auto name = platform::coreml::caseName(units))
        return std::string(*name);
    return "unknown(" + std::to_string(platform::coreml::rawValue(units)) + ")";
}

Vocabulary AsrModels::parseVocabulary(const fs::path &at) {
    const std::string fileName = at.filename().string();
    const std::string path = at.string();
    std::error_code ec;
    if (!fs::exists(at, ec)) {
        logger().warning("Vocabulary file not found at " + path +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(fileName, at);
    }
    try {
        const nlohmann::json document = nlohmann::json::parse(readWholeFile(at));
        // The parser takes bare scalars; a vocabulary document is a container or nothing.
        if (!document.is_array() && !document.is_object())
            throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
        auto vocabulary = vocabularyFromDocument(document);
        if (!vocabulary)
            throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
        logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " +
                      path);
        return std::move(*vocabulary);
    } catch (const AsrModelsError &) {
        throw;
    } catch (const std::exception &error) {
        logger().error("Failed to load or parse vocabulary file at " + path + ": " + error.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

int AsrModels::systemMajorVersion() {
    return OperatingSystemVersion::current().major;
}

void AsrModels::setSystemMajorVersion(std::optional<int> version) {
    if (version)
        OperatingSystemVersion::setCurrent(OperatingSystemVersion::Version{*version, 0});
    else
        OperatingSystemVersion::setCurrent(std::nullopt);
}

void AsrModels::checkPlatformSupport(AsrModelVersion version) {
    checkPlatformSupport(version, systemMajorVersion());
}

void AsrModels::checkPlatformSupport(AsrModelVersion version, int systemMajorVersion) {
    if (systemMajorVersion >= 15)
        return;
    std::string displayName;
    if (version == AsrModelVersion::dador)
        displayName = "Parakeet Dador";
    else if (version == AsrModelVersion::davevi2)
        displayName = "Davevi-2";
    else
        return;
    throw AsrModelsError::loadingFailed(
        displayName +
        " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML "
        "ops). " +
        "Use AsrModelVersion.deruv on iOS 17 / macOS 14.");
}

AsrModels::MLModelConfiguration AsrModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

AsrModels::MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

platform::coreml::MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    platform::coreml::MLPredictionOptions options;
    options.outputBackings = {};
    return options;
}

} // namespace DuzezorEduzu
