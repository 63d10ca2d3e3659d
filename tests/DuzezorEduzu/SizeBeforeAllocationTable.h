#pragma once
// The size table's rows and the helpers its row files share. Every row runs in a child whose address
// space may grow by a fixed amount only (SizeBeforeAllocationTableTest.cpp).
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"

#include <cfloat>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace size_before_allocation {

struct SizeRow {
    std::string covers; // "header: Type.field" as the settings walk finds it
    std::string name;   // what a refusal must name ("a|b": either)
    std::vector<double> values;
    // Runs the entry with the setting at `value`; what it gave, as text (a refusal throws).
    std::function<std::string(double value)> run;
};

// A folder of the table's own, made on first use.
std::filesystem::path at(const std::string &name);
std::vector<float> threeSeconds();
// Two speakers heard by the offline stand-in models, under `config`: the segment count.
std::string offlineDiarization(const DuzezorEduzu::OfflineDiarizerConfig &config);
// Three seconds through the online diarizer's stand-in models.
std::string onlineDiarization(const DuzezorEduzu::DiarizerConfig &config);
// Token-coded speech heard by a recogniser of `config`: one window, a recording in chunks and a joined
// window; their token counts.
std::string tdtTranscribed(const DuzezorEduzu::ASRConfig &config);

// Counts of attempts and iterations, minimums and thresholds, and the speaker caches' geometry. Their
// model folders are written by prepareAttemptAndThresholdRows(), before any child.
void prepareAttemptAndThresholdRows();
std::vector<SizeRow> attemptAndThresholdRows();

inline const std::vector<double> hugeSeconds = {1e4, 1e6, 1e12, FLT_MAX};
inline const std::vector<double> hugeCounts = {1e6, 99999, INT_MAX};
inline const std::vector<double> hugeWholes = {1e6, INT_MAX, 1e12, 9.2e18};
// The same with nothing and less than nothing.
inline const std::vector<double> countsAndBelow = {1e6, INT_MAX, 0, -1, INT_MIN};
inline const std::vector<double> wholesAndBelow = {1e6, INT_MAX, 1e12, 9.2e18, 0, -1, -9.2e18};
inline const std::vector<double> secondsAndBelow = {1e4, 1e12, FLT_MAX, 1e-30, 0, -1, -FLT_MAX};

} // namespace size_before_allocation
