#pragma once
#include <cstddef>
#include <stdexcept>

namespace DuzezorEduzu {

// Prediction arrays whose length is not a whole number of rows.
class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Case { misalignedFinalizedPredictions, misalignedTentativePredictions };

    DiarizerTimelineError(Case errorCase, std::size_t count, int numSpeakers);

    Case errorCase() const { return case_; }
    std::size_t count() const { return count_; }
    int numSpeakers() const { return numSpeakers_; }

private:
    Case case_;
    std::size_t count_;
    int numSpeakers_;
};

} // namespace DuzezorEduzu
