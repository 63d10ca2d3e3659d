#include "DuzezorEduzu/TTS/Inflect/InflectManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "DuzezorEduzu/TTS/Inflect/InflectSymbols.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "platform/coreml/MLComputeUnitsName.h"

#include <exception>
#include <unordered_set>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

InflectManager::InflectManager(InflectVariant variant, std::optional<fs::path> directory,
                               MLComputeUnits computeUnits, float noiseScale, float speed)
    : logger("InflectManager"), variant(variant), directory(std::move(directory)), computeUnits(computeUnits),
      noiseScale(noiseScale), speed(speed) {}

InflectManager::~InflectManager() {
    loading_.stopAndWait();
}

std::unique_ptr<InflectManager> InflectManager::downloadAndCreate(InflectVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  MLComputeUnits computeUnits,
                                                                  const ModelHub::CallOptions &options) {
    auto manager =
        std::make_unique<InflectManager>(variant, std::move(directory), computeUnits,
                                         InflectConstants::defaultNoiseScale, InflectConstants::defaultSpeed);
    manager->initialize(options);
    return manager;
}

bool InflectManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer != nullptr;
}

void InflectManager::initialize(const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (synthesizer)
        return;
    // One load for overlapping callers: a second initialize() waits for the first and ends as it does. A
    // stopped caller leaves at once; the load stops when no caller waits for it any more. What the load
    // and its publishing use is taken by value, since a stopped caller may be gone before they run.
    const auto startedAt = cleanups_.mark();
    loading_.join(
        lock, options.stop,
        [this, timing = options.timing](std::stop_token shared) { return load({shared, timing}); },
        [this, startedAt](const std::shared_ptr<const Loaded> &ready) {
            if (!cleanups_.isCurrent(startedAt))
                throw InflectError::cleanedUpWhileLoading(); // a cleanup() came first: nothing is published
            // All three together, so a ready manager speaks text as well as phonemes.
            store = ready->store;
            synthesizer = ready->synthesizer;
            phonemizer = ready->phonemizer;
        },
        [] { throw CancellationError(); });
}

std::shared_ptr<const InflectManager::Loaded> InflectManager::load(const ModelHub::CallOptions &options) const {
    const std::stop_token stop = options.stop;
    auto newStore = std::make_shared<InflectModelStore>(variant, directory, computeUnits);
    newStore->loadIfNeeded(options);
    auto ready = std::make_shared<Loaded>();
    ready->store = newStore;
    ready->synthesizer = std::make_shared<const InflectSynthesizer>(newStore, variant);
    try {
        // Ensured where the shared G2P model reads them, whatever folder holds this manager's models.
        const auto fetch = [&] {
            StyleTTS2ResourceDownloader::ensureG2PAssets(std::nullopt, {}, options);
        };
        fetch();
        const fs::path lexiconFile = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
        G2PModel::shared().ensureModelsAvailable(fetch, stop);
        std::unordered_set<std::string> allowedTokens;
        for (const char32_t symbol : InflectSymbols::symbols())
            allowedTokens.insert(UnicodeUtf8::fromScalars(std::u32string(1, symbol)));
        LexiconAssetCache lexiconCache;
        lexiconCache.ensureLoaded(lexiconFile.parent_path(), allowedTokens);
        const auto lexicons = lexiconCache.lexicons();
        ready->phonemizer.emplace(lexicons.word, lexicons.caseSensitive);
        logger.info("Inflect " + std::string(rawValue(variant)) + " ready \u2014 lexicon " +
                    std::to_string(lexicons.word.size()) + " entries, compute " +
                    std::string(platform::coreml::caseName(computeUnits).value_or("unknown")));
    } catch (const std::exception &error) {
        // A stopped load is no missing front end: it ends as the cancellation it is.
        Cancellation::rethrowIfCancellation(std::current_exception(), stop);
        logger.warning(std::string("English frontend load failed (") + error.what() +
                       "); text synthesis unavailable, use synthesize(ipa:). Detail: " + error.what());
        ready->phonemizer.emplace(StyleTTS2Phonemizer::Lexicon{}, StyleTTS2Phonemizer::Lexicon{});
    }
    return ready;
}

std::vector<float> InflectManager::synthesize(std::string_view text, uint64_t noiseSeed) {
    SpeakableText::require(text);
    std::optional<StyleTTS2Phonemizer> words;
    {
        std::lock_guard lock(mutex_);
        words = phonemizer;
    }
    if (!words)
        throw InflectError::notInitialized();
    std::string phonemes;
    try {
        phonemes = words->phonemize(text);
    } catch (const std::exception &error) {
        throw InflectError::phonemizationFailed(error.what());
    }
    return synthesize(Ipa{std::move(phonemes)}, noiseSeed);
}

std::vector<float> InflectManager::synthesize(const Ipa &ipa, uint64_t noiseSeed) {
    std::shared_ptr<const InflectSynthesizer> runner;
    {
        std::lock_guard lock(mutex_);
        runner = synthesizer;
    }
    if (!runner)
        throw InflectError::notInitialized();
    const auto chunks = PhonemeChunker::chunk(ipa.phonemes, InflectConstants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.empty())
        throw InflectError::inputProcessingFailed("no speakable phonemes in input");

    std::vector<float> output;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto tokens = InflectSymbols::intersperse(InflectSymbols::sequence(chunks[i]));
        if (tokens.size() <= 1)
            continue;
        // The pause belongs to the chunk before, whether or not that one made any sound.
        if (i > 0)
            output.insert(output.end(), static_cast<std::size_t>(pauseSamples(chunks[i - 1])), 0.0f);
        const auto samples = runner->synthesize(tokens, noiseScale, speed, noiseSeed + i);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    if (output.empty())
        throw InflectError::inputProcessingFailed("synthesis produced no audio");
    return output;
}

int InflectManager::pauseSamples(std::string_view afterChunk) {
    const std::string trimmed = UnicodeUtf8::trimmedBlanks(afterChunk);
    const std::string_view last = UnicodeUtf8::lastCharacter(trimmed);
    struct Pause {
        std::string_view mark;
        int samples;
    };
    static constexpr Pause pauses[] = {{"?", 6720}, {"!", 5760}, {".", 5280},
                                       {";", 3840}, {":", 3120}, {",", 2160}};
    for (const auto &pause : pauses)
        if (last == pause.mark)
            return pause.samples;
    return 1920;
}

void InflectManager::cleanup() {
    std::shared_ptr<InflectModelStore> released;
    {
        std::lock_guard lock(mutex_);
        cleanups_.advance(); // an initialize() that began before this call publishes nothing after it
        released = std::move(store);
        synthesizer.reset();
        phonemizer.reset();
    }
    // A request under way holds the synthesizer, and through it the store: the models go when it
    // ends, so it is not disturbed. Without one, they go here.
    released.reset();
}

} // namespace DuzezorEduzu
