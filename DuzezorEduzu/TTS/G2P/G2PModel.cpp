#include "DuzezorEduzu/TTS/G2P/G2PModel.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/G2P/G2PDecoding.h"
#include "DuzezorEduzu/TTS/G2P/G2PEnvironment.h"
#include "DuzezorEduzu/TTS/G2P/G2PVocabulary.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/text/UnicodeText.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

bool g2pModelItemExists(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::string g2pModelErrorText(G2PModel::G2PModelError::Case errorCase, const std::string &detail) {
    using Case = G2PModel::G2PModelError::Case;
    switch (errorCase) {
    case Case::vocabLoadFailed:
        return "Failed to load G2P " + std::string(ModelNames::G2P::vocabularyFile) + ": " + detail;
    case Case::modelLoadFailed:
        return "Failed to load G2P CoreML model: " + detail;
    case Case::encoderPredictionFailed:
        return detail.empty() ? "G2P encoder prediction failed." : "G2P encoder prediction failed: " + detail;
    case Case::decoderPredictionFailed:
        return detail.empty() ? "G2P decoder prediction failed." : "G2P decoder prediction failed: " + detail;
    }
    return "G2P decoder prediction failed.";
}

// Row k holds k + 2: the decoder was trained with positions offset past the padding slots.
std::shared_ptr<MLMultiArray> g2pPositionIds(int64_t length) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, length}, MLMultiArrayDataType::Int32,
                                                MLMultiArray::Unfilled{});
    int32_t *values = array->dataPointer<int32_t>();
    for (int64_t k = 0; k < length; ++k)
        values[k] = static_cast<int32_t>(k + 2);
    return array;
}

// [1, T, T]: each row sees itself and the positions before it.
std::shared_ptr<MLMultiArray> g2pCausalMask(int64_t length) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, length, length},
                                                MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
    float *values = array->dataPointer<float>();
    for (int64_t r = 0; r < length; ++r)
        for (int64_t c = 0; c < length; ++c)
            values[r * length + c] = r < c ? -10000.0f : 0.0f;
    return array;
}

} // namespace

G2PModel::G2PModelError::G2PModelError(Case errorCase, std::string detail)
    : std::runtime_error(g2pModelErrorText(errorCase, detail)), case_(errorCase), detail_(std::move(detail)) {
}

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(std::string detail) {
    return G2PModelError(Case::vocabLoadFailed, std::move(detail));
}
G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(std::string detail) {
    return G2PModelError(Case::modelLoadFailed, std::move(detail));
}
G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed(std::string detail) {
    return G2PModelError(Case::encoderPredictionFailed, std::move(detail));
}
G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed(std::string detail) {
    return G2PModelError(Case::decoderPredictionFailed, std::move(detail));
}

G2PModel &G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

G2PModel::G2PModel() : logger(G2PEnvironment::synthesisLogSubsystem(), "G2PModel") {}

G2PModel::~G2PModel() = default;

void G2PModel::ensureModelsAvailable(std::stop_token stop) {
    models_.get(G2PEnvironment::kokoroModelFolder(), std::move(stop));
}

void G2PModel::ensureModelsAvailable(const std::function<void()> &fetch, std::stop_token stop) {
    const fs::path folder = G2PEnvironment::kokoroModelFolder();
    const CachedCopy copy{"English G2P model",
                          {folder / std::string(ModelNames::G2P::vocabularyFile),
                           folder / std::string(ModelNames::G2P::encoderFile),
                           folder / std::string(ModelNames::G2P::decoderFile)},
                          fetch,
                          &logger,
                          stop};
    copy.use<void>([&] { ensureModelsAvailable(stop); });
}

G2PModel::LoadedPtr G2PModel::load(const fs::path &folder) const {
    auto models = std::make_shared<Loaded>();
    const std::string vocabularyName(ModelNames::G2P::vocabularyFile);
    const fs::path vocabularyPath = folder / vocabularyName;
    if (!g2pModelItemExists(vocabularyPath))
        throw G2PModelError::vocabLoadFailed(vocabularyName + " not found at " + vocabularyPath.string());
    auto vocabulary = G2PVocabulary::parse(readFileContents(vocabularyPath));
    if (!vocabulary)
        throw G2PModelError::vocabLoadFailed("invalid JSON structure");
    models->graphemeToId = std::move(vocabulary->graphemeToId);
    models->idToPhoneme = std::move(vocabulary->idToPhoneme);
    if (vocabulary->bosTokenId)
        models->bosTokenId = *vocabulary->bosTokenId;
    if (vocabulary->eosTokenId)
        models->eosTokenId = *vocabulary->eosTokenId;
    if (vocabulary->unkTokenId)
        models->unkTokenId = *vocabulary->unkTokenId;
    logger.info("Loaded G2P vocab (" + std::to_string(models->graphemeToId.size()) + " graphemes, " +
                std::to_string(models->idToPhoneme.size()) + " phonemes)");

    const fs::path encoderPath = folder / std::string(ModelNames::G2P::encoderFile);
    const fs::path decoderPath = folder / std::string(ModelNames::G2P::decoderFile);
    for (const fs::path &bundle : {encoderPath, decoderPath})
        if (!g2pModelItemExists(bundle))
            throw G2PModelError::modelLoadFailed(bundle.filename().string() + " not found at " +
                                                 bundle.string());

    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    models->encoder = MLModel::load(encoderPath, configuration);
    models->decoder = MLModel::load(decoderPath, configuration);
    models->folder = folder;
    models->maxInputIds = G2PDecoding::encoderInputBound(*models->encoder, maxWordCharacters + 2);
    logger.info("Loaded G2P CoreML models");
    return models;
}

