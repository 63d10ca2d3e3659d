#pragma once
#include "HarkenerCore/SampleRange.h"

#include <span>
#include <vector>

// Levelling and cutting applied around every recognition. Pure functions, safe from any thread.
namespace HarkenerCore::AudioPrep {

// Brings the loud level (95th percentile of the 20 ms frames' RMS) towards 0.1, at most x10 and never
// past a peak of 0.98. The buffer comes back untouched when no gain applies, else scaled in place:
// pass it with std::move and no sample is copied.
std::vector<float> levelVolume(std::vector<float> samples, int sampleRate);

// Joins the speech ranges (in order, inside the samples) into one shortened signal, keeping at most
// maxPause of each pause, and cuts it into pieces of at most maxSeconds at the heaviest pauses at
// least minSeconds into a piece. The pieces joined give the shortened signal back; the last one
// is the rest, whatever its length. No ranges, no pieces.
std::vector<std::vector<float>> pieces(std::span<const float> samples, const std::vector<SampleRange> &speech,
                                       int sampleRate, double maxSeconds, double minSeconds, double maxPause);

// Where pieces() cuts: each piece as a range of the shortened signal (PieceTimeline::shortened of the
// same ranges), so a caller can take a piece without copying when it lies in one stretch of the input.
std::vector<SampleRange> pieceRanges(std::span<const float> samples, const std::vector<SampleRange> &speech,
                                     int sampleRate, double maxSeconds, double minSeconds, double maxPause);

} // namespace HarkenerCore::AudioPrep
