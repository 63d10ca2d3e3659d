#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSet.h"
#include "platform/coreml/MLModel.h"

#include <stdexcept>

namespace DuzezorEduzu {

namespace {

const AppLogger &chatterboxModelsLogger() {
    static const AppLogger logger("ChatterboxModels");
    return logger;
}

// Each auxiliary file checked by its own reader, as the load below reads it.
HubFileCheck chatterboxAuxCheck(const std::string &path) {
    namespace Names = ModelNames::Chatterbox;
    if (path == Names::tablesFile)
        return HubFileCheck::ofFile([](const std::filesystem::path &file) { ChatterboxTables::load(file); });
    if (path == Names::defaultVoiceFile)
        return HubFileCheck::ofFile([](const std::filesystem::path &file) { ChatterboxTables::loadVoice(file); });
    if (path == Names::tokenizerFile)
        return HubFileCheck::ofFile([](const std::filesystem::path &file) { ChatterboxTokenizer{file}; });
    throw std::logic_error("no reader for the Chatterbox file " + path);
}

ChatterboxModelSet::Layout chatterboxModelsLayout() {
    namespace Names = ModelNames::Chatterbox;
    std::vector<ChatterboxModelSet::AuxFile> auxFiles;
    for (const auto &path : Names::auxFiles())
        auxFiles.push_back({path, chatterboxAuxCheck(path)});
    return {Repo::chatterbox,
            "Chatterbox",
            "Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026",
            "chatterbox ",
            std::nullopt,
            {std::string(Names::prefillFile), std::string(Names::decodeFile), std::string(Names::flowFile),
             std::string(Names::vocoderFile)},
            std::move(auxFiles)};
}

} // namespace

ChatterboxModelSet::Layout ChatterboxModels::layout() {
    return chatterboxModelsLayout();
}

ChatterboxModels ChatterboxModels::load(const std::optional<std::filesystem::path> &directory,
                                        const DownloadProgressHandler &progressHandler,
                                        const ModelHub::CallOptions &options) {
    namespace Names = ModelNames::Chatterbox;
    const auto layout = chatterboxModelsLayout();
    const auto &logger = chatterboxModelsLogger();
    ChatterboxModels result;
    result.repoDir = ChatterboxModelSet::ensureFiles(layout, directory, progressHandler, logger, options);
    auto models = ChatterboxModelSet::loadModels(layout, result.repoDir, progressHandler, logger, options);
    result.prefill = models[0];
    result.decode = models[1];
    result.flow = models[2];
    result.vocoder = models[3];

    const auto &repoDir = result.repoDir;
    ChatterboxModelSet::loadAuxWithRefetch(layout, repoDir, logger, options.stop, [&] {
        auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / Names::tokenizerFile);
        auto tables =
            std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / Names::tablesFile));
        auto voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(repoDir / Names::defaultVoiceFile));
        ChatterboxTables::validate(*tables, *voice);
        tokenizer->validate(tables->textEmb().rows);
        result.tokenizer = std::move(tokenizer);
        result.tables = std::move(tables);
        result.voice = std::move(voice);
    });
    return result;
}

} // namespace DuzezorEduzu
