#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Logging/OperatingSystemVersion.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdio>
#include <exception>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

double storeMillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string storeFormatted(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool storeStartsWith(const std::string &text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory,
                                         KokoroAneComputeUnits computeUnits, KokoroAneVariant variant,
                                         KokoroAneVersion version, const platform::sys::Clock &clock)
    : logger_(AppLogger::defaultSubsystem(), "KokoroAneModelStore"), version_(version),
      directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant), clock_(clock) {}

KokoroAneModelStore::~KokoroAneModelStore() {
    {
        std::lock_guard guard(lock_);
        loading_.requestStop();
    }
    // A load left by every caller may still be running on this store.
    loading_.stopAndWait();
}

bool KokoroAneModelStore::isLoadedLocked() const {
    if (!vocab_)
        return false;
    if (version_ == KokoroAneVersion::v3)
        return v3Pipeline_ != nullptr;
    return models_.size() == allKokoroAneStageCases.size();
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard guard(lock_);
    return isLoadedLocked();
}

void KokoroAneModelStore::loadIfNeeded(std::stop_token stop) {
    std::unique_lock guard(lock_);
    if (isLoadedLocked())
        return;
    // The load publishes its parts itself, under the lock and only while its stop was not requested.
    loading_.join(
        guard, std::move(stop),
        [this](std::stop_token stop) {
            try {
                loadModels(stop);
            } catch (...) {
                // A transfer stopped by cleanup() reports its own cancellation error; callers see one kind.
                if (stop.stop_requested())
                    throw CancellationError();
                throw;
            }
            return std::monostate{};
        },
        [](std::monostate) {}, [] { throw CancellationError(); });
}

void KokoroAneModelStore::loadModels(std::stop_token stop) {
    if (version_ == KokoroAneVersion::v3)
        loadV3(stop);
    else
        loadLegacy(stop);
}

void KokoroAneModelStore::loadLegacy(std::stop_token stop) {
    const ModelHub::CallOptions options{stop, {}};
    const fs::path folder = KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, options);
    logger_.info("Loading 7 KokoroAne CoreML models from " + folder.string() + "...");
    const auto started = std::chrono::steady_clock::now();
    // A cached bundle or vocabulary that does not load is set aside: the repository is then incomplete,
    // and its download brings that file alone.
    const auto refetch = [&] {
        KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, options);
    };
    std::map<KokoroAneStage, ModelPtr> loaded;
    for (KokoroAneStage stage : allKokoroAneStageCases) {
        const std::string bundle(bundleName(stage));
        std::error_code error;
        if (!fs::exists(folder / bundle, error))
            throw KokoroAneError::modelNotLoaded(bundle);
        MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_.forStage(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto stageStarted = std::chrono::steady_clock::now();
        const CachedCopy copy{"Kokoro stage model " + bundle, {folder / bundle}, refetch, &logger_, stop};
        loaded[stage] = copy.use<ModelPtr>([&] { return MLModel::load(folder / bundle, configuration); });
        logger_.info("  loaded " + bundle + " in " +
                     storeFormatted("%.0f", storeMillisecondsSince(stageStarted)) + " ms");
    }
    logger_.info("All 7 KokoroAne models loaded in " +
                 storeFormatted("%.2f", storeMillisecondsSince(started) / 1000.0) + "s");
    auto vocab = loadVocabulary(folder, refetch, stop);
    logger_.info("Loaded vocab (" + std::to_string(vocab->map().size()) + " entries)");
    {
        std::lock_guard guard(lock_);
        if (stop.stop_requested())
            throw CancellationError();
        models_ = std::move(loaded);
        vocab_ = std::move(vocab);
        repoDirectory_ = folder;
    }
    // A language without a default voice loads a named one on first use instead.
    const std::string voice(defaultVoice(variant_));
    if (voice.empty())
        return;
    // A voice that cannot be had fails the call, yet the models stay: the store counts as loaded.
    voicePack(voice, stop);
}

