#include "DuzezorEduzu/TTS/G2P/MultilingualG2PModel.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/TTS/G2P/G2PDecoding.h"
#include "DuzezorEduzu/TTS/G2P/G2PEnvironment.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <limits>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;

namespace {

bool multilingualG2PItemExists(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// A character made of nothing but the tab and space separators; line breaks are kept.
bool multilingualG2PIsBlank(const std::string &character) {
    const icu::UnicodeString text = platform::text::UnicodeText::fromUtf8(character);
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        if (!platform::text::UnicodeText::isBlank(text.char32At(i)))
            return false;
    return true;
}

} // namespace

MultilingualG2PModel &MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel()
    : logger(G2PEnvironment::synthesisLogSubsystem(), "MultilingualG2PModel") {}

MultilingualG2PModel::~MultilingualG2PModel() = default;

void MultilingualG2PModel::ensureModelsAvailable(std::stop_token stop) {
    models_.get(G2PEnvironment::kokoroModelFolder(), std::move(stop));
}

void MultilingualG2PModel::ensureModelsAvailable(const std::function<void()> &fetch, std::stop_token stop) {
    const fs::path folder = G2PEnvironment::kokoroModelFolder();
    const CachedCopy copy{"multilingual G2P model",
                          {folder / std::string(ModelNames::MultilingualG2P::encoderFile),
                           folder / std::string(ModelNames::MultilingualG2P::decoderFile)},
                          fetch,
                          &logger,
                          stop};
    copy.use<void>([&] { ensureModelsAvailable(stop); });
}

MultilingualG2PModel::LoadedPtr MultilingualG2PModel::load(const fs::path &folder) const {
    const fs::path encoderPath = folder / std::string(ModelNames::MultilingualG2P::encoderFile);
    const fs::path decoderPath = folder / std::string(ModelNames::MultilingualG2P::decoderFile);
    for (const fs::path &bundle : {encoderPath, decoderPath})
        if (!multilingualG2PItemExists(bundle))
            throw MultilingualG2PError::modelLoadFailed(bundle.filename().string() + " not found at " +
                                                        bundle.string());
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    auto models = std::make_shared<Loaded>();
    models->encoder = MLModel::load(encoderPath, configuration);
    models->decoder = MLModel::load(decoderPath, configuration);
    models->folder = folder;
    models->declaredInputIds =
        G2PDecoding::encoderInputBound(*models->encoder, std::numeric_limits<int64_t>::max());
    logger.info("Loaded multilingual G2P CoreML models from " + folder.string());
    return models;
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string &word,
                                                                        MultilingualG2PLanguage language) {
    LoadedPtr loaded;
    try {
        loaded = models_.get(G2PEnvironment::kokoroModelFolder(), {});
    } catch (...) {
        if (!G2PEnvironment::runsInContinuousIntegration())
            throw;
        logger.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    const auto &encoder = loaded->encoder;
    const auto &decoder = loaded->decoder;
    const std::string prefix = MultilingualG2PLanguages::prefix(language);
    const int64_t bound =
        std::min(loaded->declaredInputIds, static_cast<int64_t>(prefix.size()) + maxWordBytes);
    if (static_cast<int64_t>(prefix.size() + word.size()) > bound) {
        // The encoder's memory grows with the square of the word; its answer is capped anyway.
        logger.warning("Multilingual G2P skips a word of " + std::to_string(word.size()) + " bytes (at most " +
                       std::to_string(bound - static_cast<int64_t>(prefix.size())) + ")");
        return std::nullopt;
    }
    std::lock_guard inference(inferenceMutex_);

    const std::string text = prefix + word;
    std::vector<int32_t> inputIds;
    inputIds.reserve(text.size());
    for (const unsigned char byte : text)
        inputIds.push_back(static_cast<int32_t>(byte) + byteOffset);
    const auto attentionMask =
        MLFeatureValue::withMultiArray(G2PDecoding::int32Row(std::vector<int32_t>(inputIds.size(), 1)));

    MLDictionaryFeatureProvider encoderInputs;
    encoderInputs.set("input_ids", MLFeatureValue::withMultiArray(G2PDecoding::int32Row(inputIds)));
    encoderInputs.set("attention_mask", attentionMask);
    std::shared_ptr<MLMultiArray> hiddenState;
    std::string failure = "missing 'last_hidden_state' output";
    try {
        const auto output = encoder->prediction(encoderInputs);
        // The hidden state is fed to every decoder step: a NaN in it, or a state of another length than
        // the input's, is refused here naming it, not where the decoder trips over it.
        const auto state = G2PDecoding::outputs(*output).array("last_hidden_state");
        const auto &shape = state->shape();
        if (shape.size() < 2 || shape[0] != 1 || shape[1] != static_cast<int64_t>(inputIds.size()))
            throw std::runtime_error("'last_hidden_state' has shape " + G2PDecoding::shapeText(shape) +
                                     ", expected [1, " + std::to_string(inputIds.size()) + ", ...]");
        hiddenState = state;
    } catch (const std::exception &error) {
        failure = error.what();
    }
    if (!hiddenState)
        throw MultilingualG2PError::encoderPredictionFailed(failure);

    std::vector<int32_t> decoderIds{padTokenId};
    const MLFeatureValue hiddenStateValue = MLFeatureValue::withMultiArray(hiddenState);
    for (int64_t step = 0; step < maxDecodeSteps; ++step) {
        MLDictionaryFeatureProvider decoderInputs;
        decoderInputs.set("decoder_input_ids",
                          MLFeatureValue::withMultiArray(G2PDecoding::int32Row(decoderIds)));
        decoderInputs.set("encoder_hidden_states", hiddenStateValue);
        decoderInputs.set("encoder_attention_mask", attentionMask);
        std::optional<int64_t> next;
        std::string failure = "missing 'logits' output";
        try {
            const auto output = decoder->prediction(decoderInputs);
            // Any score is read: argmaxAtRow passes over a NaN, and a row of no numbers is refused below.
            const auto logits = G2PDecoding::outputs(*output).array("logits", 1, OutputValues::any);
            const auto row = static_cast<int64_t>(decoderIds.size()) - 1;
            next = G2PDecoding::argmaxAtRow(*logits, row);
            failure = "'logits' holds no row " + std::to_string(row) + " of numbers";
        } catch (const std::exception &error) {
            failure = error.what();
        }
        if (!next)
            throw MultilingualG2PError::decoderPredictionFailed(failure);
        if (*next == eosTokenId)
            break;
        decoderIds.push_back(static_cast<int32_t>(*next));
    }

    std::string bytes;
    for (std::size_t i = 1; i < decoderIds.size(); ++i)
        if (decoderIds[i] >= byteOffset && decoderIds[i] <= 255 + byteOffset)
            bytes.push_back(static_cast<char>(decoderIds[i] - byteOffset));
    if (bytes.empty() || !platform::text::UnicodeText::isValidUtf8(bytes))
        return std::nullopt;
    std::vector<std::string> characters;
    for (auto &character : platform::text::UnicodeText::characters(bytes))
        if (!multilingualG2PIsBlank(character))
            characters.push_back(std::move(character));
    return characters;
}

} // namespace DuzezorEduzu
