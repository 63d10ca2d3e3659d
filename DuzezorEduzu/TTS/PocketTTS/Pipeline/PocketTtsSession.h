#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsStateModels.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLoop.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsLanguage.h"
#include "platform/sys/Channel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace DuzezorEduzu {

// Incremental synthesis: text pieces go in over time, 80 ms frames come out of one stream while later
// text is still arriving. The voice is conditioned once; the Mimi state and the noise generator run
// on across every piece.
class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    // What the key-value-cache path hands over.
    struct KVCacheSetup {
        PocketTtsSynthesizer::KVCacheState voiceKVSnapshot;
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        ModelPtr condModel;
        ModelPtr condPrefillModel;
        bool useCondPrefill = false;
        ModelPtr stepModel;
        ModelPtr flowModel;
        ModelPtr mimiModel;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        PocketTtsMimiKeys mimiKeys;
        PocketTtsSynthesizer::MultiArrayPtr bosEmb;
        float temperature = 0;
        uint64_t seed = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        int maxTokensPerChunk = 0;
    };

    // What the stateful path hands over: the cache lives in the state models; the voice is written
    // into it before every chunk, ahead of the text where it can (the first time while the session is
    // made, later while it waits for text).
    struct StateSetup {
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<PocketTtsVoiceData> voiceData;
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        ModelPtr mimiModel;
        PocketTtsMimiKeys mimiKeys;
        PocketTtsSynthesizer::MultiArrayPtr bosEmb;
        float temperature = 0;
        uint64_t seed = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        int maxTokensPerChunk = 0;
    };

    // Throws when the voice leaves no room for text. The session is idle until start(), its first
    // chunk's voice already prepared.
    static std::shared_ptr<PocketTtsSession> make(KVCacheSetup setup);
    static std::shared_ptr<PocketTtsSession> make(StateSetup setup);
    PocketTtsSession(const PocketTtsSession &) = delete;
    PocketTtsSession &operator=(const PocketTtsSession &) = delete;
    ~PocketTtsSession();

    // Hands the frame stream to its one consumer; a second call throws std::logic_error. Letting go of
    // the stream, or cancelling it, stops the session.
    PocketTtsFrameStream frames();
    // Never waits. Blank pieces are skipped; text after the end is dropped.
    void enqueue(const std::string &text);
    // Ends the text input: what is queued is still spoken, then the frame stream ends. On a session
    // never started the frame stream ends at once, with an error.
    void finish();
    // Stops before the next model step and drops the queue; returns once generation has ended. On a
    // session never started the frame stream ends at once, with an error.
    void cancel();
    // Starts the generation thread, by the constructors; a later call is ignored with a warning.
    void start();

    int maxTokensPerChunk() const { return maxTokensPerChunk_; }
    int voiceCachePosition() const { return voiceCachePosition_; }

private:
    PocketTtsSession() = default;
    static const AppLogger &logger();
    void generateLoop(std::stop_token stop);
    void generateChunk(const std::string &text, bool isMidSentence, int chunkIndex, int chunkCount,
                       int utteranceIndex, std::stop_token stop);
    void generateChunkStateful(const std::string &text, bool isMidSentence, int chunkIndex, int chunkCount,
                               int utteranceIndex, std::stop_token stop);
    std::shared_ptr<PocketTtsStateEngine> stateEngine();
    // Writes the voice alone into the state.
    void writeStateVoice(PocketTtsStateEngine &engine);
    // A cloned (or empty) voice's state, prefilled once and kept.
    const PocketTtsStateEngine::Fp16Snapshot &promptVoiceSnapshot(PocketTtsStateEngine &engine);
    static void logStateVoiceReady(float position);
    void prefillText(const std::vector<std::vector<float>> &embeddings,
                     PocketTtsSynthesizer::KVCacheState &state);
    // The next chunk's voice, made ready while the session waits for text: the cache copy on the
    // key-value-cache path, the voice written into the state on the stateful path.
    void prepareNextChunk();
    void prepareStateVoice();
    // The steps of cancel() that never wait: stop requested, text input closed.
    void stopGeneration();
    // Ends the frame stream with an error when no generation thread was ever started.
    void endIfNeverStarted();

    std::mutex mutex_; // the thread handle and the frame hand-over
    platform::sys::Channel<std::string> textChannel_;
    std::shared_ptr<PocketTtsFrameChannel> frameChannel_ = std::make_shared<PocketTtsFrameChannel>();
    bool framesTaken_ = false;
    bool started_ = false; // start() ran, or the session ended before it
    std::stop_source stopSource_;
    std::thread generationThread_;

    // Touched only by the generation thread once it runs.
    ModelPtr condModel_;
    ModelPtr condPrefillModel_;
    bool useCondPrefill_ = false;
    std::optional<PocketTtsLayerKeys> condLayerKeys_;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys_;
    std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot_;
    // The next chunk's deep copy of the voice, made while the session waits for text so the copy is
    // not paid between a piece's arrival and its first frame.
    std::optional<PocketTtsSynthesizer::KVCacheState> preparedVoiceCopy_;
    std::shared_ptr<const PocketTtsConstantsBundle> constants_;
    ModelPtr stepModel_;
    ModelPtr flowModel_;
    ModelPtr mimiModel_;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys_;
    PocketTtsMimiKeys mimiKeys_;
    PocketTtsSynthesizer::MultiArrayPtr bosEmb_;
    float temperature_ = 0;
    PocketTtsLanguage language_ = PocketTtsLanguage::english;
    int maxTokensPerChunk_ = 0;
    int voiceCachePosition_ = 0;
    PocketTtsSynthesizer::MimiState mimiState_;
    SeededRNG rng_{0};
    bool stateful_ = false;
    std::optional<PocketTtsStateModels> stateModels_;
    std::optional<PocketTtsVoiceData> stateVoiceData_;
    std::shared_ptr<PocketTtsStateEngine> stateEngineRef_;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshotRef_;
    bool stateVoiceWritten_ = false;
    // The state holds the voice alone, written ahead by prepareStateVoice.
    bool stateHoldsVoice_ = false;
};

} // namespace DuzezorEduzu
