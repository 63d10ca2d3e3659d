#include "DuzezorEduzu/Diarizer/Sortformer/SortformerFeatureLoader.h"

#include <algorithm>

#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"

namespace DuzezorEduzu {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig &config, std::span<const float> audio)
    : lc_(checkedSortformerConfig(config).chunkLeftContext * SortformerConfig::subsamplingFactor),
      rc_(config.chunkRightContext * SortformerConfig::subsamplingFactor), chunkLen_(config.coreFrames()),
      melFeatures_(SortformerConfig::melFeatures) {
    // A sample far past full scale overflows the mel frames: refused here, by the sample, rather than
    // by the spectrogram that cannot hold it.
    if (const auto why = StreamIntake::untakeable(audio))
        throw SortformerError(SortformerError::Case::invalidAudioData, *why);
    // The model's own front end: 128 mels over a 512-point DFT of a symmetric 400-sample window every
    // 160 samples, pre-emphasis 0.97, log(x + 2^-24), centre framing.
    AudioMelSpectrogram mel(SortformerConfig::sampleRate, SortformerConfig::melFeatures, 512,
                            SortformerConfig::melStride, SortformerConfig::melWindow, 0.97f, 1, 0x1p-24f,
                            AudioMelSpectrogram::LogFloorMode::additive, false);
    auto features =
        mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    featSeq_ = std::move(features.mel);
    featLength_ = features.melLength;
    featSeqLength_ = features.numFrames;
    numChunks_ = chunkLen_ > 0 ? std::max(0, (featLength_ - rc_) / chunkLen_) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    endFeat_ = std::min(startFeat_ + chunkLen_, featLength_);
    if (startFeat_ >= endFeat_)
        return std::nullopt;
    if (featLength_ < endFeat_ + rc_)
        return std::nullopt;
    const int leftOffset = std::min(startFeat_, lc_);
    const int first = startFeat_ - leftOffset;
    const int last = endFeat_ + rc_;
    Chunk chunk;
    const auto width = static_cast<std::size_t>(melFeatures_);
    chunk.chunkFeatures.assign(
        featSeq_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first) * width),
        featSeq_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(last) * width));
    chunk.chunkLength = std::max(0, std::min(last - first, featSeqLength_ - startFeat_ + leftOffset));
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rc_;
    startFeat_ = endFeat_;
    return chunk;
}

} // namespace DuzezorEduzu