void KokoroAneModelStore::loadV3(std::stop_token stop) {
    if (OperatingSystemVersion::current().major < 15)
        throw KokoroAneError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
    KokoroAneV3Assets::validateVariant(variant_);
    if (!(computeUnits_ == KokoroAneComputeUnits::defaultUnits() ||
          computeUnits_ == KokoroAneComputeUnits::aneTailGpu()))
        throw KokoroAneError::inputProcessingFailed(
            "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    const ModelHub::CallOptions options{stop, {}};
    const fs::path root = KokoroAneV3Assets::ensure(variant_, directory_, options);
    auto vocab = loadVocabulary(
        root, [&] { KokoroAneV3Assets::ensure(variant_, directory_, options); }, stop);
    const std::string voice(defaultVoice(variant_));
    auto pack = std::make_shared<const KokoroAneVoicePack>(loadVoice(voice, root, stop));
    auto pipeline = std::make_shared<KokoroAneV3Pipeline>(root / "base", root / "fast", root / "decoder");
    std::lock_guard guard(lock_);
    if (stop.stop_requested())
        throw CancellationError();
    v3Pipeline_ = std::move(pipeline);
    vocab_ = std::move(vocab);
    voicePacks_[voice] = std::move(pack);
    repoDirectory_ = root;
}

KokoroAneStageTimings KokoroAneModelStore::condensedV3Timings(const std::map<std::string, double> &timings) {
    KokoroAneStageTimings condensed;
    const auto entry = [&](const char *name) {
        const auto found = timings.find(name);
        return found == timings.end() ? 0.0 : found->second;
    };
    for (const auto &[name, milliseconds] : timings) {
        if (name == "Albert" || storeStartsWith(name, "Albert_"))
            condensed.albert += milliseconds;
        else if (storeStartsWith(name, "Decoder_"))
            condensed.decoder += milliseconds;
    }
    condensed.postAlbert = entry("PostAlbert");
    condensed.alignment = entry("Alignment");
    condensed.prosody = entry("Prosody");
    condensed.noise = entry("Noise");
    condensed.vocoder = entry("Vocoder");
    condensed.tail = entry("Tail");
    condensed.nativeSource = entry("NativeSource");
    condensed.generator = entry("SourceGenerator");
    return condensed;
}

KokoroAneModelStore::InUse KokoroAneModelStore::loadedForUse(std::stop_token stop) {
    for (;;) {
        const auto cleanupsAtStart = cleanups_.mark();
        loadIfNeeded(stop);
        std::lock_guard guard(lock_);
        if (isLoadedLocked())
            return {models_, vocab_, v3Pipeline_, repoDirectory_.value_or(fs::path())};
        // Not a cleanup: a load that ended without its parts, which a second one would not mend.
        if (cleanups_.isCurrent(cleanupsAtStart))
            throw KokoroAneError::modelNotLoaded(version_ == KokoroAneVersion::v3 ? "ANE-v3" : "vocab.json");
    }
}

KokoroAneModelStore::ModelPtr KokoroAneModelStore::InUse::model(KokoroAneStage stage) const {
    const auto found = models.find(stage);
    if (found == models.end())
        throw KokoroAneError::modelNotLoaded(std::string(bundleName(stage)));
    return found->second;
}

KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(std::span<const int32_t> inputIds,
                                                           std::span<const float> styleS,
                                                           std::span<const float> styleTimbre, float speed,
                                                           std::stop_token stop) {
    InUse inUse;
    {
        std::lock_guard guard(lock_);
        inUse.v3Pipeline = v3Pipeline_;
    }
    return synthesizeV3(inUse, inputIds, styleS, styleTimbre, speed, stop);
}

KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(const InUse &inUse, std::span<const int32_t> inputIds,
                                                           std::span<const float> styleS,
                                                           std::span<const float> styleTimbre, float speed,
                                                           std::stop_token stop) {
    const std::shared_ptr<KokoroAneV3Pipeline> &pipeline = inUse.v3Pipeline;
    if (!pipeline)
        throw KokoroAneError::modelNotLoaded("ANE-v3");
    // The voice-pack row as stored: timbre half first.
    std::vector<float> style(styleTimbre.begin(), styleTimbre.end());
    style.insert(style.end(), styleS.begin(), styleS.end());
    std::lock_guard synthesis(v3SynthesisLock_);
    auto result = pipeline->synthesize(inputIds, style, speed, stop);
    return KokoroAneSynthesisResult(
        std::move(result.samples), KokoroAneConstants::sampleRate, static_cast<int64_t>(inputIds.size()),
        result.acousticFrames, condensedV3Timings(result.timings),
        std::vector<int32_t>(inputIds.begin(), inputIds.end()), std::move(result.predictedDurations),
        std::nullopt, std::string(), result.usedFastVocoder);
}

KokoroAneModelStore::ModelPtr KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard guard(lock_);
    const auto found = models_.find(stage);
    if (found == models_.end())
        throw KokoroAneError::modelNotLoaded(std::string(bundleName(stage)));
    return found->second;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
    std::lock_guard guard(lock_);
    if (!vocab_)
        throw KokoroAneError::modelNotLoaded("vocab.json");
    return vocab_;
}

