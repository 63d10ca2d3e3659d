#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSet.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoConstants.h"
#include "platform/coreml/MLModel.h"

#include <stdexcept>
#include <utility>

namespace DuzezorEduzu {

namespace {

const AppLogger &chatterboxNanoModelsLogger() {
    static const AppLogger logger("ChatterboxNanoModels");
    return logger;
}

// Each auxiliary file checked by its own reader, as the load below reads it.
HubFileCheck chatterboxNanoAuxCheck(const std::string &path) {
    namespace Names = ModelNames::ChatterboxNano;
    using File = std::filesystem::path;
    if (path == Names::tablesFile)
        return HubFileCheck::ofFile([](const File &file) { ChatterboxTables::Nano::load(file); });
    if (path == Names::defaultVoiceFile)
        return HubFileCheck::ofFile([](const File &file) { ChatterboxTables::loadVoice(file); });
    if (path == Names::vocabFile)
        return HubFileCheck::ofFile([](const File &file) { ChatterboxNanoTokenizer::readTokenFile(file); });
    if (path == Names::mergesFile)
        return HubFileCheck::ofFile([](const File &file) { ChatterboxNanoTokenizer::readMerges(file); });
    if (path == Names::addedTokensFile)
        return HubFileCheck::ofFile(
            [](const File &file) { ChatterboxAddedTokens{ChatterboxNanoTokenizer::readTokenFile(file)}; });
    throw std::logic_error("no reader for the Chatterbox Nano file " + path);
}

ChatterboxModelSet::Layout chatterboxNanoLayout(ChatterboxNanoOutputCapacity capacity) {
    namespace Names = ModelNames::ChatterboxNano;
    std::vector<ChatterboxModelSet::AuxFile> auxFiles;
    for (const auto &path : Names::auxFiles())
        auxFiles.push_back({path, chatterboxNanoAuxCheck(path)});
    std::optional<std::string> variant;
    if (capacity == ChatterboxNanoOutputCapacity::extended)
        variant = std::string(rawValue(capacity));
    return {Repo::chatterboxNano,
            "Chatterbox Nano",
            "Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026",
            "chatterbox-nano ",
            variant,
            {std::string(Names::prefillFile), std::string(Names::decodeFile),
             std::string(flowModelFile(capacity)), std::string(vocoderModelFile(capacity))},
            std::move(auxFiles)};
}

} // namespace

ChatterboxModelSet::Layout ChatterboxNanoModels::layout(ChatterboxNanoOutputCapacity capacity) {
    return chatterboxNanoLayout(capacity);
}

void ChatterboxNanoModels::validate(const ChatterboxTables::Nano &tables,
                                    const ChatterboxTables::Voice &voice) {
    using namespace ChatterboxNanoConstants;
    if (tables.textEmb.cols != hiddenSize || tables.textEmb.rows < textVocabSize ||
        tables.speechEmb.cols != hiddenSize || tables.speechEmb.rows < outputVocabSize)
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    const auto promptRows = 2 * static_cast<int64_t>(voice.promptTokens.size());
    if (voice.condEmb.cols != hiddenSize || voice.promptFeat.cols != 80 || voice.promptFeat.rows > 1000 ||
        voice.promptFeat.rows != promptRows || voice.embedding.size() != 192)
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

ChatterboxNanoModels::ChatterboxNanoModels(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.tables || !parts_.voice)
        throw ChatterboxError::malformedAsset("no tables or voice");
    validate(*parts_.tables, *parts_.voice);
    if (parts_.tokenizer)
        parts_.tokenizer->validate(parts_.tables->textEmb.rows);
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<std::filesystem::path> &directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const DownloadProgressHandler &progressHandler,
                                                const ModelHub::CallOptions &options) {
    namespace Names = ModelNames::ChatterboxNano;
    const auto layout = chatterboxNanoLayout(capacity);
    const auto &logger = chatterboxNanoModelsLogger();
    Parts result;
    result.capacity = capacity;
    result.repoDir = ChatterboxModelSet::ensureFiles(layout, directory, progressHandler, logger, options);
    auto models = ChatterboxModelSet::loadModels(layout, result.repoDir, progressHandler, logger, options);
    result.prefill = models[0];
    result.decode = models[1];
    result.flow = models[2];
    result.vocoder = models[3];

    const auto &repoDir = result.repoDir;
    ChatterboxModelSet::loadAuxWithRefetch(layout, repoDir, logger, options.stop, [&] {
        auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
            repoDir / Names::vocabFile, repoDir / Names::mergesFile, repoDir / Names::addedTokensFile);
        auto tables = std::make_shared<const ChatterboxTables::Nano>(
            ChatterboxTables::Nano::load(repoDir / Names::tablesFile));
        auto voice = std::make_shared<const ChatterboxTables::Voice>(
            ChatterboxTables::loadVoice(repoDir / Names::defaultVoiceFile));
        validate(*tables, *voice);
        tokenizer->validate(tables->textEmb.rows);
        result.tokenizer = std::move(tokenizer);
        result.tables = std::move(tables);
        result.voice = std::move(voice);
    });
    return ChatterboxNanoModels(std::move(result));
}

} // namespace DuzezorEduzu