std::vector<int32_t> G2PModel::encoderInput(const Loaded &models, const std::string &word) {
    const auto characters = platform::text::UnicodeText::characters(word);
    std::vector<int32_t> ids;
    ids.reserve(characters.size() + 2);
    ids.push_back(static_cast<int32_t>(models.bosTokenId));
    for (const auto &character : characters) {
        const auto found = models.graphemeToId.find(character);
        ids.push_back(found != models.graphemeToId.end() ? found->second
                                                         : static_cast<int32_t>(models.unkTokenId));
    }
    ids.push_back(static_cast<int32_t>(models.eosTokenId));
    return ids;
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string &word) {
    LoadedPtr loaded;
    try {
        loaded = models_.get(G2PEnvironment::kokoroModelFolder(), {});
    } catch (...) {
        if (!G2PEnvironment::runsInContinuousIntegration())
            throw;
        logger.warning("G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    const Loaded &model = *loaded;
    const int64_t bosTokenId = model.bosTokenId;
    const int64_t eosTokenId = model.eosTokenId;
    const int64_t unkTokenId = model.unkTokenId;
    const auto &encoder = model.encoder;
    const auto &decoder = model.decoder;
    const std::vector<int32_t> inputIds = encoderInput(model, word);
    if (static_cast<int64_t>(inputIds.size()) > model.maxInputIds) {
        // The encoder's memory grows with the square of the word; its answer is capped anyway.
        logger.warning("G2P skips a word of " + std::to_string(inputIds.size() - 2) + " characters (at most " +
                       std::to_string(model.maxInputIds - 2) + ")");
        return std::nullopt;
    }
    std::lock_guard inference(inferenceMutex_);

    MLDictionaryFeatureProvider encoderInputs;
    encoderInputs.set("input_ids", MLFeatureValue::withMultiArray(G2PDecoding::int32Row(inputIds)));
    std::shared_ptr<MLMultiArray> hiddenStates;
    std::string failure = "missing 'encoder_hidden_states' output";
    try {
        const auto output = encoder->prediction(encoderInputs);
        // The hidden states are fed to every decoder step: a NaN in them is refused here, naming them.
        hiddenStates = G2PDecoding::outputs(*output).array("encoder_hidden_states");
    } catch (const std::exception &error) {
        failure = error.what();
    }
    if (!hiddenStates)
        throw G2PModelError::encoderPredictionFailed(failure);

    std::vector<int32_t> tokens{static_cast<int32_t>(bosTokenId)};
    const MLFeatureValue hiddenStatesValue = MLFeatureValue::withMultiArray(hiddenStates);
    for (int step = 0; step < maxDecodedTokens; ++step) {
        const auto length = static_cast<int64_t>(tokens.size());
        MLDictionaryFeatureProvider decoderInputs;
        decoderInputs.set("decoder_input_ids", MLFeatureValue::withMultiArray(G2PDecoding::int32Row(tokens)));
        decoderInputs.set("encoder_hidden_states", hiddenStatesValue);
        decoderInputs.set("position_ids", MLFeatureValue::withMultiArray(g2pPositionIds(length)));
        decoderInputs.set("causal_mask", MLFeatureValue::withMultiArray(g2pCausalMask(length)));
        std::optional<int64_t> next;
        std::string failure = "missing 'logits' output";
        try {
            const auto output = decoder->prediction(decoderInputs);
            // Any score is read: argmaxAtRow passes over a NaN, and a row of no numbers is refused below.
            const auto logits = G2PDecoding::outputs(*output).array("logits", 1, OutputValues::any);
            // Logits too short to hold row T - 1 are as unusable as missing ones.
            next = G2PDecoding::argmaxAtRow(*logits, length - 1);
            failure = "'logits' holds no row " + std::to_string(length - 1) + " of numbers";
        } catch (const std::exception &error) {
            failure = error.what();
        }
        if (!next)
            throw G2PModelError::decoderPredictionFailed(failure);
        if (*next == eosTokenId)
            break;
        // An index below V always fits: V is an array dimension.
        tokens.push_back(static_cast<int32_t>(*next));
    }

    std::vector<std::string> symbols;
    for (const int32_t id : tokens) {
        if (id == 0 || id == bosTokenId || id == eosTokenId || id == unkTokenId)
            continue;
        if (const auto found = model.idToPhoneme.find(id); found != model.idToPhoneme.end())
            symbols.push_back(found->second);
    }
    if (symbols.empty())
        return std::nullopt;
    return symbols;
}

} // namespace DuzezorEduzu
