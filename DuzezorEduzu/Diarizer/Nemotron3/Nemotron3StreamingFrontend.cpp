#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"

namespace DuzezorEduzu {

namespace {

constexpr std::int64_t kNemotron3FFT = 512;
constexpr std::int64_t kNemotron3HalfFFT = kNemotron3FFT / 2;
constexpr std::int64_t kNemotron3Window = 400;

std::ptrdiff_t nemotron3Offset(std::int64_t value) {
    return static_cast<std::ptrdiff_t>(value);
}

} // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config)
    : config_(std::move(config)), mel_(makeSpectrogram(0.0f)) {
    checkWindowing(config_);
}

void Nemotron3StreamingFrontend::checkWindowing(const Nemotron3Config &config) {
    // A core of no frames would never move the window on: the chunk loop would never end.
    checkedNemotron3Config(config);
    if (config.melFeatures != melBands)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             "melFeatures " + std::to_string(config.melFeatures) +
                                 " differs from the front end's " + std::to_string(melBands) + " mel bands");
}

std::unique_ptr<AudioMelSpectrogram> Nemotron3StreamingFrontend::makeSpectrogram(float preemph) {
    return std::make_unique<AudioMelSpectrogram>(
        16000, static_cast<int>(melBands), static_cast<int>(kNemotron3FFT), static_cast<int>(hop),
        static_cast<int>(kNemotron3Window), preemph, 1, 5.9604645e-08f);
}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    audioStart_ = 0;
    samplesReceived_ = 0;
    melCache_.clear();
    melCacheOffset_ = 0;
    melCacheStart_ = 0;
    melFramesComputed_ = 0;
    nextCoreMel_ = 0;
    pendingCoreEnd_.reset();
}

void Nemotron3StreamingFrontend::appendAudio(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

std::size_t Nemotron3StreamingFrontend::retainedFrames() const {
    return (melCache_.size() - melCacheOffset_) / static_cast<std::size_t>(config_.melFeatures);
}

void Nemotron3StreamingFrontend::computeNewFrames(bool final) {
    const std::int64_t N = samplesReceived_;
    std::int64_t E = 0;
    if (final)
        E = N >= 1 ? (N + kNemotron3FFT - kNemotron3Window) / hop + 1 : 0;
    else
        E = N >= kNemotron3HalfFFT ? (N - kNemotron3HalfFFT) / hop + 1 : 0;
    if (melFramesComputed_ >= E)
        return;

    const std::int64_t f0 = melFramesComputed_;
    const std::int64_t s0 = f0 * hop - kNemotron3HalfFFT;
    const std::int64_t s1 = kNemotron3HalfFFT + hop * (E - 1);
    std::vector<float> buffer(static_cast<std::size_t>(s1 - s0), 0.0f);
    // Pre-emphasis of the received part; before the stream's start and after its end stay zero.
    const std::int64_t from = std::max<std::int64_t>(s0, 0), to = std::min(s1, N);
    for (std::int64_t t = from; t < to; ++t) {
        const float x = audio_[static_cast<std::size_t>(t - audioStart_)];
        float y = x;
        if (t > 0)
            y = x - preemph * audio_[static_cast<std::size_t>(t - 1 - audioStart_)];
        buffer[static_cast<std::size_t>(t - s0)] = y;
    }
    const auto frames = mel_->computeFlatTransposed(buffer, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                    static_cast<int>(E - f0));
    const auto values = static_cast<std::size_t>((E - f0) * config_.melFeatures);
    if (frames.mel.size() < values)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             "the spectrogram gave " + std::to_string(frames.mel.size()) + " values for " +
                                 std::to_string(E - f0) + " frames");
    melCache_.insert(melCache_.end(), frames.mel.begin(), frames.mel.begin() + nemotron3Offset(values));
    melFramesComputed_ = E;

    // One sample before the next frame's span stays, for its pre-emphasis.
    const std::int64_t keep = std::max<std::int64_t>(E * hop - kNemotron3HalfFFT - 1, 0);
    const std::int64_t cut = std::min(N, keep);
    if (audioStart_ < cut) {
        audio_.erase(audio_.begin(), audio_.begin() + nemotron3Offset(cut - audioStart_));
        audioStart_ = cut;
    }
}

std::optional<Nemotron3ChunkWindow> Nemotron3StreamingFrontend::nextChunk(bool final) {
    auto window = peekChunk(final);
    if (window)
        advance();
    return window;
}

std::optional<Nemotron3ChunkWindow> Nemotron3StreamingFrontend::peekChunk(bool final) {
    computeNewFrames(final);
    pendingCoreEnd_.reset();
    const std::int64_t S = config_.subsamplingFactor, B = config_.melFeatures;
    const std::int64_t lcMel = config_.chunkLeftContext * S, rcMel = config_.chunkRightContext * S;
    const std::int64_t H = melFramesComputed_, start = nextCoreMel_;
    std::int64_t coreEnd = start + config_.chunkLen * S;
    if (final ? start >= H : H < coreEnd + rcMel)
        return std::nullopt;

    coreEnd = std::min(coreEnd, H);
    const std::int64_t right = std::min(H - coreEnd, rcMel);
    const std::int64_t left = std::min(start, lcMel);
    const std::int64_t windowStart = start - left;
    Nemotron3ChunkWindow window;
    window.length = coreEnd + right - windowStart;
    window.leftOffset = left;
    window.rightOffset = right;
    window.features.assign(static_cast<std::size_t>(config_.chunkMelFrames() * B), 0.0f);
    const std::int64_t copied = std::min(window.length, config_.chunkMelFrames());
    const auto first = melCache_.begin() + nemotron3Offset(melCacheOffset_) +
                       nemotron3Offset((windowStart - melCacheStart_) * B);
    std::copy(first, first + nemotron3Offset(copied * B), window.features.begin());
    pendingCoreEnd_ = coreEnd;
    return window;
}

void Nemotron3StreamingFrontend::advance() {
    if (!pendingCoreEnd_)
        return;
    const std::int64_t coreEnd = *pendingCoreEnd_;
    pendingCoreEnd_.reset();
    nextCoreMel_ = coreEnd;

    // The next window's earliest left-context frame is the oldest one still needed. Frames before it
    // are dropped by moving a start index; the vector is compacted only once they are half of it, so a
    // long recording appended at once is not copied again at every window.
    const std::int64_t B = config_.melFeatures;
    const std::int64_t dropBefore = coreEnd - config_.chunkLeftContext * config_.subsamplingFactor;
    if (dropBefore > melCacheStart_) {
        melCacheOffset_ += static_cast<std::size_t>((dropBefore - melCacheStart_) * B);
        melCacheStart_ = dropBefore;
        if (melCacheOffset_ * 2 >= melCache_.size()) {
            melCache_.erase(melCache_.begin(), melCache_.begin() + nemotron3Offset(melCacheOffset_));
            melCacheOffset_ = 0;
        }
    }
}

} // namespace DuzezorEduzu
