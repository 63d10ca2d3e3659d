#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelVariant.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/LoadInFlight.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace DuzezorEduzu {

// One sliding-window recogniser and one streaming engine per audio source, over a Parakeet model set that
// is downloaded and loaded once. The session only creates, hands out and shuts down recognisers.
//
// One lock guards the maps and the model set and is never held across a download, a load or a start,
// so the getters and the calls for another source never wait for them. Overlapping first loads share
// one load in flight, and overlapping creations for one source share one recogniser (or engine); a
// cleanup meanwhile wins: what those calls bring back is handed to them but not kept. A caller whose stop
// is requested leaves at once with a CancellationError; the load goes on for the others, and is stopped
// only when no caller waits for it any more.
class SlidingWindowAsrSession {
public:
    // Builds an unloaded engine; replaceable so callers (and tests) can supply their own.
    using EngineFactory = std::function<std::shared_ptr<StreamingAsrManager>(StreamingModelVariant)>;

    SlidingWindowAsrSession();
    explicit SlidingWindowAsrSession(EngineFactory engineFactory);
    SlidingWindowAsrSession(const SlidingWindowAsrSession &) = delete;
    SlidingWindowAsrSession &operator=(const SlidingWindowAsrSession &) = delete;
    ~SlidingWindowAsrSession();

    // The v3 model set with the int8 encoder from the default cache, downloaded when missing.
    void loadModels(const ModelHub::CallOptions &options);
    // The source's running recogniser, made, given the shared models and started when there is none.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source,
                                                          const SlidingWindowAsrConfig &config,
                                                          const ModelHub::CallOptions &options);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the source's recogniser without finishing or cancelling it.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's loaded engine of the variant's family, made when there is none.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source,
                                                      const ModelHub::CallOptions &options);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (ignoring reset errors), forgets both and the model set.
    void cleanup();

    bool hasLoadedModels() const;

private:
    friend struct SlidingWindowAsrSessionInternals; // the tests' window into the loads in flight

    // Loads the shared model set, or joins the load in flight; returns with the lock released.
    void loadSharedModels(std::unique_lock<std::mutex> &lock, const ModelHub::CallOptions &options);

    const AppLogger logger_;
    const EngineFactory engineFactory_;
    // Under mutex_.
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
    platform::sys::LoadInFlight<AsrModels> modelLoad_;
    std::map<AudioSource, platform::sys::LoadInFlight<std::shared_ptr<SlidingWindowAsrManager>>>
        streamsInFlight_;
    std::map<AudioSource, platform::sys::LoadInFlight<std::shared_ptr<StreamingAsrManager>>> enginesInFlight_;
    mutable std::mutex mutex_;
};

} // namespace DuzezorEduzu
