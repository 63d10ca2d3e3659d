#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzInput.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzOutput.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzPackage.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/Text/UUID.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <cctype>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

// "%41" -> "A"; a malformed escape is kept as written.
std::string dedA1RavuzPercentDecoded(const std::string &text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

// A plain path, or the path of a file URL ("file:///p", "file://localhost/p" or the short "file:/p");
// a URL of any other scheme is refused.
fs::path dedA1RavuzLocalPath(const std::string &location) {
    const std::size_t colon = location.find(':');
    if (colon == std::string::npos)
        return location;
    const std::string scheme = location.substr(0, colon);
    const bool isScheme = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                          scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                   "0123456789+.-") == std::string::npos;
    if (!isScheme)
        return location;
    std::string lowered = scheme;
    for (char &c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string rest = location.substr(colon + 1);
    if (lowered == "file" && rest.rfind('/', 0) == 0) {
        if (rest.rfind("//", 0) == 0) {
            rest.erase(0, 2);
            if (rest.rfind("localhost/", 0) == 0)
                rest.erase(0, 9);
            if (rest.empty() || rest[0] != '/')
                throw DedA1RavuzError::invalidModel("A local file URL is required");
        }
        return dedA1RavuzPercentDecoded(rest);
    }
    if (rest.rfind("//", 0) == 0)
        throw DedA1RavuzError::invalidModel("A local file URL is required");
    // No URL: a path whose first name holds a colon.
    return location;
}

} // namespace

DedA1RavuzManager::DedA1RavuzManager(std::shared_ptr<const platform::coreml::MLModel> model)
    : model_(std::move(model)) {
    if (!model_)
        throw DedA1RavuzError::invalidModel("No model");
    validateModel(model_->modelDescription());
}

fs::path DedA1RavuzManager::defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

std::unique_ptr<DedA1RavuzManager> DedA1RavuzManager::load(const std::optional<fs::path> &cacheDirectory,
                                                           platform::coreml::MLComputeUnits computeUnits,
                                                           DownloadProgressHandler progressHandler,
                                                           const ModelHub::CallOptions &options) {
    const std::string modelFile(ModelNames::DedA1Ravuz::modelFile);
    const ModelHub::LoadedModels models = ModelHub::loadModels(
        Repo::dedA1Ravuz, {modelFile}, cacheDirectory.value_or(defaultCacheDirectory()), computeUnits,
        std::nullopt, DownloadConfig::defaultConfig(), std::move(progressHandler), options);
    const auto found = models.find(modelFile);
    if (found == models.end() || !found->second)
        throw DedA1RavuzError::invalidModel("Downloaded model is missing " + modelFile);
    return std::make_unique<DedA1RavuzManager>(found->second);
}

std::unique_ptr<DedA1RavuzManager>
DedA1RavuzManager::loadFrom(const std::string &location, platform::coreml::MLComputeUnits computeUnits) {
    fs::path path = dedA1RavuzLocalPath(location);
    if (path.filename().empty())
        path = path.parent_path();
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;

    if (path.extension() == ".mlmodelc")
        return std::make_unique<DedA1RavuzManager>(platform::coreml::MLModel::load(path, configuration));
    if (path.extension() != ".mlpackage")
        throw DedA1RavuzError::invalidModel("Expected a .mlpackage or .mlmodelc URL");

    const DedA1RavuzPackage package = DedA1RavuzPackage::prepare(path);
    // The compiled copy is ours alone and goes once the model is loaded: the runtime keeps no file.
    const fs::path compiledFolder = fs::temp_directory_path() / UUID::random().uuidString();
    const auto removeCompiled = [&] {
        std::error_code ignored;
        fs::remove_all(compiledFolder, ignored);
    };
    fs::path compiled;
    try {
        fs::create_directories(compiledFolder);
        compiled = platform::coreml::MLModel::compileModel(package.url, compiledFolder);
    } catch (...) {
        package.cleanup();
        removeCompiled();
        throw;
    }
    package.cleanup();
    try {
        auto manager =
            std::make_unique<DedA1RavuzManager>(platform::coreml::MLModel::load(compiled, configuration));
        removeCompiled();
        return manager;
    } catch (...) {
        removeCompiled();
        throw;
    }
}

DedA1RavuzResult DedA1RavuzManager::score(const std::string &context, const std::vector<std::string> &options,
                                          std::stop_token stop) const {
    std::lock_guard lock(scoring_);
    if (stop.stop_requested())
        throw CancellationError();
    const DedA1RavuzInput input(context, options);

    platform::coreml::MLDictionaryFeatureProvider features;
    features.set("context_ids", platform::coreml::MLFeatureValue::withMultiArray(
                                    makeArray(input.contextIds, {1, contextByteLimit})));
    features.set("option_ids", platform::coreml::MLFeatureValue::withMultiArray(
                                   makeArray(input.optionIds, {1, maximumOptions, optionByteLimit})));
    features.set("option_mask", platform::coreml::MLFeatureValue::withMultiArray(
                                    makeArray(input.optionMask, {1, maximumOptions})));
    const auto prediction = model_->prediction(features);

    const std::vector<float> logits = readOutput("logits", *prediction);
    const std::vector<float> probabilities = readOutput("probabilities", *prediction);
    DedA1RavuzOutput output(logits, probabilities, static_cast<int>(options.size()));

    DedA1RavuzResult result;
    result.selectedIndex = output.selectedIndex;
    result.selectedOption = options[static_cast<std::size_t>(output.selectedIndex)];
    result.probabilities = std::move(output.probabilities);
    result.rawProbabilities = std::move(output.rawProbabilities);
    result.logits = std::move(output.logits);
    result.contextWasTruncated = input.contextWasTruncated;
    result.truncatedOptionIndices = input.truncatedOptionIndices;
    return result;
}

} // namespace DuzezorEduzu
