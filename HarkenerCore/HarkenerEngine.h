#pragma once
#include "HarkenerCore/LiveEngine.h"
#include "HarkenerCore/PieceTimeline.h"
#include "HarkenerCore/SampleRange.h"
#include "HarkenerCore/Transcript.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {
class AsrManager;
class VadManager;
struct ASRResult;
} // namespace DuzezorEduzu

namespace HarkenerCore {

// Turns 16 kHz mono audio into text: levels it, cuts it into pieces of at most 14.5 s at pauses
// (found by the Silero detector when its model is present), recognises each piece with a fresh
// decoder state and joins the texts.
//
// Calls may overlap and interleave piece by piece. The recogniser's manager reuses one set of
// prediction buffers, so one piece is recognised at a time; the engine's own state sits behind a
// short lock, and speech ranges can be asked for while a piece is being recognised.
class HarkenerEngine : public LiveEngine {
public:
    static constexpr int sampleRate = 16000;
    static constexpr float speechThreshold = 0.5f;
    // Called after each recognised piece with (pieces done, pieces in total); false stops the work
    // with a cancellation error. May be called from any thread.
    using Progress = std::function<bool(int done, int total)>;

    // Loads nothing.
    HarkenerEngine(std::filesystem::path modelDirectory, std::filesystem::path vadFile);
    ~HarkenerEngine() override;
    HarkenerEngine(const HarkenerEngine &) = delete;
    HarkenerEngine &operator=(const HarkenerEngine &) = delete;

    const std::filesystem::path &modelDirectory() const { return modelDirectory_; }
    const std::filesystem::path &vadFile() const { return vadFile_; }
    bool isLoaded() const;
    bool hasVoiceDetector() const;
    // Why a loaded engine has no detector (its model is missing or did not open); none with one.
    std::optional<std::string> voiceDetectorProblem() const;
    bool cutAtPauses() const;
    void setCutAtPauses(bool on);
    bool levelVolume() const;
    void setLevelVolume(bool on);

    // Loads the recogniser and, when its model opens, the detector; later calls return at once.
    // Throws HarkenerError::modelMissing for an incomplete folder, the loaders' errors otherwise.
    void load();

    // Each loads first. Fewer than 1600 samples give an empty text. A stop request ends the work
    // between model predictions with a cancellation error.
    Transcript transcribe(std::vector<float> samples, std::stop_token stop = {}) override;
    // Converts any audio file to 16 kHz mono first; the converter's failure comes before loading.
    Transcript transcribe(const std::filesystem::path &file, std::stop_token stop = {});
    TimedTranscript transcribeTimed(std::vector<float> samples, const Progress &progress = {},
                                    std::stop_token stop = {});
    TimedTranscript transcribeTimed(const std::filesystem::path &file, const Progress &progress = {},
                                    std::stop_token stop = {});

    // The detector's speech ranges; none without a detector or when detection fails.
    std::optional<std::vector<SampleRange>> speechRanges(std::span<const float> samples) const;
    // Where a live loop should cut the not yet transcribed samples; none means: wait for more.
    std::optional<int64_t> livePause(std::span<const float> samples) const override;

    // The pieces the engine recognises, as ranges of the signal it cuts from the levelled samples:
    // with speech ranges that signal has its long pauses shortened, without them it is cut by length
    // alone. Reports of how a file would be cut take their pieces from here too.
    static std::vector<SampleRange> pieceRanges(std::span<const float> levelled,
                                                const std::optional<std::vector<SampleRange>> &speech);
    // The choice behind livePause: `ranges` are the speech ranges of the window (its first
    // `windowCount` samples) of `inputCount` uncut samples.
    static std::optional<int64_t> livePauseIn(const std::optional<std::vector<SampleRange>> &ranges,
                                              int64_t windowCount, int64_t inputCount);
    // The piece [span) of the shortened signal with its words placed in the full audio.
    static TimedPiece timedPiece(const std::string &text,
                                 const std::vector<DuzezorEduzu::TokenTiming> &tokens, SampleRange span,
                                 const PieceTimeline &timeline);

private:
    struct Snapshot;
    struct Cut;
    using PieceDone = std::function<void(std::size_t index, const std::string &text,
                                         const DuzezorEduzu::ASRResult &result)>;

    Snapshot snapshot() const;
    Cut cut(const Snapshot &state, std::vector<float> samples) const;
    // Recognises the pieces in order; `done` sees each piece that was long enough to recognise.
    void recognise(const Snapshot &state, const Cut &cut, std::stop_token stop, const PieceDone &done);
    static std::optional<std::vector<SampleRange>> rangesWith(DuzezorEduzu::VadManager *vad,
                                                              std::span<const float> samples);

    const std::filesystem::path modelDirectory_;
    const std::filesystem::path vadFile_;

    mutable std::mutex stateMutex_;
    std::shared_ptr<DuzezorEduzu::AsrManager> asr_;
    std::shared_ptr<DuzezorEduzu::VadManager> vad_;
    std::optional<std::string> vadProblem_;
    bool cutAtPauses_ = true;
    bool levelVolume_ = true;

    // Held for one piece's recognition, never for a whole call.
    std::mutex recognitionMutex_;
};

} // namespace HarkenerCore