fs::path KokoroAneModelStore::voiceFile(const std::string &name, const fs::path &repoDirectory,
                                        std::stop_token stop) const {
    const ModelHub::CallOptions options{stop, {}};
    if (version_ == KokoroAneVersion::v3)
        return KokoroAneV3Assets::ensureVoice(name, variant_, repoDirectory, options);
    return KokoroAneResourceDownloader::ensureVoicePack(name, repoDirectory, variant_, options);
}

std::shared_ptr<const KokoroAneVocab>
KokoroAneModelStore::loadVocabulary(const fs::path &folder, const std::function<void()> &refetch,
                                    std::stop_token stop) const {
    const fs::path file = folder / "vocab.json";
    const CachedCopy copy{"Kokoro vocabulary", {file}, refetch, &logger_, stop};
    return std::make_shared<const KokoroAneVocab>(
        copy.use<KokoroAneVocab>([&] { return KokoroAneVocab::load(file); }));
}

KokoroAneVoicePack KokoroAneModelStore::loadVoice(const std::string &name, const fs::path &repoDirectory,
                                                  std::stop_token stop) const {
    const fs::path file = voiceFile(name, repoDirectory, stop);
    // A cached pack that does not read (values that are no numbers) is fetched once more, not met
    // again by every later request.
    const CachedCopy copy{"Kokoro voice pack '" + name + "'",
                          {file},
                          [&] { voiceFile(name, repoDirectory, stop); },
                          &logger_,
                          stop};
    return copy.use<KokoroAneVoicePack>([&] { return KokoroAneVoicePack::load(file); });
}

std::shared_ptr<const KokoroAneVoicePack> KokoroAneModelStore::voicePack(const std::string &name,
                                                                         std::stop_token stop,
                                                                         const fs::path &requestRepoDirectory) {
    fs::path repoDirectory = requestRepoDirectory;
    const auto cleanupsAtStart = cleanups_.mark();
    {
        std::lock_guard guard(lock_);
        if (const auto found = voicePacks_.find(name); found != voicePacks_.end())
            return found->second;
        if (repoDirectory.empty() && !repoDirectory_)
            throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
        if (repoDirectory.empty())
            repoDirectory = *repoDirectory_;
    }
    auto pack = std::make_shared<const KokoroAneVoicePack>(loadVoice(name, repoDirectory, stop));
    {
        std::lock_guard guard(lock_);
        if (cleanups_.isCurrent(cleanupsAtStart))
            voicePacks_[name] = pack;
    }
    logger_.info("Loaded voice pack '" + name + "'");
    return pack;
}

void KokoroAneModelStore::cleanup() {
    std::lock_guard guard(lock_);
    cleanups_.advance();
    // The stopped load still answers the callers that asked before; one who asks after the cleanup
    // starts a load of its own rather than receiving that cancellation.
    loading_.requestStop();
    loading_.forget();
    v3Pipeline_.reset();
    models_.clear();
    voicePacks_.clear();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    spanishLexiconRetryAfter_.reset();
}

std::optional<fs::path> KokoroAneModelStore::repoDirectory() const {
    std::lock_guard guard(lock_);
    return repoDirectory_;
}

MandarinCustomLexicon KokoroAneModelStore::mandarinCustomLexicon() const {
    std::lock_guard guard(lock_);
    return mandarinCustomLexicon_;
}

} // namespace DuzezorEduzu
