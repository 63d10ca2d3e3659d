#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/KokoroAneLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneVariant.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneStage.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneVersion.h"
#include "platform/sys/Clock.h"
#include "platform/sys/LoadInFlight.h"
#include "platform/sys/ResetCount.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

class FrenchG2P;
class JapaneseG2P;
class MandarinG2P;
class MandarinG2pwModel;
class KokoroAneV3Pipeline;
class MultilingualG2PModel;

// Everything the Kokoro engine loads from disk: the stage models (seven legacy stages, or the V3
// pipeline), the vocabulary and the voice packs, kept until cleanup(). The state lock is held only
// for short reads and writes, never across a download, a model load or a prediction.
class KokoroAneModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    // `clock` times the Spanish lexicon's retry pause.
    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant, KokoroAneVersion version,
                        const platform::sys::Clock &clock = platform::sys::steadyClock());
    ~KokoroAneModelStore();
    KokoroAneModelStore(const KokoroAneModelStore &) = delete;
    KokoroAneModelStore &operator=(const KokoroAneModelStore &) = delete;

    // Loads once. Concurrent callers share one load and its outcome; a caller arriving after a failed
    // load starts a new one. A caller's stop ends its own wait (CancellationError); the load stops
    // when no caller still waits for it.
    void loadIfNeeded(std::stop_token stop);

    // What one request holds to its end, so a cleanup() meanwhile drops only the store's references.
    struct InUse {
        std::map<KokoroAneStage, ModelPtr> models;
        std::shared_ptr<const KokoroAneVocab> vocab;
        std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline;
        std::filesystem::path repoDirectory;
        // KokoroAneError::modelNotLoaded with its bundle name when absent.
        ModelPtr model(KokoroAneStage stage) const;
    };
    // loadIfNeeded(), then everything loaded taken in one step; a cleanup() between the two loads again,
    // as a request after it would.
    InUse loadedForUse(std::stop_token stop);

    // V3 only; one synthesis at a time per store. A stop ends it with CancellationError before the next stage.
    KokoroAneSynthesisResult synthesizeV3(std::span<const int32_t> inputIds, std::span<const float> styleS,
                                          std::span<const float> styleTimbre, float speed, std::stop_token stop);
    KokoroAneSynthesisResult synthesizeV3(const InUse &inUse, std::span<const int32_t> inputIds,
                                          std::span<const float> styleS, std::span<const float> styleTimbre,
                                          float speed, std::stop_token stop);
    // The pipeline's per-stage milliseconds in the record's fields.
    static KokoroAneStageTimings condensedV3Timings(const std::map<std::string, double> &timings);

    // Fail with KokoroAneError::modelNotLoaded until the store is loaded.
    ModelPtr model(KokoroAneStage stage) const;
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    // Loaded on first use and kept until cleanup, under the name as asked. A stop ends its fetch.
    // `repoDirectory`: the one a request took; empty: the store's.
    std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string &name, std::stop_token stop,
                                                        const std::filesystem::path &repoDirectory = {});
    bool isLoaded() const;
    // Drops everything loaded and asks a running load to stop, without waiting for it; the next
    // loadIfNeeded() starts a new load.
    void cleanup();

    // Language front ends, built on first request and kept until cleanup(). Two overlapping requests
    // may both build one; the later replaces the earlier. Each fails with inputProcessingFailed on a
    // store of another variant.
    // Needs a loaded store: the dictionary lives in the repository folder (`repoDirectory`: the one a
    // request took; empty: the store's).
    std::shared_ptr<MandarinG2P> mandarinG2PPipeline(std::stop_token stop,
                                                     const std::filesystem::path &repoDirectory = {});
    // Works on a store never loaded: the repository folder is computed.
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline(std::stop_token stop);
    std::shared_ptr<FrenchG2P> frenchG2PPipeline(std::stop_token stop);
    // Never fails: the empty lexicon stands in, and a failed fetch is not tried again for 300 s.
    std::shared_ptr<const KokoroAneLexicon> spanishLexicon(std::stop_token stop);
    // Kept for pipelines built later and put into the one already held.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    // The French front end's answer for a word its lexicon lacks: the byte-level model's symbols joined,
    // after making sure its files are present; the calling request's stop ends that transfer.
    static FrenchG2P::Fallback
    frenchFallback(MultilingualG2PModel &model);

    KokoroAneVersion version() const { return version_; }
    KokoroAneVariant variant() const { return variant_; }
    const KokoroAneComputeUnits &computeUnits() const { return computeUnits_; }
    const std::optional<std::filesystem::path> &directory() const { return directory_; }
    std::optional<std::filesystem::path> repoDirectory() const;
    MandarinCustomLexicon mandarinCustomLexicon() const;

private:
    bool isLoadedLocked() const;
    void loadModels(std::stop_token stop);
    void loadLegacy(std::stop_token stop);
    void loadV3(std::stop_token stop);
    std::filesystem::path voiceFile(const std::string &name, const std::filesystem::path &repoDirectory,
                                    std::stop_token stop) const;
    // "vocab.json" of the folder; a cached copy that does not read is fetched again by `refetch`.
    std::shared_ptr<const KokoroAneVocab> loadVocabulary(const std::filesystem::path &folder,
                                                         const std::function<void()> &refetch,
                                                         std::stop_token stop) const;
    KokoroAneVoicePack loadVoice(const std::string &name, const std::filesystem::path &repoDirectory,
                                 std::stop_token stop) const;
    std::optional<MandarinJiebaHmm> loadJiebaHmm(const std::filesystem::path &repoDirectory,
                                                 std::stop_token stop) const;
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path &repoDirectory,
                                                           std::stop_token stop) const;

    AppLogger logger_;
    const KokoroAneVersion version_;
    mutable std::mutex lock_;
    std::mutex v3SynthesisLock_;
    std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline_;
    platform::sys::LoadInFlight<std::monostate> loading_;
    // Advanced by cleanup(); a voice pack or front end built across it is handed to its caller only.
    platform::sys::ResetCount cleanups_;
    std::map<KokoroAneStage, ModelPtr> models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    // Language front ends, cached once built.
    std::shared_ptr<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::shared_ptr<const KokoroAneLexicon> spanishLexiconCache_;
    std::optional<platform::sys::Clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
    const platform::sys::Clock &clock_;
};

} // namespace DuzezorEduzu
