#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/HubAddress.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsDeclaredShapes.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsPrompt.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "platform/coreml/MLModel.h"

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {

const AppLogger &neuTtsModelsLogger() {
    static const AppLogger logger("NeuTtsModels");
    return logger;
}

bool neuTtsPathExists(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

fs::path neuTtsDefaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!neuTtsPathExists(root))
        fs::create_directories(root);
    return root;
}

// Stops at the first missing item: the speaker references, the three models, the tokenizer.
bool neuTtsAssetsComplete(const fs::path &repoDir, const std::vector<std::string> &speakers) {
    for (const auto &speaker : speakers)
        if (!neuTtsPathExists(NeuTtsModels::speakerReferencePath(repoDir, speaker)))
            return false;
    return ModelCompleteness::isComplete(repoDir, {std::string(ModelNames::NeuTts::prefillFile),
                                                   std::string(ModelNames::NeuTts::decodeFile),
                                                   std::string(ModelNames::NeuTts::codecFile),
                                                   std::string(ModelNames::NeuTts::tokenizerFile)});
}

// A speaker reference as every request reads it.
const HubFileCheck &neuTtsSpeakerReferenceCheck() {
    static const HubFileCheck check = HubFileCheck::ofBytes(
        [](std::string_view bytes) { NeuTtsPrompt::SpeakerReference::fromJsonText(bytes); });
    return check;
}

// The hub download leaves the sample folder out: each missing reference is one plain GET at "main".
void neuTtsEnsureSpeakerReferences(const fs::path &repoDir, const std::vector<std::string> &speakers,
                                   std::stop_token stop) {
    fs::create_directories(repoDir / "samples");
    for (const auto &speaker : speakers) {
        const fs::path local = NeuTtsModels::speakerReferencePath(repoDir, speaker);
        if (neuTtsPathExists(local))
            continue;
        const std::string relative = "samples/" + speaker + ".json";
        const std::string url = HubAddress::file(remotePath(Repo::neuTts), "main", relative);
        // A body that is no reference is not stored: the cache check would pass on it from then on and
        // every request for the speaker would fail until the file was deleted by hand.
        AssetDownloader::fetchInto(url, "neutts " + relative, HFClient::session(), neuTtsModelsLogger(),
                                   neuTtsSpeakerReferenceCheck(), local, stop);
    }
}

// A speaker reference as every request reads it; a file that does not read is named in the error.
void neuTtsRequireSpeakerReference(const fs::path &file) {
    try {
        neuTtsSpeakerReferenceCheck().checkFile(file);
    } catch (const std::exception &error) {
        throw std::runtime_error("the speaker reference " + file.string() + " cannot be read: " + error.what());
    }
}

std::shared_ptr<platform::coreml::MLModel> neuTtsLoadModel(const fs::path &repoDir, std::string_view name,
                                                           MLComputeUnits units) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return platform::coreml::MLModel::load(repoDir / std::string(name), configuration);
}

} // namespace

fs::path NeuTtsModels::speakerReferencePath(const fs::path &repoDir, const std::string &speaker) {
    return repoDir / "samples" / (speaker + ".json");
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path> &directory,
                                DownloadProgressHandler progressHandler,
                                const ModelHub::CallOptions &options) {
    const fs::path root = directory ? callerFolder(*directory) : neuTtsDefaultCacheRoot();
    const fs::path repoDir = root / std::string(folderName(Repo::neuTts));
    const auto speakers = NeuTtsConstants::presetSpeakers();

    const auto fetch = [&] {
        neuTtsModelsLogger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                           progressHandler, std::nullopt, options);
        neuTtsEnsureSpeakerReferences(repoDir, speakers, options.stop);
    };
    const std::vector<fs::path> modelFiles = {repoDir / std::string(ModelNames::NeuTts::prefillFile),
                                              repoDir / std::string(ModelNames::NeuTts::decodeFile),
                                              repoDir / std::string(ModelNames::NeuTts::codecFile),
                                              repoDir / std::string(ModelNames::NeuTts::tokenizerFile)};
    if (neuTtsAssetsComplete(repoDir, speakers)) {
        neuTtsModelsLogger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        // Under the recovery locks of every item: a file missing because another caller has set it aside
        // to fetch it again is waited for, not fetched a second time.
        std::vector<fs::path> everyItem = modelFiles;
        for (const auto &speaker : speakers)
            everyItem.push_back(speakerReferencePath(repoDir, speaker));
        const CachedCopy assets{"NeuTTS-2E assets", everyItem, fetch, &neuTtsModelsLogger(), options.stop};
        assets.fetchMissing([&] { return neuTtsAssetsComplete(repoDir, speakers); });
    }

    // Complete files that still do not load (a model or the tokenizer cut short or overwritten) are
    // fetched once more.
    const CachedCopy copy{"NeuTTS-2E models", modelFiles, fetch, &neuTtsModelsLogger(), options.stop};
    // A reference that is there but does not read (cut short, a page stored in its place) is set aside
    // and fetched once more, checked before it is stored; it comes back when no new copy can be had.
    for (const auto &speaker : speakers) {
        const fs::path reference = speakerReferencePath(repoDir, speaker);
        const CachedCopy referenceCopy{
            "NeuTTS-2E speaker reference " + speaker,
            {reference},
            [&] { neuTtsEnsureSpeakerReferences(repoDir, {speaker}, options.stop); },
            &neuTtsModelsLogger(),
            options.stop};
        referenceCopy.use<void>([&] { neuTtsRequireSpeakerReference(reference); });
    }
    return copy.use<NeuTtsModels>([&] {
        NeuTtsModels models;
        models.prefill = neuTtsLoadModel(repoDir, ModelNames::NeuTts::prefillFile, MLComputeUnits::all);
        models.decode = neuTtsLoadModel(repoDir, ModelNames::NeuTts::decodeFile, MLComputeUnits::cpuAndGPU);
        models.codec =
            neuTtsLoadModel(repoDir, ModelNames::NeuTts::codecFile, MLComputeUnits::cpuAndNeuralEngine);
        // Before the tokenizer, whose 65,536 speech tokens take the longest to read.
        NeuTtsDeclaredShapes::require(models);
        models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(
            repoDir / std::string(ModelNames::NeuTts::tokenizerFile));
        NeuTtsDeclaredShapes::requireTokenizerFits(models);
        models.repoDir = repoDir;
        return models;
    });
}

} // namespace DuzezorEduzu
