#include "HarkenerCore/HarkenerEngine.h"

#include "HarkenerCore/AudioPrep.h"
#include "HarkenerCore/HarkenerError.h"
#include "HarkenerCore/ModelLocation.h"
#include "HarkenerCore/Segmenter.h"
#include "HarkenerCore/TextJoin.h"
#include "HarkenerCore/UnicodeText.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace HarkenerCore {

namespace DE = DuzezorEduzu;

namespace {

// Pieces shorter than 0.1 s are not worth a recognition.
constexpr int64_t engineShortestPiece = 1600;
constexpr double engineLongestPieceSeconds = 14.5;
constexpr double engineShortestCutSeconds = 3;
constexpr double engineLongestPauseSeconds = 0.6;
constexpr int engineDecoderLayers = 2;
// The live loop's window and cut limits, in samples.
constexpr int64_t liveWindow = 232000;
constexpr int64_t liveShortestPause = 4800;
constexpr int64_t liveEarliestMidpoint = 48000;
constexpr int64_t liveLatestBeforeEnd = 3200;

const DE::VadSegmentationConfig &engineSegmentation() {
    static const DE::VadSegmentationConfig config(0.25, 0.25, 600, 0.2, 0.3f, std::nullopt, 0.15f, 0.098,
                                                  true);
    return config;
}

double secondsOf(std::size_t samples) {
    return static_cast<double>(samples) / HarkenerEngine::sampleRate;
}

double secondsSinceStart(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Non-finite samples would meet the recogniser's refusal anyway; refusing them before levelling
// keeps NaN out of the loudness measures.
void requireFiniteSamples(std::span<const float> samples) {
    if (!DE::allSamplesFinite(samples))
        throw DE::ASRError::processingFailed("Audio samples must be finite numbers");
}

// Standard output is the service's event channel, so the piece lines go to standard error, each
// in one write.
void writePieceLine(std::size_t samples, const std::string &text) {
    if (!std::getenv("HARKENER_DEBUG"))
        return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", secondsOf(samples));
    const std::string line = "  piece " + std::string(seconds) + " s: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// A final piece too short for the recogniser (under 0.3 s) joins the piece before it, which then
// still fits one model window, instead of failing the whole transcription. The pieces stay end to
// end in the shortened signal.
void joinShortFinalPiece(std::vector<SampleRange> &pieces) {
    if (pieces.size() < 2)
        return;
    const int64_t last = pieces.back().count();
    if (last < engineShortestPiece ||
        last >= DE::ASRConstants::minimumRequiredSamples(HarkenerEngine::sampleRate))
        return;
    pieces[pieces.size() - 2].upper = pieces.back().upper;
    pieces.pop_back();
}

// Seconds from the piece's start to a sample offset within [0, width], halves away from zero.
// Limited before rounding: llround of a time no piece holds (huge, infinite, NaN) gives no usable
// number. NaN counts as the piece's start.
int64_t samplesFromSeconds(double seconds, int64_t width) {
    const double samples = seconds * HarkenerEngine::sampleRate;
    if (!(samples > 0))
        return 0;
    if (samples >= static_cast<double>(width))
        return width;
    return static_cast<int64_t>(std::llround(samples));
}

} // namespace

struct HarkenerEngine::Snapshot {
    std::shared_ptr<DE::AsrManager> asr;
    std::shared_ptr<DE::VadManager> vad;
    bool cutAtPauses = true;
    bool levelVolume = true;
};

// The levelled audio, the timeline of the signal the pieces are cut from, and the pieces as ranges
// of that signal, end to end.
struct HarkenerEngine::Cut {
    std::vector<float> levelled;
    PieceTimeline timeline;
    std::vector<SampleRange> pieces;

    // A piece's samples: a view of the levelled audio when they lie in one stretch of it (always,
    // without shortened pauses), else a copy kept in `storage`.
    std::span<const float> samples(SampleRange piece, std::vector<float> &storage) const {
        const int64_t from = timeline.original(piece.lower);
        if (timeline.originalEnd(piece.upper) - from == piece.count())
            return std::span<const float>(levelled).subspan(static_cast<std::size_t>(from),
                                                            static_cast<std::size_t>(piece.count()));
        storage = timeline.extract(levelled, piece.lower, piece.upper);
        return storage;
    }
};

HarkenerEngine::HarkenerEngine(std::filesystem::path modelDirectory, std::filesystem::path vadFile)
    : modelDirectory_(std::move(modelDirectory)), vadFile_(std::move(vadFile)) {}

HarkenerEngine::~HarkenerEngine() = default;

bool HarkenerEngine::isLoaded() const {
    std::lock_guard lock(stateMutex_);
    return asr_ != nullptr;
}

bool HarkenerEngine::hasVoiceDetector() const {
    std::lock_guard lock(stateMutex_);
    return vad_ != nullptr;
}

bool HarkenerEngine::cutAtPauses() const {
    std::lock_guard lock(stateMutex_);
    return cutAtPauses_;
}

void HarkenerEngine::setCutAtPauses(bool on) {
    std::lock_guard lock(stateMutex_);
    cutAtPauses_ = on;
}

bool HarkenerEngine::levelVolume() const {
    std::lock_guard lock(stateMutex_);
    return levelVolume_;
}

void HarkenerEngine::setLevelVolume(bool on) {
    std::lock_guard lock(stateMutex_);
    levelVolume_ = on;
}

HarkenerEngine::Snapshot HarkenerEngine::snapshot() const {
    std::lock_guard lock(stateMutex_);
    return {asr_, vad_, cutAtPauses_, levelVolume_};
}

void HarkenerEngine::load() {
    if (isLoaded())
        return;
    if (const auto missing = ModelLocation::firstMissing(modelDirectory_))
        throw HarkenerError::modelMissing(modelDirectory_, *missing);
    const DE::AsrModels models =
        DE::AsrModels::loadLocal(modelDirectory_, DE::AsrModelVersion::v3, std::nullopt,
                                 DE::ParakeetEncoderPrecision::int8, std::nullopt);
    auto asr = std::make_shared<DE::AsrManager>(DE::ASRConfig::defaults());
    asr->loadModels(models);

    // A detector that does not open leaves cutting to the energy segmenter; the reason is kept.
    std::shared_ptr<DE::VadManager> vad;
    std::optional<std::string> vadProblem;
    std::error_code ec;
    if (!std::filesystem::exists(vadFile_, ec)) {
        vadProblem = "no voice-activity model at " + vadFile_.string();
    } else {
        try {
            platform::coreml::MLModelConfiguration configuration;
            configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
            auto model = platform::coreml::MLModel::load(vadFile_, configuration);
            vad = std::make_shared<DE::VadManager>(
                DE::VadConfig(speechThreshold, false, platform::coreml::MLComputeUnits::cpuAndNeuralEngine),
                std::move(model));
        } catch (const std::exception &e) {
            vadProblem =
                "the voice-activity model " + vadFile_.string() + " could not be loaded: " + e.what();
        }
    }
    std::lock_guard lock(stateMutex_);
    asr_ = std::move(asr);
    vad_ = std::move(vad);
    vadProblem_ = std::move(vadProblem);
}

std::optional<std::string> HarkenerEngine::voiceDetectorProblem() const {
    std::lock_guard lock(stateMutex_);
    return vadProblem_;
}

std::optional<std::vector<SampleRange>> HarkenerEngine::rangesWith(DE::VadManager *vad,
                                                                   std::span<const float> samples) {
    if (!vad)
        return std::nullopt;
    std::vector<DE::VadSegment> segments;
    try {
        segments = vad->segmentSpeech(samples, engineSegmentation());
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const auto total = static_cast<int64_t>(samples.size());
    std::vector<SampleRange> ranges;
    ranges.reserve(segments.size());
    for (const DE::VadSegment &segment : segments) {
        const int64_t lower = std::max<int64_t>(segment.startSample(sampleRate), 0);
        const int64_t upper = std::min<int64_t>(segment.endSample(sampleRate), total);
        // An empty range carries no speech; an inverted one would not be a range at all.
        if (upper > lower)
            ranges.push_back({lower, upper});
    }
    return ranges;
}

std::optional<std::vector<SampleRange>> HarkenerEngine::speechRanges(std::span<const float> samples) const {
    return rangesWith(snapshot().vad.get(), samples);
}

std::optional<int64_t> HarkenerEngine::livePause(std::span<const float> samples) const {
    const auto total = static_cast<int64_t>(samples.size());
    const int64_t window = std::min(total, liveWindow);
    return livePauseIn(speechRanges(samples.first(static_cast<std::size_t>(window))), window, total);
}

std::optional<int64_t> HarkenerEngine::livePauseIn(const std::optional<std::vector<SampleRange>> &ranges,
                                                   int64_t windowCount, int64_t inputCount) {
    // The window lies inside the input: a longer one would place the cut past the samples.
    windowCount = std::min(windowCount, inputCount);
    std::optional<SampleRange> best;
    const auto consider = [&](int64_t lower, int64_t upper) {
        // The midpoint without the sum, which far-apart bounds would overflow.
        const int64_t middle = lower + (upper - lower) / 2;
        if (upper - lower < liveShortestPause || middle < liveEarliestMidpoint ||
            middle > windowCount - liveLatestBeforeEnd)
            return;
        if (!best || upper - lower >= best->count())
            best = SampleRange{lower, upper};
    };
    if (ranges && !ranges->empty()) {
        int64_t cursor = 0;
        for (const SampleRange &range : *ranges) {
            if (cursor < range.lower)
                consider(cursor, range.lower);
            cursor = std::max(cursor, range.upper);
        }
        if (cursor < windowCount)
            consider(cursor, windowCount);
    }
    if (best)
        return best->lower + best->count() / 2;
    if (inputCount < liveWindow)
        return std::nullopt;
    return liveWindow;
}

HarkenerEngine::Cut HarkenerEngine::cut(const Snapshot &state, std::vector<float> samples) const {
    Cut result;
    result.levelled =
        state.levelVolume ? AudioPrep::levelVolume(std::move(samples), sampleRate) : std::move(samples);
    const std::vector<float> &levelled = result.levelled;
    const auto length = static_cast<int64_t>(levelled.size());
    std::optional<std::vector<SampleRange>> ranges;
    if (state.cutAtPauses)
        ranges = rangesWith(state.vad.get(), levelled);
    result.timeline = ranges ? PieceTimeline::shortened(*ranges, sampleRate, engineLongestPauseSeconds)
                             : PieceTimeline::identity(length);
    if (state.cutAtPauses)
        result.pieces = pieceRanges(levelled, ranges);
    else
        result.pieces = {{0, length}};
    return result;
}

std::vector<SampleRange> HarkenerEngine::pieceRanges(std::span<const float> levelled,
                                                     const std::optional<std::vector<SampleRange>> &speech) {
    std::vector<SampleRange> pieces =
        speech ? AudioPrep::pieceRanges(levelled, *speech, sampleRate, engineLongestPieceSeconds,
                                        engineShortestCutSeconds, engineLongestPauseSeconds)
               : Segmenter::pieces(levelled, sampleRate, engineLongestPieceSeconds, engineShortestCutSeconds);
    joinShortFinalPiece(pieces);
    return pieces;
}

void HarkenerEngine::recognise(const Snapshot &state, const Cut &cut, std::stop_token stop,
                               const PieceDone &done) {
    std::vector<float> storage;
    for (std::size_t i = 0; i < cut.pieces.size(); ++i) {
        if (cut.pieces[i].count() < engineShortestPiece)
            continue;
        const std::span<const float> piece = cut.samples(cut.pieces[i], storage);
        DE::ASRResult result;
        {
            std::lock_guard lock(recognitionMutex_);
            DE::TdtDecoderState decoderState = DE::TdtDecoderState::make(engineDecoderLayers);
            result = state.asr->transcribe(piece, decoderState, std::nullopt, stop);
        }
        const std::string text = UnicodeText::trimmedWhiteSpace(result.text);
        writePieceLine(piece.size(), text);
        done(i, text, result);
    }
}

Transcript HarkenerEngine::transcribe(std::vector<float> samples, std::stop_token stop) {
    load();
    const Snapshot state = snapshot();
    Transcript transcript;
    transcript.audioSeconds = secondsOf(samples.size());
    if (static_cast<int64_t>(samples.size()) < engineShortestPiece || !state.asr)
        return transcript;
    requireFiniteSamples(samples);
    const auto start = std::chrono::steady_clock::now();
    const Cut pieces = cut(state, std::move(samples));
    std::vector<std::string> texts;
    recognise(state, pieces, stop, [&](std::size_t, const std::string &text, const DE::ASRResult &) {
        if (!text.empty())
            texts.push_back(text);
    });
    transcript.text = TextJoin::join(texts);
    transcript.processingSeconds = secondsSinceStart(start);
    return transcript;
}

Transcript HarkenerEngine::transcribe(const std::filesystem::path &file, std::stop_token stop) {
    return transcribe(DE::AudioConverter().resampleAudioFile(file), stop);
}

TimedTranscript HarkenerEngine::transcribeTimed(std::vector<float> samples, const Progress &progress,
                                                std::stop_token stop) {
    load();
    const Snapshot state = snapshot();
    TimedTranscript timed;
    timed.transcript.audioSeconds = secondsOf(samples.size());
    timed.timelineVerified = true;
    if (static_cast<int64_t>(samples.size()) < engineShortestPiece || !state.asr)
        return timed;
    requireFiniteSamples(samples);
    const auto start = std::chrono::steady_clock::now();
    const Cut cutResult = cut(state, std::move(samples));
    const std::vector<SampleRange> &spans = cutResult.pieces;

    // The pieces lie end to end over the whole shortened signal, each made of the audio the timeline
    // assigns to its span.
    bool verified = true;
    int64_t at = 0;
    std::vector<float> storage;
    for (const SampleRange &span : spans) {
        verified = verified && span.lower == at &&
                   std::ranges::equal(cutResult.timeline.extract(cutResult.levelled, span.lower, span.upper),
                                      cutResult.samples(span, storage));
        at = span.upper;
    }
    timed.timelineVerified = verified && at == cutResult.timeline.count;

    std::vector<std::string> texts;
    const int total = static_cast<int>(spans.size());
    recognise(state, cutResult, stop,
              [&](std::size_t i, const std::string &text, const DE::ASRResult &result) {
                  if (!text.empty()) {
                      texts.push_back(text);
                      timed.pieces.push_back(
                          timedPiece(text, result.tokenTimings.value_or(std::vector<DE::TokenTiming>{}),
                                     spans[i], cutResult.timeline));
                  }
                  if (progress && !progress(static_cast<int>(i) + 1, total))
                      throw DE::CancellationError();
              });
    timed.transcript.text = TextJoin::join(texts);
    timed.transcript.processingSeconds = secondsSinceStart(start);
    return timed;
}

TimedTranscript HarkenerEngine::transcribeTimed(const std::filesystem::path &file, const Progress &progress,
                                                std::stop_token stop) {
    return transcribeTimed(DE::AudioConverter().resampleAudioFile(file), progress, stop);
}

TimedPiece HarkenerEngine::timedPiece(const std::string &text, const std::vector<DE::TokenTiming> &tokens,
                                      SampleRange span, const PieceTimeline &timeline) {
    const auto seconds = [](int64_t position) { return static_cast<double>(position) / sampleRate; };
    TimedPiece piece;
    piece.start = seconds(timeline.original(span.lower));
    piece.end = seconds(timeline.originalEnd(span.upper));
    piece.text = text;
    const std::vector<DE::WordTiming> words = DE::buildWordTimings(tokens);
    if (!words.empty()) {
        piece.tokenTimed = true;
        for (const DE::WordTiming &word : words) {
            const int64_t width = std::max<int64_t>(span.upper - span.lower, 0);
            const int64_t ws = span.lower + samplesFromSeconds(word.startTime, width);
            const int64_t we = std::max(span.lower + samplesFromSeconds(word.endTime, width), ws);
            piece.words.push_back(
                {word.word, seconds(timeline.original(ws)), seconds(timeline.originalEnd(we))});
        }
        return piece;
    }
    // No token timings: the words share the span in proportion to their lengths in characters.
    std::vector<std::pair<std::string, int64_t>> plain;
    int64_t characters = 0;
    const icu::UnicodeString unicode = UnicodeText::fromUtf8(text);
    UnicodeText::forEachRun(
        unicode, [](UChar32 c) { return !UnicodeText::isWhiteSpace(c); },
        [&](int32_t from, int32_t to) {
            const icu::UnicodeString word(unicode, from, to - from);
            const auto length = static_cast<int64_t>(UnicodeText::characterCount(word));
            plain.emplace_back(UnicodeText::toUtf8(word), length);
            characters += length;
            return true;
        });
    const int64_t totalCharacters = std::max<int64_t>(characters, 1);
    const int64_t width = span.upper - span.lower;
    int64_t before = 0;
    for (const auto &[word, length] : plain) {
        const int64_t s = span.lower + width * before / totalCharacters;
        const int64_t e = span.lower + width * (before + length) / totalCharacters;
        piece.words.push_back({word, seconds(timeline.original(s)), seconds(timeline.originalEnd(e))});
        before += length;
    }
    return piece;
}

} // namespace HarkenerCore
