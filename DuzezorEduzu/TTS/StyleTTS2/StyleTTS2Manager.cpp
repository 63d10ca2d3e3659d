#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Manager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/MLComputeUnitsName.h"
#include "platform/sys/RegularFile.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger("StyleTTS2Manager"), directory(std::move(directory)), computeUnits(computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      MLComputeUnits computeUnits,
                                                                      std::stop_token stop) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize(stop);
    return manager;
}

void StyleTTS2Manager::initialize(std::stop_token stop) {
    platform::sys::ResetCount::Mark startedAt;
    {
        std::lock_guard lock(mutex_);
        if (synthesizer)
            return;
        startedAt = cleanups_.mark();
    }
    logger.info("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for "
                "OOV. Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");

    auto newStore = std::make_shared<StyleTTS2ModelStore>(directory, computeUnits);
    newStore->loadIfNeeded({stop, {}});
    {
        std::lock_guard lock(mutex_);
        if (!cleanups_.isCurrent(startedAt))
            throw StyleTTS2Error::cleanedUpWhileLoading(); // a cleanup() came first: what was built is dropped
        store = newStore;
    }

    // The shared G2P model reads its files from the default cache only, so they are ensured there
    // whatever folder holds this manager's own models.
    const auto fetch = [&] { StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt, {}, {stop, {}}); };
    fetch();
    // A cached lexicon its reader refuses that could not be fetched again is kept where it is: like any
    // lexicon that does not load, the phonemizer goes without it. A lexicon that is not there at all and
    // cannot be fetched fails the load.
    const fs::path lexiconPlace =
        StyleTTS2ResourceDownloader::defaultCacheRoot() / folderName(Repo::kokoro) / LexiconAssetCache::fileName;
    std::optional<fs::path> lexiconFile;
    std::string lexiconFailure;
    try {
        lexiconFile = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
    } catch (const StyleTTS2Error &error) {
        Cancellation::throwIfStopped(stop);
        if (!platform::sys::isRegularFile(lexiconPlace))
            throw;
        lexiconFailure = error.what();
    }
    G2PModel::shared().ensureModelsAvailable(fetch, stop);

    const auto &symbols = StyleTTS2TextCleaner::symbols();
    const std::unordered_set<std::string> allowedTokens(symbols.begin(), symbols.end());

    std::optional<StyleTTS2Phonemizer> newPhonemizer;
    LexiconAssetCache lexiconCache;
    try {
        if (!lexiconFile)
            throw std::runtime_error(lexiconFailure);
        lexiconCache.ensureLoaded(lexiconFile->parent_path(), allowedTokens);
        auto lexicons = lexiconCache.lexicons();
        logger.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word.size()) +
                    " lower entries, " + std::to_string(lexicons.caseSensitive.size()) +
                    " case-sensitive entries");
        newPhonemizer.emplace(lexicons.word, lexicons.caseSensitive);
    } catch (const std::exception &error) {
        logger.warning(std::string("Lexicon cache load failed (") + error.what() +
                       "); falling back to G2P-only path");
        newPhonemizer.emplace(StyleTTS2Phonemizer::Lexicon{}, StyleTTS2Phonemizer::Lexicon{});
    }

    using namespace StyleTTS2Constants;
    auto newMelExtractor = std::make_shared<const StyleTTS2MelExtractor>(
        melNFFT, melWinLength, melHopLength, melNMels, melFilterSampleRate, melLogMean, melLogStd,
        melLogEpsilon);
    auto newSynthesizer = std::make_shared<StyleTTS2Synthesizer>(newStore);
    {
        std::lock_guard lock(mutex_);
        if (!cleanups_.isCurrent(startedAt))
            throw StyleTTS2Error::cleanedUpWhileLoading();
        phonemizer = std::move(newPhonemizer);
        melExtractor = std::move(newMelExtractor);
        synthesizer = std::move(newSynthesizer);
    }
    logger.info("StyleTTS2 ready (compute units: " +
                std::string(platform::coreml::caseName(computeUnits).value_or("unknown")) + ")");
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer != nullptr;
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path &url) {
    std::vector<float> samples;
    try {
        samples =
            AudioConverter(static_cast<double>(StyleTTS2Constants::sampleRate), false).resampleAudioFile(url);
    } catch (const std::exception &error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
    // One NaN or infinite sample would carry through the mel into the style and every output sample.
    if (!allSamplesFinite(samples))
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " has samples that are not finite numbers");
    return samples;
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::requestMel(const StyleTTS2MelExtractor &extractor,
                                                           const fs::path &url) {
    auto result = extractor.compute(loadReferenceAudio(url));
    if (result.frames < 1)
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    return result;
}

std::pair<std::shared_ptr<const StyleTTS2MelExtractor>, std::shared_ptr<StyleTTS2Synthesizer>>
StyleTTS2Manager::components() const {
    std::lock_guard lock(mutex_);
    if (!melExtractor || !synthesizer)
        throw StyleTTS2Error::notInitialized();
    return {melExtractor, synthesizer};
}

std::shared_ptr<StyleTTS2Synthesizer> StyleTTS2Manager::currentSynthesizer() const {
    std::lock_guard lock(mutex_);
    if (!synthesizer)
        throw StyleTTS2Error::notInitialized();
    return synthesizer;
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path &referenceAudioURL,
                                                float alpha, float beta, uint64_t noiseSeed) {
    SpeakableText::require(text);
    std::optional<StyleTTS2Phonemizer> words;
    {
        std::lock_guard lock(mutex_);
        words = phonemizer;
    }
    if (!words)
        throw StyleTTS2Error::notInitialized();
    const std::string phonemes = words->phonemize(text);
    const auto chunks = PhonemeChunker::chunk(phonemes, StyleTTS2Constants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);

    if (chunks.size() < 2) {
        // The whole string as the phonemizer gave it: a blank text still makes one call with the pad.
        const auto ids = StyleTTS2TextCleaner::encode(phonemes, true);
        const auto [extractor, runner] = components();
        const auto reference = requestMel(*extractor, referenceAudioURL);
        return runner->synthesize(ids, reference.mel, reference.frames, alpha, beta, noiseSeed);
    }

    std::shared_ptr<const StyleTTS2MelExtractor> extractor;
    {
        std::lock_guard lock(mutex_);
        extractor = melExtractor;
    }
    if (!extractor)
        throw StyleTTS2Error::notInitialized();
    const auto reference = requestMel(*extractor, referenceAudioURL);
    std::vector<float> output;
    for (const auto &chunk : chunks) {
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        // Read again for every chunk: a cleanup() meanwhile ends the request here.
        const auto runner = currentSynthesizer();
        const auto samples = runner->synthesize(ids, reference.mel, reference.frames, alpha, beta, noiseSeed);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    return output;
}

std::vector<float> StyleTTS2Manager::synthesize(const Ipa &ipa, const fs::path &referenceAudioURL,
                                                float alpha, float beta, uint64_t noiseSeed) {
    const auto ids = StyleTTS2TextCleaner::encode(ipa.phonemes, true);
    const auto [extractor, runner] = components();
    const auto reference = requestMel(*extractor, referenceAudioURL);
    return runner->synthesize(ids, reference.mel, reference.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const int32_t> tokenIds,
                                                const fs::path &referenceAudioURL, float alpha, float beta,
                                                uint64_t noiseSeed) {
    const auto [extractor, runner] = components();
    const auto reference = requestMel(*extractor, referenceAudioURL);
    return runner->synthesize(tokenIds, reference.mel, reference.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const int32_t> tokenIds,
                                                std::span<const float> referenceMel, int referenceMelFrames,
                                                float alpha, float beta, uint64_t noiseSeed) {
    return currentSynthesizer()->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta,
                                            noiseSeed);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const fs::path &url) const {
    std::shared_ptr<const StyleTTS2MelExtractor> extractor;
    {
        std::lock_guard lock(mutex_);
        extractor = melExtractor;
    }
    if (!extractor)
        throw StyleTTS2Error::notInitialized();
    return extractor->compute(loadReferenceAudio(url));
}

void StyleTTS2Manager::cleanup() {
    // One step, so an initialize() that began before this call cannot publish after it. Only the
    // manager's references go: a synthesis running meanwhile keeps the store it took to its end, and the
    // models are freed with the last holder.
    std::lock_guard lock(mutex_);
    cleanups_.advance();
    store.reset();
    phonemizer.reset();
    melExtractor.reset();
    synthesizer.reset();
}

} // namespace DuzezorEduzu
